#include "scan/DatabasePageWriter.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

// The b-trees of a new file built from records in key order (tables and indexes), and page 1 with the
// file header.
namespace brimvale::dbpage {
namespace {

// The file format's constants for 4096-byte pages with no reserved bytes (see the format's description of
// b-tree pages and of payloads that spill onto overflow pages). These numbers must not change: the library
// reads every file by them.
constexpr std::size_t usable = pageSize;
constexpr std::size_t overflowShare = usable - 4;
constexpr std::size_t fileHeaderSize = 100;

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
