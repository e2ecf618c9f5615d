#include "scan/DatabasePageReader.h"

#include "scan/DatabaseFormat.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace brimvale::dbpage {
namespace {

// The library follows a table b-tree no deeper than this many pages, root included.
constexpr int deepestTree = 20;
// At most this much is read at once, of pages that follow each other in the file: the library's file layer
// expects reads of less than 128 KiB.
constexpr std::size_t bytesPerRead = 64 * 1024;

std::uint32_t bigEndian16(const std::uint8_t* at)
{
    return std::uint32_t{at[0]} << 8 | at[1];
}

std::uint32_t bigEndian32(const std::uint8_t* at)
{
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

/// A varint at `at`, which must end before `end`: its value, and `at` moved past it; nothing past `end`.
std::optional<std::uint64_t> varint(const std::uint8_t*& at, const std::uint8_t* end)
{
    std::uint64_t value = 0;
    for (int byte = 0; byte < 9; ++byte) {
        if (at >= end)
            return std::nullopt;
        const std::uint8_t next = *at++;
        if (byte == 8)
            return value << 8 | next;
        value = value << 7 | (next & 0x7f);
        if (next < 0x80)
            return value;
    }
    return std::nullopt;
}

bool lockPage(const FileShape& shape, std::uint32_t page)
{
    return page == lockPageFor(shape.pageSize);
}

/// True when `page` may hold part of a table: a page of the file, not page 1 (the schema's) nor the lock
/// page.
bool usablePage(const FileShape& shape, std::uint64_t page)
{
    return page >= 2 && page <= shape.pageCount && !lockPage(shape, static_cast<std::uint32_t>(page));
}

std::int64_t offsetOf(const FileShape& shape, std::uint32_t page)
{
    return std::int64_t{page - 1} * shape.pageSize;
}

/// The cells of a b-tree page (never page 1): their offsets checked to lie after the cell pointers and
/// before the usable end by at least `least` bytes. Nothing when the header does not fit.
struct Cells
{
    std::uint32_t pointers = 0; // where the cell pointers start
    std::uint32_t count = 0;
    std::uint32_t first = 0; // the first byte a cell may start at
};

std::optional<Cells> cellsOf(const std::uint8_t* page, const FileShape& shape, std::uint32_t headerSize)
{
    Cells cells;
    cells.count = bigEndian16(page + 3);
    // The most cells the library takes a page to hold.
    if (cells.count > (shape.pageSize - 8) / 6)
        return std::nullopt;
    cells.pointers = headerSize;
    cells.first = headerSize + 2 * cells.count;
    if (cells.first > shape.usableSize)
        return std::nullopt;
    return cells;
}

/// The offset of cell `index` of `page`, checked to leave at least `least` bytes before the usable end.
std::optional<std::uint32_t> cellAt(const std::uint8_t* page, const Cells& cells, std::uint32_t index,
                                    const FileShape& shape, std::uint32_t least)
{
    const std::uint32_t offset = bigEndian16(page + cells.pointers + 2 * index);
    if (offset < cells.first || offset + least > shape.usableSize)
        return std::nullopt;
    return offset;
}

/// The bytes a value of serial type `type` takes; nothing for the types the format reserves.
std::optional<std::uint64_t> valueSize(std::uint64_t type)
{
    if (type < fixedValueBytes.size())
        return fixedValueBytes[type];
    if (type < 12)
        return std::nullopt;
    return (type - 12) / 2;
}

std::int64_t signedBigEndian(const std::uint8_t* at, std::size_t bytes)
{
    std::uint64_t value = (at[0] & 0x80) != 0 ? ~std::uint64_t{0} : 0;
    for (std::size_t i = 0; i < bytes; ++i)
        value = value << 8 | at[i];
    return static_cast<std::int64_t>(value);
}

/// Decodes the record `payload` into exactly `values.size()` values; false when it does not parse.
bool decodeRecord(std::span<const std::uint8_t> payload, std::span<StoredValue> values)
{
    const std::uint8_t* at = payload.data();
    const std::uint8_t* const end = payload.data() + payload.size();
    const auto headerSize = varint(at, end);
    if (!headerSize || *headerSize > payload.size() ||
        *headerSize < static_cast<std::uint64_t>(at - payload.data()))
        return false;
    const std::uint8_t* const headerEnd = payload.data() + *headerSize;
    std::uint64_t body = *headerSize;
    std::size_t column = 0;
    while (at < headerEnd) {
        const auto type = varint(at, headerEnd);
        if (!type || column == values.size())
            return false;
        const auto size = valueSize(*type);
        if (!size || *size > payload.size() - body)
            return false;
        StoredValue& value = values[column++];
        const std::uint8_t* const data = payload.data() + body;
        body += *size;
        if (*type == 0) {
            value = {};
        } else if (*type <= 6) {
            value = {StoredValue::Kind::integer, signedBigEndian(data, *size), 0.0, {}};
        } else if (*type == 7) {
            value = {StoredValue::Kind::real,
                     0,
                     std::bit_cast<double>(static_cast<std::uint64_t>(signedBigEndian(data, 8))),
                     {}};
        } else if (*type <= 9) {
            value = {StoredValue::Kind::integer, static_cast<std::int64_t>(*type - 8), 0.0, {}};
        } else {
            value = {*type % 2 == 1 ? StoredValue::Kind::text : StoredValue::Kind::blob, 0, 0.0,
                     std::string_view(reinterpret_cast<const char*>(data), *size)};
        }
    }
    return at == headerEnd && column == values.size() && body == payload.size();
}

/// Reads `count` pages from `first` on, into `buffer`.
bool readPages(const ReadAt& read, const FileShape& shape, std::uint32_t first, std::size_t count,
               std::vector<std::uint8_t>& buffer)
{
    buffer.resize(count * shape.pageSize);
    return read(buffer.data(), buffer.size(), offsetOf(shape, first));
}

} // namespace

std::optional<FileShape> fileShapeOf(std::span<const std::uint8_t> header, std::int64_t pageCount,
                                     std::int64_t fileSize)
{
    static constexpr char magic[] = "SQLite format 3";
    if (header.size() < 100 || std::memcmp(header.data(), magic, sizeof magic) != 0)
        return std::nullopt;
    FileShape shape;
    const std::uint32_t size = bigEndian16(header.data() + 16);
    shape.pageSize = size == 1 ? 65536 : size;
    if (shape.pageSize < 512 || !std::has_single_bit(shape.pageSize))
        return std::nullopt;
    // Versions 1: a rollback journal; 2 would be a write-ahead log, whose pages may be in another file.
    if (header[18] != 1 || header[19] != 1)
        return std::nullopt;
    shape.usableSize = shape.pageSize - header[20];
    if (shape.usableSize < 480)
        return std::nullopt;
    // Text encoding 1: UTF-8.
    if (bigEndian32(header.data() + 56) != 1)
        return std::nullopt;
    // No pointer map (no auto-vacuum): where a file keeps one, the library takes an overflow page it passes
    // over from the map rather than from the page before it, so a damaged chain reads otherwise there.
    if (bigEndian32(header.data() + 52) != 0)
        return std::nullopt;
    if (pageCount < 1 || pageCount > std::numeric_limits<std::uint32_t>::max() - 1 ||
        pageCount > fileSize / shape.pageSize)
        return std::nullopt;
    shape.pageCount = static_cast<std::uint32_t>(pageCount);
    return shape;
}

std::optional<std::vector<std::uint32_t>> tableLeaves(const ReadAt& read, const FileShape& shape,
                                                      std::uint32_t root)
{
    if (!usablePage(shape, root))
        return std::nullopt;
    std::vector<std::uint32_t> leaves;
    std::vector<bool> seen(std::size_t{shape.pageCount} + 1);
    std::vector<std::uint8_t> buffer;
    // Depth first, children left to right: the leaves come in key order. Each level keeps its page's
    // image and where it is among its children.
    struct Level
    {
        std::vector<std::uint8_t> image;
        Cells cells;
        std::uint32_t next = 0; // the next child: a cell's, or the right-most pointer after the last cell
    };
    std::vector<Level> path;
    std::optional<std::size_t> leafDepth; // the interior pages above the first leaf
    std::uint32_t page = root;
    for (;;) {
        if (seen[page] || static_cast<int>(path.size()) >= deepestTree)
            return std::nullopt;
        seen[page] = true;
        if (leafDepth && path.size() == *leafDepth) {
            // Every leaf of a b-tree is as deep as the first: the pages at its depth are taken as leaves
            // unread, and checked when their rows are read.
            leaves.push_back(page);
        } else {
            if (!readPages(read, shape, page, 1, buffer))
                return std::nullopt;
            if (buffer[0] == pageKind::tableLeaf) {
                // A leaf above the first one's depth: the tree is not balanced.
                if (leafDepth)
                    return std::nullopt;
                leafDepth = path.size();
                // A leaf with no cells is an empty table, and only as the root.
                if (bigEndian16(buffer.data() + 3) != 0)
                    leaves.push_back(page);
                else if (page != root)
                    return std::nullopt;
            } else {
                const auto cells =
                    buffer[0] == pageKind::tableInterior ? cellsOf(buffer.data(), shape, 12) : std::nullopt;
                if (!cells || cells->count == 0)
                    return std::nullopt;
                path.push_back(Level{buffer, *cells, 0});
            }
        }
        // The next child of the deepest interior page with one left: a cell's, then the right-most pointer.
        page = 0;
        while (page == 0 && !path.empty()) {
            Level& level = path.back();
            if (level.next > level.cells.count) {
                path.pop_back();
                continue;
            }
            if (level.next == level.cells.count) {
                page = bigEndian32(level.image.data() + 8);
            } else {
                const auto offset = cellAt(level.image.data(), level.cells, level.next, shape, 5);
                if (!offset)
                    return std::nullopt;
                page = bigEndian32(level.image.data() + *offset);
                // The cell's key must parse within the page.
                const std::uint8_t* key = level.image.data() + *offset + 4;
                if (!varint(key, level.image.data() + shape.usableSize))
                    return std::nullopt;
            }
            ++level.next;
            if (!usablePage(shape, page))
                return std::nullopt;
        }
        if (page == 0)
            return leaves;
    }
}

std::optional<LeafRows> readTableRows(const ReadAt& read, const FileShape& shape,
                                      std::span<const std::uint32_t> leaves, std::size_t columns,
                                      const RowVisitor& visit)
{
    const std::uint32_t usable = shape.usableSize;
    LeafRows found;
    std::vector<std::uint8_t> pages;
    std::vector<std::uint8_t> overflowPage;
    std::vector<std::uint8_t> spilled; // a payload put together from its leaf and its overflow pages
    std::vector<StoredValue> values(columns);
    for (std::size_t next = 0; next < leaves.size();) {
        // The leaves that follow each other in the file, read at once.
        const std::size_t pagesPerRead = std::max<std::size_t>(1, bytesPerRead / shape.pageSize);
        std::size_t run = 1;
        while (next + run < leaves.size() && run < pagesPerRead && leaves[next + run] == leaves[next] + run &&
               !lockPage(shape, leaves[next + run]))
            ++run;
        for (std::size_t i = 0; i < run; ++i) {
            if (!usablePage(shape, leaves[next + i]))
                return std::nullopt;
        }
        if (!readPages(read, shape, leaves[next], run, pages))
            return std::nullopt;
        for (std::size_t i = 0; i < run; ++i) {
            const std::uint8_t* const page = pages.data() + i * shape.pageSize;
            const std::uint8_t* const end = page + usable;
            if (page[0] != pageKind::tableLeaf)
                return std::nullopt;
            const auto cells = cellsOf(page, shape, 8);
            if (!cells || cells->count == 0)
                return std::nullopt;
            for (std::uint32_t cell = 0; cell < cells->count; ++cell) {
                const auto offset = cellAt(page, *cells, cell, shape, 2);
                if (!offset)
                    return std::nullopt;
                const std::uint8_t* at = page + *offset;
                const auto payloadSize = varint(at, end);
                // The library reads a payload's size with seven bits of a ninth byte, not eight.
                const bool nineBytes = at - (page + *offset) == 9;
                const auto key = varint(at, end);
                if (!payloadSize || nineBytes || !key || *payloadSize > shape.longestPayload)
                    return std::nullopt;
                const auto rowid = static_cast<std::int64_t>(*key);
                if (found.rows > 0 && rowid <= found.lastRowid)
                    return std::nullopt;
                const std::uint64_t local = localPayloadSize(*payloadSize, usable, true);
                const bool overflows = local < *payloadSize;
                if (static_cast<std::uint64_t>(end - at) < local + (overflows ? 4 : 0))
                    return std::nullopt;
                std::span<const std::uint8_t> payload(at, local);
                if (overflows) {
                    // No more overflow pages than the file has: a size beyond that is damage.
                    const std::uint64_t rest = *payloadSize - local;
                    if (rest / (usable - 4) >= shape.pageCount)
                        return std::nullopt;
                    spilled.assign(at, at + local);
                    std::uint32_t overflow = bigEndian32(at + local);
                    while (spilled.size() < *payloadSize) {
                        if (!usablePage(shape, overflow) ||
                            !readPages(read, shape, overflow, 1, overflowPage))
                            return std::nullopt;
                        const std::size_t take =
                            std::min<std::uint64_t>(usable - 4, *payloadSize - spilled.size());
                        spilled.insert(spilled.end(), overflowPage.begin() + 4,
                                       overflowPage.begin() + 4 + take);
                        overflow = bigEndian32(overflowPage.data());
                    }
                    payload = spilled;
                }
                if (!decodeRecord(payload, values))
                    return std::nullopt;
                if (found.rows == 0)
                    found.firstRowid = rowid;
                found.lastRowid = rowid;
                ++found.rows;
                if (!visit(rowid, values))
                    return std::nullopt;
            }
        }
        next += run;
    }
    return found;
}

} // namespace brimvale::dbpage
