#pragma once

#include "scan/DatabaseFormat.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

// Writes the pages of a new SQLite 3 database file straight to its descriptor, in the library's documented
// file format: b-trees built bottom-up from records that come in key order, each page written once. Only
// what a freshly built file needs: 4096-byte pages, no free pages, no journal, UTF-8. The library itself
// opens, reads and changes such a file like any of its own.
//
// Threading: one object is used by one thread at a time; `writeIndex` runs threads of its own.
namespace brimvale::dbpage {

constexpr std::size_t pageSize = 4096;

/// A failed write: the system's error number, and whether it means the volume (or the quota, or the file
/// size limit) has no room left.
struct WriteError
{
    int error = 0;
    bool full = false;
    bool atFloor = false; // the write was not made: it would have taken the volume below its floor
};

/// Keeps a volume from filling while files are written on it: a write may only go ahead while the volume
/// has room for it (and for every write under way) above `floor` bytes of free space (the space available to
/// unprivileged users, as `df` shows it). Several sinks of one file may share one guard.
///
/// Threading: any thread; `reserve` and `release` are serialised by a mutex of its own.
class SpaceGuard
{
public:
    SpaceGuard(int fd, std::uint64_t floor) : m_fd(fd), m_floor(floor) {}

    /// Before a write of `bytes` bytes: throws WriteError (ENOSPC, full, at the floor) when it could take the
    /// volume below its floor; otherwise counts the bytes as under way until `release`. A volume whose free
    /// space cannot be read is let be: the write's own failure then tells.
    void reserve(std::uint64_t bytes);
    void release(std::uint64_t bytes);

private:
    std::mutex m_mutex;
    int m_fd;
    std::uint64_t m_floor;
    std::uint64_t m_underWay = 0;
};

// ---- Records

/// The bytes the format's variable-length integer takes for `value` (1 to 9).
std::size_t varintLength(std::uint64_t value);
/// Writes `value` as the format's variable-length integer at `at` (room for 9 bytes); returns the byte after
/// it.
std::uint8_t* writeVarint(std::uint8_t* at, std::uint64_t value);
/// Appends `value` as the format's variable-length integer to `out`.
void putVarint(std::vector<std::uint8_t>& out, std::uint64_t value);

/// The serial type of an integer column value, as the library's own records store it.
std::uint32_t integerSerialType(std::int64_t value);
/// One value of a record.
struct Column
{
    enum class Kind : std::uint8_t
    {
        null,
        integer,
        real, // stored as the library stores a value of a REAL column: whole numbers in integer form
        text,
    };
    Kind kind = Kind::null;
    std::int64_t integer = 0;
    double real = 0.0;
    const char* text = nullptr;
    std::size_t textLength = 0;
    // Text stored as two parts one after the other (`text` then `text2`), to spare a copy of a path that is
    // a folder's path and a name.
    const char* text2 = nullptr;
    std::size_t text2Length = 0;

    static Column null() { return {}; }
    static Column integerValue(std::int64_t value) { return {Kind::integer, value}; }
    static Column realValue(double value) { return {Kind::real, 0, value}; }
    static Column textValue(const char* data, std::size_t length, const char* data2 = nullptr,
                            std::size_t length2 = 0)
    {
        return {Kind::text, 0, 0.0, data, length, data2, length2};
    }
};
/// Appends the record of `columns` (its header, then its body) to `out`.
void appendRecord(std::vector<std::uint8_t>& out, std::span<const Column> columns);
/// The size of the record `appendRecord` would append for `columns`.
std::size_t recordSize(std::span<const Column> columns);
/// The size of the record `appendRecord` would append for a text of `textLength` bytes (NULL when `textNull`)
/// and an integer, the form of an index entry: a shortcut for the many entries of a large index.
std::size_t indexEntrySize(bool textNull, std::size_t textLength, std::int64_t integer);

// ---- Pages

/// Appends pages to the file from page `first` on (page 1, written first as a placeholder, by default),
/// through a buffer of about a megabyte; starts the kernel's write-back of every few megabytes written, so
/// the final sync has little left to wait for. Skips the page the library reserves for its locks at one
/// gigabyte. Several sinks may write disjoint ranges of one file at once, one thread each.
class PageSink
{
public:
    /// With `guard`, every write is first cleared with it.
    explicit PageSink(int fd, std::uint32_t first = 1, SpaceGuard* guard = nullptr);

    /// The number the next appended page gets.
    std::uint32_t upcoming() const { return m_next; }
    /// The number of the page after page `page`, and of the page `count` pages after it.
    static std::uint32_t following(std::uint32_t page);
    static std::uint32_t advance(std::uint32_t page, std::uint64_t count);
    /// Appends one page (pageSize bytes); returns its number.
    std::uint32_t append(const std::uint8_t* page);
    /// Writes out the buffer and goes on at page `next` (pages before it written by other sinks).
    void continueAt(std::uint32_t next);
    /// Writes out the buffer; throws WriteError.
    void flush();
    /// Starts the kernel's write-back of what this sink wrote and did not hint yet.
    void startWriteBack();
    /// Writes `page` over page 1 and, with `sync`, syncs the file's data.
    void finish(const std::uint8_t* firstPage, bool sync = true);
    /// The number of pages in the file.
    std::uint32_t pageCount() const { return m_next - 1; }

private:
    void writeAll(const std::uint8_t* data, std::size_t size, std::uint64_t offset);

    int m_fd;
    SpaceGuard* m_guard;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_used = 0;
    std::uint64_t m_bufferOffset = 0; // the file offset of the buffer's first byte
    std::uint64_t m_writeBackFrom = 0;
    std::uint32_t m_next = 1;
};

/// One b-tree page being filled: cell pointers grow from the header down the page, cell contents from its
/// end up, with nothing free between the contents (the format counts any gap there as fragmentation).
/// `headerOffset` is 100 on page 1, after the file header.
class PageImage
{
public:
    /// `type`: one of `pageKind`.
    explicit PageImage(std::uint8_t type, std::size_t headerOffset = 0);

    /// What a cell of `cellSize` bytes takes of a page: its pointer, and at least the four bytes the
    /// library counts any cell as.
    static std::size_t footprint(std::size_t cellSize);
    bool fits(std::size_t cellSize) const;
    std::size_t cells() const { return m_cells; }
    void add(std::span<const std::uint8_t> cell);
    /// The finished page, its header written; `rightChild` for an interior page.
    std::uint8_t* finish(std::uint32_t rightChild = 0);
    /// Empty again, for the next page of the same type.
    void reset();

private:
    bool interior() const { return m_type == pageKind::indexInterior || m_type == pageKind::tableInterior; }
    std::size_t headerSize() const { return interior() ? 12 : 8; }

    std::array<std::uint8_t, pageSize> m_data{};
    std::uint8_t m_type;
    std::size_t m_headerOffset;
    std::size_t m_cells = 0;
    std::size_t m_contentStart = pageSize;
};

/// A table b-tree whose records come in rising rowid order; `finish` writes its interior pages and returns
/// the root page. Records longer than a page's share go on overflow pages.
class TableBuilder
{
public:
    explicit TableBuilder(PageSink& sink);
    /// Appends the row `rowid` with the record `payload` (rowids must rise).
    void add(std::int64_t rowid, std::span<const std::uint8_t> payload);
    std::uint32_t finish();

private:
    struct Child
    {
        std::uint32_t page;
        std::int64_t lastRowid;
    };
    void finishLeaf();

    PageSink& m_sink;
    PageImage m_page{pageKind::tableLeaf};
    std::vector<std::uint8_t> m_cell;
    std::int64_t m_lastRowid = 0;
    std::vector<Child> m_children;
};

/// Where the pages of an index b-tree of records given in key order go: its leaves as ranges of records,
/// and its interior levels. Made from the records' sizes alone, so several indexes can be written at once,
/// each into the pages it was given.
struct IndexPlan
{
    struct Leaf
    {
        std::size_t first;
        std::size_t last;
        std::uint64_t pages; // with its records' overflow pages, which come before it
    };
    struct Level
    {
        std::vector<std::size_t> separators; // the records between the pages of the level below
        std::vector<std::pair<std::size_t, std::size_t>> groups; // each page's first and last child
    };
    std::vector<Leaf> leaves;
    std::vector<Level> levels; // from the leaves up; the last one's single page is the root
    std::uint64_t pages = 0;   // all pages of the index
};

/// Plans an index of `count` records where `payloadSize(i)` is the size of record i.
IndexPlan planIndex(std::size_t count, const std::function<std::size_t(std::size_t)>& payloadSize);

/// Writes the index `plan` into the pages from `first` on, through descriptor `fd`: `payload(i, out)`
/// replaces `out` with record i's bytes, called from up to `threads` threads at once, which write the
/// leaves side by side. Every write is cleared with `guard` when there is one. Returns the root page.
std::uint32_t writeIndex(const IndexPlan& plan, int fd, std::uint32_t first,
                         const std::function<void(std::size_t, std::vector<std::uint8_t>&)>& payload,
                         unsigned threads = 1, SpaceGuard* guard = nullptr);

/// Plans and writes an index from `sink`'s next page on, and has `sink` go on after it.
std::uint32_t buildIndex(PageSink& sink, int fd, std::size_t count,
                         const std::function<std::size_t(std::size_t)>& payloadSize,
                         const std::function<void(std::size_t, std::vector<std::uint8_t>&)>& payload,
                         unsigned threads = 1, SpaceGuard* guard = nullptr);

/// Page 1: the file header (with `userVersion` in its user version field) and the schema table's one leaf
/// holding `records` (rowids 1, 2, …). Throws std::length_error when they do not fit in one page.
std::vector<std::uint8_t> firstPage(std::span<const std::vector<std::uint8_t>> records,
                                    std::uint32_t pageCount, std::uint32_t schemaCookie,
                                    std::uint32_t libraryVersion, std::uint32_t userVersion = 0);

} // namespace brimvale::dbpage
