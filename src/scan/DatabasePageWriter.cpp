#include "scan/DatabasePageWriter.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace brimvale::dbpage {
namespace {

// The file format's constants for 4096-byte pages with no reserved bytes (see the format's description of
// b-tree pages and of payloads that spill onto overflow pages). These numbers must not change: the library
// reads every file by them.
constexpr std::size_t usable = pageSize;
constexpr std::size_t overflowShare = usable - 4;
constexpr std::size_t fileHeaderSize = 100;
constexpr std::uint32_t lockPage = lockPageFor(pageSize);
// Pages gathered before a write, and bytes written between two starts of the kernel's write-back.
constexpr std::size_t bufferPages = 64;
constexpr std::uint64_t writeBackStep = 8 * 1024 * 1024;

std::size_t varintLength(std::uint64_t value)
{
    if (value & (std::uint64_t{0xff000000} << 32))
        return 9;
    std::size_t length = 1;
    while (value >>= 7)
        ++length;
    return length;
}

// Writes `value` as the format's variable-length integer at `at`; returns the byte after it.
std::uint8_t* writeVarint(std::uint8_t* at, std::uint64_t value)
{
    if (value & (std::uint64_t{0xff000000} << 32)) {
        at[8] = static_cast<std::uint8_t>(value);
        value >>= 8;
        for (int i = 7; i >= 0; --i) {
            at[i] = static_cast<std::uint8_t>((value & 0x7f) | 0x80);
            value >>= 7;
        }
        return at + 9;
    }
    if (value <= 0x7f) {
        *at = static_cast<std::uint8_t>(value);
        return at + 1;
    }
    const std::size_t length = varintLength(value);
    for (std::size_t i = length; i-- > 0;) {
        at[i] = static_cast<std::uint8_t>((value & 0x7f) | (i + 1 == length ? 0 : 0x80));
        value >>= 7;
    }
    return at + length;
}

void putVarint(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    std::uint8_t bytes[9];
    out.insert(out.end(), bytes, writeVarint(bytes, value));
}

void put16(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

void put32(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    std::uint8_t bytes[4];
    put32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

std::size_t integerBytes(std::uint32_t serialType)
{
    return fixedValueBytes[serialType];
}

std::size_t payloadCellSize(std::size_t size, bool tableLeaf)
{
    const std::size_t local = localPayloadSize(size, usable, tableLeaf);
    return varintLength(size) + local + (local < size ? 4 : 0);
}

// Writes the part of `payload` beyond its cell's share on a chain of overflow pages; returns the first.
std::uint32_t writeOverflow(PageSink& sink, std::span<const std::uint8_t> rest)
{
    std::uint8_t page[pageSize];
    const std::uint32_t first = sink.upcoming();
    while (!rest.empty()) {
        const std::size_t share = std::min(rest.size(), overflowShare);
        const std::uint32_t self = sink.upcoming();
        put32(page, rest.size() > share ? PageSink::following(self) : 0);
        std::memcpy(page + 4, rest.data(), share);
        std::memset(page + 4 + share, 0, overflowShare - share);
        sink.append(page);
        rest = rest.subspan(share);
    }
    return first;
}

// Appends the payload part of a cell (its local share and, for a longer one, its first overflow page) to
// `cell`, writing the rest on overflow pages.
void appendPayload(std::vector<std::uint8_t>& cell, PageSink& sink, std::span<const std::uint8_t> payload,
                   bool tableLeaf)
{
    const std::size_t local = localPayloadSize(payload.size(), usable, tableLeaf);
    cell.insert(cell.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(local));
    if (local < payload.size())
        put32(cell, writeOverflow(sink, payload.subspan(local)));
}

// Splits `count` children into pages, each taking children [first, last] with a cell for every child but
// the last one (which is the page's right child), as many as fit; `cellSize(i)` is the size of the cell
// that child i gets when it is not the last. Never leaves a page without a cell: a lone child at the end
// takes the previous page's last child along.
std::vector<std::pair<std::size_t, std::size_t>>
groupChildren(std::size_t count, const std::function<std::size_t(std::size_t)>& cellSize)
{
    constexpr std::size_t capacity = usable - 12;
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    std::size_t i = 0;
    while (i < count) {
        const std::size_t first = i;
        std::size_t used = 0;
        while (i + 1 < count) {
            const std::size_t footprint = PageImage::footprint(cellSize(i));
            if (used + footprint > capacity)
                break;
            used += footprint;
            ++i;
        }
        groups.emplace_back(first, i);
        ++i;
    }
    if (groups.size() > 1 && groups.back().first == groups.back().second) {
        auto& previous = groups[groups.size() - 2];
        --previous.second;
        --groups.back().first;
    }
    return groups;
}

} // namespace

std::uint32_t integerSerialType(std::int64_t value)
{
    const std::uint64_t magnitude =
        value < 0 ? ~static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    if (magnitude <= 127)
        return (value & 1) == value ? 8 + static_cast<std::uint32_t>(value) : 1;
    if (magnitude <= 32767)
        return 2;
    if (magnitude <= 8388607)
        return 3;
    if (magnitude <= 2147483647)
        return 4;
    if (magnitude <= 0x7fffffffffff)
        return 5;
    return 6;
}

namespace {

// How a column value is stored: its serial type and, for numbers, its bits.
struct Stored
{
    std::uint32_t serialType;
    std::uint64_t bits;
};

Stored storedForm(const Column& column)
{
    switch (column.kind) {
    case Column::Kind::null:
        return {0, 0};
    case Column::Kind::integer:
        return {integerSerialType(column.integer), static_cast<std::uint64_t>(column.integer)};
    case Column::Kind::real: {
        // A REAL column keeps a whole number within six bytes' range as an integer; the library turns it back
        // into a real when it reads the column. Anything else is a real of eight bytes; NaN is NULL.
        const double value = column.real;
        if (std::isnan(value))
            return {0, 0};
        constexpr double lowest = -9223372036854775808.0;
        const std::int64_t whole = value <= lowest    ? std::numeric_limits<std::int64_t>::min()
                                   : value >= -lowest ? std::numeric_limits<std::int64_t>::max()
                                                      : static_cast<std::int64_t>(value);
        if (value == static_cast<double>(whole) && whole > std::numeric_limits<std::int64_t>::min() &&
            whole < std::numeric_limits<std::int64_t>::max()) {
            if (integerSerialType(whole) != 6)
                return {integerSerialType(whole), static_cast<std::uint64_t>(whole)};
            return {7, std::bit_cast<std::uint64_t>(static_cast<double>(whole))};
        }
        return {7, std::bit_cast<std::uint64_t>(value)};
    }
    case Column::Kind::text:
        return {static_cast<std::uint32_t>(2 * (column.textLength + column.text2Length) + 13), 0};
    }
    return {0, 0};
}

std::size_t bodySize(const Column& column, const Stored& stored)
{
    if (column.kind == Column::Kind::text)
        return column.textLength + column.text2Length;
    return stored.serialType == 7 ? 8 : integerBytes(stored.serialType);
}

// The record header's size, which counts its own varint.
std::size_t headerTotal(std::size_t serialBytes)
{
    std::size_t total = serialBytes + 1;
    while (varintLength(total) + serialBytes > total)
        total = serialBytes + varintLength(total);
    return total;
}

constexpr std::size_t maximumColumns = 16;

} // namespace

std::size_t indexEntrySize(bool textNull, std::size_t textLength, std::int64_t integer)
{
    const std::uint32_t integerType = integerSerialType(integer);
    const std::size_t textSerial = textNull ? 1 : varintLength(2 * textLength + 13);
    return headerTotal(textSerial + varintLength(integerType)) + (textNull ? 0 : textLength) +
           integerBytes(integerType);
}

std::size_t recordSize(std::span<const Column> columns)
{
    std::size_t serialBytes = 0;
    std::size_t body = 0;
    for (const Column& column : columns) {
        const Stored stored = storedForm(column);
        serialBytes += varintLength(stored.serialType);
        body += bodySize(column, stored);
    }
    return headerTotal(serialBytes) + body;
}

void appendRecord(std::vector<std::uint8_t>& out, std::span<const Column> columns)
{
    if (columns.size() > maximumColumns)
        throw std::length_error("too many columns");
    Stored stored[maximumColumns];
    std::size_t serialBytes = 0;
    std::size_t body = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        stored[i] = storedForm(columns[i]);
        serialBytes += varintLength(stored[i].serialType);
        body += bodySize(columns[i], stored[i]);
    }
    const std::size_t header = headerTotal(serialBytes);
    const std::size_t start = out.size();
    out.resize(start + header + body);
    std::uint8_t* at = out.data() + start;
    at = writeVarint(at, header);
    for (std::size_t i = 0; i < columns.size(); ++i)
        at = writeVarint(at, stored[i].serialType);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& column = columns[i];
        if (column.kind == Column::Kind::text) {
            if (column.textLength)
                std::memcpy(at, column.text, column.textLength);
            at += column.textLength;
            if (column.text2Length)
                std::memcpy(at, column.text2, column.text2Length);
            at += column.text2Length;
        } else if (stored[i].serialType != 0) {
            const std::size_t bytes = stored[i].serialType == 7 ? 8 : integerBytes(stored[i].serialType);
            for (std::size_t b = bytes; b-- > 0;)
                *at++ = static_cast<std::uint8_t>(stored[i].bits >> (8 * b));
        }
    }
}

// ---- SpaceGuard

void SpaceGuard::reserve(std::uint64_t bytes)
{
    const std::lock_guard lock(m_mutex);
    struct statvfs volume
    {};
    if (::fstatvfs(m_fd, &volume) == 0) {
        // What writes under way have not yet taken is counted as taken: the floor holds whatever they do.
        const std::uint64_t available = std::uint64_t{volume.f_bavail} * volume.f_frsize;
        if (available < m_floor || available - m_floor < m_underWay + bytes)
            throw WriteError{ENOSPC, true, true};
    }
    m_underWay += bytes;
}

void SpaceGuard::release(std::uint64_t bytes)
{
    const std::lock_guard lock(m_mutex);
    m_underWay -= std::min(m_underWay, bytes);
}

// ---- PageSink

PageSink::PageSink(int fd, std::uint32_t first, SpaceGuard* guard)
    : m_fd(fd), m_guard(guard), m_bufferOffset(std::uint64_t{first - 1} * pageSize),
      m_writeBackFrom(m_bufferOffset), m_next(first)
{
    // One page more than a full buffer: the lock page may follow the last page that fills it.
    m_buffer = std::make_unique<std::uint8_t[]>((bufferPages + 1) * pageSize);
    if (first == 1) {
        const std::uint8_t placeholder[pageSize] = {};
        append(placeholder); // page 1, written for real by `finish`
    }
}

std::uint32_t PageSink::following(std::uint32_t page)
{
    return page + 1 == lockPage ? page + 2 : page + 1;
}

std::uint32_t PageSink::advance(std::uint32_t page, std::uint64_t count)
{
    const std::uint64_t plain = page + count;
    return static_cast<std::uint32_t>(page < lockPage && plain >= lockPage ? plain + 1 : plain);
}

void PageSink::continueAt(std::uint32_t next)
{
    flush();
    m_next = next;
    m_bufferOffset = std::uint64_t{next - 1} * pageSize;
    m_writeBackFrom = m_bufferOffset;
}

std::uint32_t PageSink::append(const std::uint8_t* page)
{
    const std::uint32_t number = m_next;
    std::memcpy(m_buffer.get() + m_used, page, pageSize);
    m_used += pageSize;
    m_next = following(number);
    if (m_next != number + 1) {
        std::memset(m_buffer.get() + m_used, 0, pageSize); // the lock page stays empty
        m_used += pageSize;
    }
    if (m_used >= bufferPages * pageSize)
        flush();
    return number;
}

void PageSink::flush()
{
    if (m_used == 0)
        return;
    writeAll(m_buffer.get(), m_used, m_bufferOffset);
    m_bufferOffset += m_used;
    m_used = 0;
    if (m_bufferOffset - m_writeBackFrom >= writeBackStep)
        startWriteBack();
}

void PageSink::startWriteBack()
{
    // A hint only: the kernel starts writing what is there, and the sync at the end has less to wait for.
    if (m_bufferOffset > m_writeBackFrom)
        ::sync_file_range(m_fd, static_cast<off_t>(m_writeBackFrom),
                          static_cast<off_t>(m_bufferOffset - m_writeBackFrom), SYNC_FILE_RANGE_WRITE);
    m_writeBackFrom = m_bufferOffset;
}

void PageSink::finish(const std::uint8_t* firstPage, bool sync)
{
    flush();
    writeAll(firstPage, pageSize, 0);
    while (sync && ::fdatasync(m_fd) != 0) {
        if (errno != EINTR)
            throw WriteError{errno, errno == ENOSPC || errno == EDQUOT};
    }
}

void PageSink::writeAll(const std::uint8_t* data, std::size_t size, std::uint64_t offset)
{
    struct Cleared
    {
        SpaceGuard* guard;
        std::size_t size;
        ~Cleared()
        {
            if (guard)
                guard->release(size);
        }
    };
    if (m_guard)
        m_guard->reserve(size);
    const Cleared cleared{m_guard, size};
    for (;;) {
        const ssize_t written = ::pwrite(m_fd, data, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw WriteError{errno, errno == ENOSPC || errno == EDQUOT};
        // A short write to a regular file means a limit was met: the volume, the quota or the file size.
        if (static_cast<std::size_t>(written) < size)
            throw WriteError{ENOSPC, true};
        return;
    }
}

// ---- Pages being filled

PageImage::PageImage(std::uint8_t type, std::size_t headerOffset) : m_type(type), m_headerOffset(headerOffset)
{}

std::size_t PageImage::footprint(std::size_t cellSize)
{
    return std::max<std::size_t>(cellSize, 4) + 2;
}

bool PageImage::fits(std::size_t cellSize) const
{
    return footprint(cellSize) <= m_contentStart - (m_headerOffset + headerSize() + 2 * m_cells);
}

void PageImage::add(std::span<const std::uint8_t> cell)
{
    m_contentStart -= std::max<std::size_t>(cell.size(), 4);
    std::memcpy(m_data.data() + m_contentStart, cell.data(), cell.size());
    put16(m_data.data() + m_headerOffset + headerSize() + 2 * m_cells,
          static_cast<std::uint32_t>(m_contentStart));
    ++m_cells;
}

std::uint8_t* PageImage::finish(std::uint32_t rightChild)
{
    std::uint8_t* header = m_data.data() + m_headerOffset;
    header[0] = m_type;
    put16(header + 1, 0); // no free blocks
    put16(header + 3, static_cast<std::uint32_t>(m_cells));
    put16(header + 5, static_cast<std::uint32_t>(m_contentStart));
    header[7] = 0; // no fragmented bytes
    if (interior())
        put32(header + 8, rightChild);
    return m_data.data();
}

void PageImage::reset()
{
    m_data.fill(0);
    m_cells = 0;
    m_contentStart = pageSize;
}

// ---- TableBuilder

TableBuilder::TableBuilder(PageSink& sink) : m_sink(sink) {}

void TableBuilder::add(std::int64_t rowid, std::span<const std::uint8_t> payload)
{
    const std::size_t cellSize =
        varintLength(static_cast<std::uint64_t>(rowid)) + payloadCellSize(payload.size(), true);
    if (m_page.cells() > 0 && !m_page.fits(cellSize))
        finishLeaf();
    m_cell.clear();
    putVarint(m_cell, payload.size());
    putVarint(m_cell, static_cast<std::uint64_t>(rowid));
    appendPayload(m_cell, m_sink, payload, true);
    m_page.add(m_cell);
    m_lastRowid = rowid;
}

void TableBuilder::finishLeaf()
{
    m_children.push_back({m_sink.append(m_page.finish()), m_lastRowid});
    m_page.reset();
}

std::uint32_t TableBuilder::finish()
{
    if (m_page.cells() > 0 || m_children.empty())
        finishLeaf();
    std::vector<Child> level = std::move(m_children);
    std::vector<std::uint8_t> cell;
    while (level.size() > 1) {
        const auto cellSize = [&](std::size_t i) {
            return 4 + varintLength(static_cast<std::uint64_t>(level[i].lastRowid));
        };
        std::vector<Child> next;
        for (const auto& [first, last] : groupChildren(level.size(), cellSize)) {
            PageImage page(pageKind::tableInterior);
            for (std::size_t i = first; i < last; ++i) {
                cell.clear();
                put32(cell, level[i].page);
                putVarint(cell, static_cast<std::uint64_t>(level[i].lastRowid));
                page.add(cell);
            }
            next.push_back({m_sink.append(page.finish(level[last].page)), level[last].lastRowid});
        }
        level = std::move(next);
    }
    return level.front().page;
}

// ---- Index b-trees

namespace {

std::size_t overflowPages(std::size_t payloadSize)
{
    const std::size_t local = localPayloadSize(payloadSize, usable, false);
    return (payloadSize - local + overflowShare - 1) / overflowShare;
}

} // namespace

IndexPlan planIndex(std::size_t count, const std::function<std::size_t(std::size_t)>& payloadSize)
{
    IndexPlan plan;
    std::vector<std::size_t> separators; // the records between neighbouring leaves, which go up a level
    constexpr std::size_t leafCapacity = usable - 8;
    std::size_t first = 0;
    std::size_t used = 0;
    std::uint64_t pages = 1;
    std::vector<std::uint64_t> spill; // overflow pages of the records of the leaf being planned
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = payloadSize(i);
        const std::size_t footprint = PageImage::footprint(payloadCellSize(size, false));
        if (i > first && used + footprint > leafCapacity) {
            // Record i goes up, unless it is the last one: then the leaf gives its own last record up and
            // record i makes the last leaf alone.
            if (i + 1 == count) {
                plan.leaves.push_back({first, i - 1, pages - spill.back()});
                separators.push_back(i - 1);
                plan.leaves.push_back({i, count, 1 + overflowPages(size)});
                first = count;
                break;
            }
            plan.leaves.push_back({first, i, pages});
            separators.push_back(i);
            first = i + 1;
            used = 0;
            pages = 1;
            spill.clear();
            continue;
        }
        used += footprint;
        spill.push_back(overflowPages(size));
        pages += spill.back();
    }
    if (first < count || plan.leaves.empty())
        plan.leaves.push_back({first, count, pages});
    for (const auto& leaf : plan.leaves)
        plan.pages += leaf.pages;

    // The interior levels, each page with a stretch of the level below; every record between two of its
    // pages goes up again.
    std::size_t children = plan.leaves.size();
    while (children > 1) {
        IndexPlan::Level level;
        level.separators = std::move(separators);
        const auto cellSize = [&](std::size_t k) {
            return 4 + payloadCellSize(payloadSize(level.separators[k]), false);
        };
        level.groups = groupChildren(children, cellSize);
        for (const auto& [firstChild, lastChild] : level.groups) {
            plan.pages += 1;
            for (std::size_t k = firstChild; k < lastChild; ++k)
                plan.pages += overflowPages(payloadSize(level.separators[k]));
            if (lastChild + 1 < children)
                separators.push_back(level.separators[lastChild]);
        }
        children = level.groups.size();
        plan.levels.push_back(std::move(level));
    }
    return plan;
}

std::uint32_t writeIndex(const IndexPlan& plan, int fd, std::uint32_t first,
                         const std::function<void(std::size_t, std::vector<std::uint8_t>&)>& payload,
                         unsigned threads, SpaceGuard* guard)
{
    // The leaves, a stretch of them per thread, each writing its own pages; each leaf comes after the
    // overflow pages of its records.
    const auto& leaves = plan.leaves;
    std::uint64_t leafPages = 0;
    for (const auto& leaf : leaves)
        leafPages += leaf.pages;
    std::vector<std::uint32_t> pages(leaves.size());
    const auto writeLeaves = [&](std::size_t firstLeaf, std::size_t lastLeaf, std::uint32_t start) {
        PageSink out(fd, start, guard);
        std::vector<std::uint8_t> record;
        std::vector<std::uint8_t> cell;
        for (std::size_t k = firstLeaf; k < lastLeaf; ++k) {
            PageImage page(pageKind::indexLeaf);
            for (std::size_t i = leaves[k].first; i < leaves[k].last; ++i) {
                payload(i, record);
                cell.clear();
                putVarint(cell, record.size());
                appendPayload(cell, out, record, false);
                page.add(cell);
            }
            pages[k] = out.append(page.finish());
        }
        out.flush();
        out.startWriteBack();
    };
    const unsigned slices = leafPages < 256 ? 1 : std::max(1u, threads);
    // Before the threads: when one cannot be started, those already running are joined as the exception
    // leaves, and they may still record their own failure here.
    std::vector<std::exception_ptr> failures(slices);
    std::vector<std::jthread> helpers;
    std::size_t firstLeaf = 0;
    std::uint64_t before = 0;
    for (unsigned slice = 0; slice < slices; ++slice) {
        std::size_t lastLeaf = firstLeaf;
        std::uint64_t pagesIn = 0;
        const std::uint64_t goal = leafPages * (slice + 1) / slices;
        while (lastLeaf < leaves.size() && (before + pagesIn < goal || slice + 1 == slices))
            pagesIn += leaves[lastLeaf++].pages;
        const std::uint32_t start = PageSink::advance(first, before);
        const auto work = [&, slice, firstLeaf, lastLeaf, start] {
            try {
                writeLeaves(firstLeaf, lastLeaf, start);
            } catch (...) {
                failures[slice] = std::current_exception();
            }
        };
        if (slice + 1 == slices)
            work();
        else
            helpers.emplace_back(work);
        firstLeaf = lastLeaf;
        before += pagesIn;
    }
    for (auto& helper : helpers)
        helper.join();
    for (const auto& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }

    PageSink out(fd, PageSink::advance(first, leafPages), guard);
    std::vector<std::uint8_t> record;
    std::vector<std::uint8_t> cell;
    for (const auto& level : plan.levels) {
        std::vector<std::uint32_t> nextPages;
        for (const auto& [firstChild, lastChild] : level.groups) {
            PageImage page(pageKind::indexInterior);
            for (std::size_t k = firstChild; k < lastChild; ++k) {
                payload(level.separators[k], record);
                cell.clear();
                put32(cell, pages[k]);
                putVarint(cell, record.size());
                appendPayload(cell, out, record, false);
                page.add(cell);
            }
            nextPages.push_back(out.append(page.finish(pages[lastChild])));
        }
        pages = std::move(nextPages);
    }
    out.flush();
    out.startWriteBack();
    if (out.upcoming() != PageSink::advance(first, plan.pages))
        throw std::logic_error("an index took other pages than planned");
    return pages.front();
}

std::uint32_t buildIndex(PageSink& sink, int fd, std::size_t count,
                         const std::function<std::size_t(std::size_t)>& payloadSize,
                         const std::function<void(std::size_t, std::vector<std::uint8_t>&)>& payload,
                         unsigned threads, SpaceGuard* guard)
{
    const IndexPlan plan = planIndex(count, payloadSize);
    const std::uint32_t first = sink.upcoming();
    sink.flush();
    const std::uint32_t root = writeIndex(plan, fd, first, payload, threads, guard);
    sink.continueAt(PageSink::advance(first, plan.pages));
    return root;
}

// ---- Page 1

std::vector<std::uint8_t> firstPage(std::span<const std::vector<std::uint8_t>> records,
                                    std::uint32_t pageCount, std::uint32_t schemaCookie,
                                    std::uint32_t libraryVersion, std::uint32_t userVersion)
{
    PageImage page(pageKind::tableLeaf, fileHeaderSize);
    std::vector<std::uint8_t> cell;
    std::int64_t rowid = 0;
    for (const auto& record : records) {
        cell.clear();
        putVarint(cell, record.size());
        putVarint(cell, static_cast<std::uint64_t>(++rowid));
        cell.insert(cell.end(), record.begin(), record.end());
        if (localPayloadSize(record.size(), usable, true) < record.size() || !page.fits(cell.size()))
            throw std::length_error("the schema does not fit on the first page");
        page.add(cell);
    }
    std::uint8_t* data = page.finish();
    std::memcpy(data, "SQLite format 3", 16);
    put16(data + 16, pageSize);
    data[18] = 1; // written and read with a rollback journal
    data[19] = 1;
    data[20] = 0; // no reserved bytes at the end of a page
    data[21] = 64;
    data[22] = 32;
    data[23] = 32;
    put32(data + 24, 1);         // file change counter
    put32(data + 28, pageCount); // the file's size in pages, valid as the counter matches offset 92
    put32(data + 32, 0);         // no free pages
    put32(data + 36, 0);
    put32(data + 40, schemaCookie);
    put32(data + 44, 4); // schema format
    put32(data + 48, 0); // default cache size
    put32(data + 52, 0); // no auto-vacuum
    put32(data + 56, 1); // UTF-8
    put32(data + 60, userVersion);
    put32(data + 64, 0);              // no incremental vacuum
    put32(data + 68, 0);              // application id
    put32(data + 92, 1);              // the change counter the size is valid for
    put32(data + 96, libraryVersion); // the library version that wrote the file
    return {data, data + pageSize};
}

} // namespace brimvale::dbpage
