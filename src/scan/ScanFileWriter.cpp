#include "scan/ScanFileWriter.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace brimvale {

using dbpage::Column;

/// Text that stays where it was put for the writer's life: the rows' names.
class ScanFileWriter::TextStore
{
public:
    std::string_view keep(std::string_view text)
    {
        if (m_chunks.empty() || m_used + text.size() > m_capacity) {
            m_capacity = std::max(chunkSize, text.size());
            m_chunks.push_back(std::make_unique<char[]>(m_capacity));
            m_used = 0;
        }
        char* at = m_chunks.back().get() + m_used;
        if (!text.empty())
            std::memcpy(at, text.data(), text.size());
        m_used += text.size();
        return {at, text.size()};
    }

private:
    static constexpr std::size_t chunkSize = 1024 * 1024;
    std::vector<std::unique_ptr<char[]>> m_chunks;
    std::size_t m_used = 0;
    std::size_t m_capacity = 0;
};

namespace {

// The guard of the volume `fd` lies on, keeping its floor of free space; none when the volume cannot be read.
std::unique_ptr<dbpage::SpaceGuard> guardFor(int fd)
{
    struct statvfs volume
    {};
    if (::fstatvfs(fd, &volume) != 0)
        return nullptr;
    const std::uint64_t capacity = std::uint64_t{volume.f_blocks} * volume.f_frsize;
    return std::make_unique<dbpage::SpaceGuard>(fd, ScanIndexDatabase::freeSpaceFloor(capacity));
}

} // namespace

ScanFileWriter::ScanFileWriter(int fd, Schema schema, bool durable)
    : m_fd(fd), m_durable(durable), m_schema(std::move(schema)), m_text(std::make_unique<TextStore>()),
      m_guard(guardFor(fd)), m_sink(fd, 1, m_guard.get()), m_table(m_sink)
{}

ScanFileWriter::~ScanFileWriter()
{
    ::close(m_fd);
}

void ScanFileWriter::rethrowFailure() const
{
    if (m_failure)
        std::rethrow_exception(m_failure);
}

// Runs one step of writing; a step that failed (a write, or a thread or memory it could not have) is kept and
// thrown again by every later call, as the file is incomplete from then on.
template <typename Step> void ScanFileWriter::guarded(Step step)
{
    rethrowFailure();
    try {
        step();
    } catch (...) {
        m_failure = std::current_exception();
        throw;
    }
}

void ScanFileWriter::add(const ScanIndexDatabase::NodeRow& row)
{
    rethrowFailure();
    if (m_rowsFinished)
        throw std::logic_error("a row after the last one");
    const auto rowid = static_cast<std::int64_t>(m_rows.size()) + 1;
    const std::string_view name = m_text->keep(row.name);
    m_rows.push_back({row.parent.value_or(0), name.data(), static_cast<std::uint32_t>(name.size()),
                      row.parent.has_value()});
    if (row.folder)
        m_folders.push_back({*row.folder, rowid});
    const auto device = row.link ? std::optional(static_cast<std::int64_t>(row.link->device)) : std::nullopt;
    const auto inode = row.link ? std::optional(static_cast<std::int64_t>(row.link->inode)) : std::nullopt;
    if (row.link)
        m_links.push_back({*device, *inode, rowid});

    const auto optional = [](const std::optional<std::int64_t>& value) {
        return value ? Column::integerValue(*value) : Column::null();
    };
    // The columns in the table's order (ScanIndexDatabase::schema).
    const Column columns[] = {
        optional(row.parent),
        Column::textValue(row.name.data(), row.name.size()),
        optional(row.folder),
        Column::integerValue(row.size),
        row.folder         ? Column::integerValue(row.ownSize)
        : row.symbolicLink ? Column::integerValue(row.size)
                           : Column::null(),
        Column::integerValue(row.logicalSize),
        row.modified ? Column::realValue(*row.modified) : Column::null(),
        optional(device),
        optional(inode),
        row.countedElsewhere ? Column::integerValue(1) : Column::null(),
    };
    m_record.clear();
    dbpage::appendRecord(m_record, columns);
    guarded([&] { m_table.add(rowid, m_record); });
}

namespace {

// The first eight bytes of `text` as one big-endian number. A text that ends early sorts first, as in the
// bytewise order: a zero byte and the text's end tie here, and the full comparison tells them apart.
std::uint64_t headOf(std::string_view text)
{
    std::uint64_t head = 0;
    for (std::size_t at = 0; at < 8 && at < text.size(); ++at)
        head |= std::uint64_t{static_cast<unsigned char>(text[at])} << (56 - 8 * at);
    return head;
}

// Compares two texts as the binary collation does: byte by byte, a shorter one first.
int compareText(std::string_view a, std::string_view b)
{
    const std::size_t common = std::min(a.size(), b.size());
    if (const int order = common ? std::memcmp(a.data(), b.data(), common) : 0)
        return order;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The threads that sort and write the indexes: most of their time is the kernel taking the pages in, which
// spreads over the cores as well as the sorting does.
unsigned workerThreads()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// Runs `work(first, last)` over [0, count) in a few slices on threads of their own when there is enough.
void inSlices(std::size_t count, std::size_t weight,
              const std::function<void(std::size_t, std::size_t)>& work,
              const std::function<std::size_t(std::size_t)>& weightBefore)
{
    const unsigned threads = workerThreads();
    if (threads == 1 || weight < 50'000) {
        work(0, count);
        return;
    }
    std::vector<std::jthread> helpers;
    std::size_t first = 0;
    for (unsigned slice = 1; slice <= threads; ++slice) {
        std::size_t last = first;
        const std::size_t goal = weight * slice / threads;
        while (last < count && weightBefore(last) < goal)
            ++last;
        if (slice == threads)
            work(first, count);
        else
            helpers.emplace_back([&work, first, last] { work(first, last); });
        first = last;
    }
    for (auto& helper : helpers)
        helper.join();
}

// An index's `payload` callback from `columnsOf(i, columns)`, which names record i's columns.
template <std::size_t N, typename ColumnsOf> auto indexRecords(const ColumnsOf& columnsOf)
{
    return [&columnsOf](std::size_t i, std::vector<std::uint8_t>& out) {
        Column columns[N];
        columnsOf(i, columns);
        out.clear();
        dbpage::appendRecord(out, columns);
    };
}

template <std::size_t N, typename ColumnsOf> auto indexSizes(const ColumnsOf& columnsOf)
{
    return [&columnsOf](std::size_t i) {
        Column columns[N];
        columnsOf(i, columns);
        return dbpage::recordSize(columns);
    };
}

} // namespace

void ScanFileWriter::finishRows()
{
    rethrowFailure();
    if (m_rowsFinished)
        return;
    m_rowsFinished = true;
    guarded([&] {
        m_tableRoot = m_table.finish();
        writeIndexes();
    });
}

void ScanFileWriter::writeIndexes()
{
    const std::size_t rows = m_rows.size();
    if (rows > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("too many rows for one scan file");

    // The index on (parent, name): rows by their folder's number (the root, with none, first), each folder's
    // rows by name, then by rowid. A scan numbers its folders one after another, so the folders are sorted
    // by counting as a rule; within a folder, names are compared by their first eight bytes first.
    std::vector<std::uint32_t> parentOrder(rows);
    std::vector<std::size_t> start; // where each folder's stretch of parentOrder begins, and the end
    {
        std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
        std::int64_t highest = std::numeric_limits<std::int64_t>::min();
        for (const Row& row : m_rows) {
            if (!row.hasParent)
                continue;
            lowest = std::min(lowest, row.parent);
            highest = std::max(highest, row.parent);
        }
        const bool dense =
            lowest <= highest && static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(lowest) <
                                     4 * static_cast<std::uint64_t>(rows) + 1024;
        if (dense) {
            // Slot 0 for the root, then one per number from the lowest.
            const std::size_t slots = static_cast<std::size_t>(highest - lowest) + 2;
            const auto slotOf = [&](const Row& row) {
                return row.hasParent ? static_cast<std::size_t>(row.parent - lowest) + 1 : std::size_t{0};
            };
            std::vector<std::size_t> counts(slots + 1, 0);
            for (const Row& row : m_rows)
                ++counts[slotOf(row) + 1];
            for (std::size_t slot = 0; slot < slots; ++slot)
                counts[slot + 1] += counts[slot];
            std::vector<std::size_t> next(counts.begin(), counts.end() - 1);
            for (std::size_t r = 0; r < rows; ++r)
                parentOrder[next[slotOf(m_rows[r])]++] = static_cast<std::uint32_t>(r);
            start.assign(counts.begin(), counts.end());
        } else {
            for (std::size_t r = 0; r < rows; ++r)
                parentOrder[r] = static_cast<std::uint32_t>(r);
            // NULL sorts first; the stable sort keeps each folder's rows in rowid order.
            const auto before = [&](std::uint32_t a, std::uint32_t b) {
                const Row& x = m_rows[a];
                const Row& y = m_rows[b];
                return x.hasParent != y.hasParent ? !x.hasParent : x.hasParent && x.parent < y.parent;
            };
            std::stable_sort(parentOrder.begin(), parentOrder.end(), before);
            for (std::size_t i = 0; i < rows; ++i) {
                if (i == 0 || before(parentOrder[i - 1], parentOrder[i]))
                    start.push_back(i);
            }
            start.push_back(rows);
        }
        start.erase(std::unique(start.begin(), start.end()), start.end());
    }
    const auto nameOf = [&](std::uint32_t r) {
        return std::string_view(m_rows[r].name, m_rows[r].nameLength);
    };
    struct Keyed
    {
        std::uint64_t head;
        std::uint32_t row;
    };
    inSlices(
        start.size() - 1, rows,
        [&](std::size_t first, std::size_t last) {
            std::vector<Keyed> keyed;
            for (std::size_t f = first; f < last; ++f) {
                if (start[f + 1] - start[f] < 2)
                    continue;
                keyed.clear();
                for (std::size_t i = start[f]; i < start[f + 1]; ++i)
                    keyed.push_back({headOf(nameOf(parentOrder[i])), parentOrder[i]});
                std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
                    if (a.head != b.head)
                        return a.head < b.head;
                    if (const int order = compareText(nameOf(a.row), nameOf(b.row)))
                        return order < 0;
                    return a.row < b.row;
                });
                for (std::size_t i = 0; i < keyed.size(); ++i)
                    parentOrder[start[f] + i] = keyed[i].row;
            }
        },
        [&](std::size_t f) { return start[f]; });
    // A name the kernel listed twice while its folder changed: its rows lie side by side, the earlier first.
    for (std::size_t i = 1; i < rows; ++i) {
        const Row& earlier = m_rows[parentOrder[i - 1]];
        const Row& row = m_rows[parentOrder[i]];
        if (earlier.hasParent == row.hasParent && earlier.parent == row.parent &&
            nameOf(parentOrder[i - 1]) == nameOf(parentOrder[i]))
            m_repeated.push_back(std::int64_t{parentOrder[i - 1]} + 1);
    }
    std::sort(m_repeated.begin(), m_repeated.end());

    std::sort(m_folders.begin(), m_folders.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return a.folder != b.folder ? a.folder < b.folder : a.rowid < b.rowid;
    });
    std::sort(m_links.begin(), m_links.end(), [](const LinkEntry& a, const LinkEntry& b) {
        if (a.device != b.device)
            return a.device < b.device;
        return a.inode != b.inode ? a.inode < b.inode : a.rowid < b.rowid;
    });

    const auto parentColumns = [&](std::size_t i, Column(&columns)[3]) {
        const std::uint32_t r = parentOrder[i];
        const Row& row = m_rows[r];
        columns[0] = row.hasParent ? Column::integerValue(row.parent) : Column::null();
        columns[1] = Column::textValue(row.name, row.nameLength);
        columns[2] = Column::integerValue(std::int64_t{r} + 1);
    };
    const auto folderColumns = [&](std::size_t i, Column(&columns)[2]) {
        columns[0] = Column::integerValue(m_folders[i].folder);
        columns[1] = Column::integerValue(m_folders[i].rowid);
    };
    const auto linkColumns = [&](std::size_t i, Column(&columns)[3]) {
        columns[0] = Column::integerValue(m_links[i].device);
        columns[1] = Column::integerValue(m_links[i].inode);
        columns[2] = Column::integerValue(m_links[i].rowid);
    };
    // The indexes at once, each into the pages planned for it: writing them is mostly the kernel taking
    // fresh pages in, which goes faster on more threads. A future from std::async waits for its thread when
    // it goes, and hands on what the thread threw.
    auto folderPlanned = std::async(std::launch::async, [&] {
        return dbpage::planIndex(m_folders.size(), indexSizes<2>(folderColumns));
    });
    auto linkPlanned = std::async(
        std::launch::async, [&] { return dbpage::planIndex(m_links.size(), indexSizes<3>(linkColumns)); });
    const dbpage::IndexPlan parentPlan = dbpage::planIndex(rows, indexSizes<3>(parentColumns));
    const dbpage::IndexPlan folderPlan = folderPlanned.get();
    const dbpage::IndexPlan linkPlan = linkPlanned.get();
    const std::uint32_t parentFirst = m_sink.upcoming();
    const std::uint32_t folderFirst = dbpage::PageSink::advance(parentFirst, parentPlan.pages);
    const std::uint32_t linkFirst = dbpage::PageSink::advance(folderFirst, folderPlan.pages);
    m_sink.flush();
    auto folderWritten = std::async(std::launch::async, [&] {
        return dbpage::writeIndex(folderPlan, m_fd, folderFirst, indexRecords<2>(folderColumns), 1,
                                  m_guard.get());
    });
    auto linkWritten = std::async(std::launch::async, [&] {
        return dbpage::writeIndex(linkPlan, m_fd, linkFirst, indexRecords<3>(linkColumns), 1, m_guard.get());
    });
    m_parentRoot = dbpage::writeIndex(parentPlan, m_fd, parentFirst, indexRecords<3>(parentColumns),
                                      workerThreads(), m_guard.get());
    m_folderRoot = folderWritten.get();
    m_linkRoot = linkWritten.get();
    m_sink.continueAt(dbpage::PageSink::advance(linkFirst, linkPlan.pages));
}

std::vector<std::int64_t> ScanFileWriter::commit(std::span<const std::pair<std::string, std::string>> meta)
{
    finishRows();
    guarded([&] {
        dbpage::TableBuilder metaTable(m_sink);
        std::vector<std::uint8_t> record;
        for (std::size_t i = 0; i < meta.size(); ++i) {
            const Column columns[] = {Column::textValue(meta[i].first.data(), meta[i].first.size()),
                                      Column::textValue(meta[i].second.data(), meta[i].second.size())};
            record.clear();
            dbpage::appendRecord(record, columns);
            metaTable.add(static_cast<std::int64_t>(i) + 1, record);
        }
        const std::uint32_t metaRoot = metaTable.finish();
        std::vector<std::size_t> keyOrder(meta.size());
        for (std::size_t i = 0; i < keyOrder.size(); ++i)
            keyOrder[i] = i;
        std::stable_sort(keyOrder.begin(), keyOrder.end(),
                         [&](std::size_t a, std::size_t b) { return meta[a].first < meta[b].first; });
        const auto keyColumns = [&](std::size_t i, Column(&columns)[2]) {
            const auto& key = meta[keyOrder[i]].first;
            columns[0] = Column::textValue(key.data(), key.size());
            columns[1] = Column::integerValue(static_cast<std::int64_t>(keyOrder[i]) + 1);
        };
        const std::uint32_t metaKeyRoot =
            dbpage::buildIndex(m_sink, m_fd, meta.size(), indexSizes<2>(keyColumns),
                               indexRecords<2>(keyColumns), 1, m_guard.get());

        std::vector<std::vector<std::uint8_t>> schemaRecords;
        for (const SchemaRow& row : m_schema.rows) {
            std::uint32_t root = 0;
            switch (row.tree) {
            case SchemaRow::Tree::nodes:
                root = m_tableRoot;
                break;
            case SchemaRow::Tree::nodesParent:
                root = m_parentRoot;
                break;
            case SchemaRow::Tree::nodesFolder:
                root = m_folderRoot;
                break;
            case SchemaRow::Tree::nodesLink:
                root = m_linkRoot;
                break;
            case SchemaRow::Tree::meta:
                root = metaRoot;
                break;
            case SchemaRow::Tree::metaKey:
                root = metaKeyRoot;
                break;
            }
            const Column columns[] = {
                Column::textValue(row.type.data(), row.type.size()),
                Column::textValue(row.name.data(), row.name.size()),
                Column::textValue(row.table.data(), row.table.size()),
                Column::integerValue(root),
                row.sql ? Column::textValue(row.sql->data(), row.sql->size()) : Column::null(),
            };
            dbpage::appendRecord(schemaRecords.emplace_back(), columns);
        }
        m_sink.flush();
        const auto first = dbpage::firstPage(schemaRecords, m_sink.pageCount(), m_schema.cookie,
                                             m_schema.libraryVersion, m_schema.userVersion);
        m_sink.finish(first.data(), m_durable);
    });
    return m_repeated;
}

} // namespace brimvale
