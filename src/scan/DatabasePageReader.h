#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// Reads the rows of a table straight from the pages of an SQLite 3 database file, in the library's documented
// file format: the mirror of DatabasePageWriter, for a read of a whole table in rowid order that costs less
// than stepping the library's statements. A file can be damaged or hostile: every page number, offset and
// length is checked, and anything the format does not allow (or that the library would reject, or that this
// reader does not expect) makes the read fail as a whole, so that the caller can read through the library
// instead. Nothing is written.
//
// Threading: the functions keep no state of their own; several threads may read disjoint leaves of one file
// at once when `read` may be called from several threads.
namespace brimvale::dbpage {

/// Fills `buffer` with `bytes` bytes of the file from `offset` on; false when they could not be read in full.
using ReadAt = std::function<bool(void* buffer, std::size_t bytes, std::int64_t offset)>;

/// The figures of a database file a read needs, as the library sees them.
struct FileShape
{
    std::uint32_t pageSize = 0;   // a power of two from 512 to 65536
    std::uint32_t usableSize = 0; // the page size less the bytes reserved at the end of each page
    std::uint32_t pageCount = 0;  // the pages of the file; a page number above it is damage
    // The longest payload a read takes, a longer record being left to the library: it refuses a value longer
    // than its length limit, and keeps a payload's size in 32 bits.
    std::uint32_t longestPayload = std::numeric_limits<std::int32_t>::max();
};

/// The shape of a file read from its 100-byte header (the start of page 1) and the page count the library
/// gives; nothing unless the header is a valid SQLite 3 header of a file in rollback-journal mode (not a
/// write-ahead log) with UTF-8 text and no pointer map (no auto-vacuum), and `pageCount` pages fit the size
/// `fileSize`.
std::optional<FileShape> fileShapeOf(std::span<const std::uint8_t> header, std::int64_t pageCount,
                                     std::int64_t fileSize);

/// The leaf pages of the table b-tree rooted at `root`, in key order (none for an empty table, whose root is
/// an empty leaf); nothing when an interior page on the way is not one as the format says, a child pointer is
/// out of range or seen twice, a leaf lies above the first leaf's depth, the tree is deeper than the library
/// goes, or a read fails. The pages at the first leaf's depth are taken as leaves unread: `readTableRows`
/// checks them.
std::optional<std::vector<std::uint32_t>> tableLeaves(const ReadAt& read, const FileShape& shape,
                                                      std::uint32_t root);

/// One value of a record, as stored.
struct StoredValue
{
    enum class Kind : std::uint8_t
    {
        null,
        integer,
        real,
        text,
        blob,
    };
    Kind kind = Kind::null;
    std::int64_t integer = 0;
    double real = 0.0;
    std::string_view bytes; // text or blob
};

/// What a read of leaves found: the rows and the first and last rowid among them.
struct LeafRows
{
    std::int64_t rows = 0;
    std::int64_t firstRowid = 0;
    std::int64_t lastRowid = 0;
};

/// Called for each row in turn with its rowid and its values, which stay valid during the call only; false
/// ends the read as failed.
using RowVisitor = std::function<bool(std::int64_t rowid, std::span<const StoredValue> values)>;

/// Reads the rows of the table leaves `leaves` in order, each with exactly `columns` values. Fails (nothing)
/// at the first page that is not a table leaf with at least one cell, a cell or record that does not parse
/// within its page and overflow pages, a record with another number of values, a serial type the format
/// reserves, rowids that do not ascend, a failed read, or a visitor that returns false; the rows visited
/// until then are to be thrown away.
std::optional<LeafRows> readTableRows(const ReadAt& read, const FileShape& shape,
                                      std::span<const std::uint32_t> leaves, std::size_t columns,
                                      const RowVisitor& visit);

} // namespace brimvale::dbpage
