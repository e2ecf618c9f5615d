#include "scan/ScanFileWriter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <utility>

namespace brimvale {

using dbpage::Column;

IndexPathParts indexPathParts(std::string_view path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {std::nullopt, path}; // a bare name: no folder above it can be named
    if (path == "/")
        return {path, path};
    return {slash == 0 ? path.substr(0, 1) : path.substr(0, slash), path.substr(slash + 1)};
}

/// Text that stays where it was put for the writer's life: the rows' and the folders' names.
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

std::atomic<std::uint64_t> writersMade{0};

// FNV-1a over a path's bytes: a folder's hash is the running value at the end of its path, so the hashes
// of all the folders a path passes through come from one pass over it.
constexpr std::uint64_t hashStart = 0xcbf29ce484222325ull;
std::uint64_t hashStep(std::uint64_t hash, char byte)
{
    return (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3ull;
}
std::uint64_t pathHash(std::string_view path)
{
    std::uint64_t hash = hashStart;
    for (const char byte : path)
        hash = hashStep(hash, byte);
    return hash;
}

} // namespace

ScanFileWriter::ScanFileWriter(int fd, Schema schema)
    : m_fd(fd), m_schema(std::move(schema)), m_text(std::make_unique<TextStore>()), m_sink(fd),
      m_table(m_sink), m_serial(++writersMade)
{
    m_folders.push_back({"", 0, 0, 0, 0, 0}); // folder 0: none, for bare names
    m_folderSlots.assign(32 * 1024, 0);
}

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

bool ScanFileWriter::isPathOf(std::uint32_t id, std::string_view path) const
{
    // From the folder up: each one's name ends what is left, after its parent's prefix.
    for (; id != 0; id = m_folders[id].parent) {
        const Folder& folder = m_folders[id];
        if (path.size() != folder.pathLength || !path.ends_with(folder.nameText()))
            return false;
        path.remove_suffix(folder.nameLength);
        const Folder& above = m_folders[folder.parent];
        if (above.prefixLength > above.pathLength) {
            if (path.empty() || path.back() != '/')
                return false;
            path.remove_suffix(1);
        }
    }
    return path.empty();
}

std::uint32_t ScanFileWriter::findFolder(std::string_view path, std::uint64_t hash) const
{
    const std::size_t mask = m_folderSlots.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t id = m_folderSlots[slot];
        if (id == 0)
            return 0;
        if (m_folders[id].hash == static_cast<std::uint32_t>(hash) && isPathOf(id, path))
            return id;
    }
}

void ScanFileWriter::addFolderSlot(std::uint32_t id, std::uint64_t hash)
{
    if ((m_folders.size() + 1) * 2 > m_folderSlots.size()) {
        // Only the low 32 bits of a hash choose a slot (no table grows that large), so the kept bits do.
        std::vector<std::uint32_t> slots(m_folderSlots.size() * 2, 0);
        const std::size_t mask = slots.size() - 1;
        for (const std::uint32_t other : m_folderSlots) {
            if (other == 0)
                continue;
            std::size_t slot = m_folders[other].hash & mask;
            while (slots[slot] != 0)
                slot = (slot + 1) & mask;
            slots[slot] = other;
        }
        m_folderSlots = std::move(slots);
    }
    const std::size_t mask = m_folderSlots.size() - 1;
    std::size_t slot = static_cast<std::uint32_t>(hash) & mask;
    while (m_folderSlots[slot] != 0)
        slot = (slot + 1) & mask;
    m_folderSlots[slot] = id;
}

std::uint32_t ScanFileWriter::internFolder(std::string_view path)
{
    // Most folders asked for are recorded already.
    if (const std::uint32_t found = findFolder(path, pathHash(path)))
        return found;
    // The folders `path` passes through, from itself up to "/" or a top bare name: each a start of `path`.
    // A chain of any depth is taken in loops, never a call per level.
    std::vector<std::size_t> lengths{path.size()};
    for (std::string_view folder = path; folder != "/";) {
        const auto parts = indexPathParts(folder);
        if (!parts.parent)
            break;
        folder = *parts.parent;
        lengths.push_back(folder.size());
    }
    // Their hashes, in one pass over the path (the lengths fall from the path's own to the shortest).
    std::vector<std::uint64_t> hashes(lengths.size());
    {
        std::uint64_t hash = hashStart;
        std::size_t at = 0;
        for (std::size_t i = lengths.size(); i-- > 0;) {
            for (; at < lengths[i]; ++at)
                hash = hashStep(hash, path[at]);
            hashes[i] = hash;
        }
    }
    // The innermost of them already recorded, then the rest recorded from the top down, each with the one
    // above it as its parent.
    std::size_t missing = 0;
    std::uint32_t parent = 0;
    for (; missing < lengths.size(); ++missing) {
        if (const std::uint32_t found = findFolder(path.substr(0, lengths[missing]), hashes[missing])) {
            parent = found;
            break;
        }
    }
    for (std::size_t i = missing; i-- > 0;) {
        const std::string_view folder = path.substr(0, lengths[i]);
        const Folder& above = m_folders[parent];
        const std::string_view name = m_text->keep(folder.substr(above.prefixLength));
        const auto id = static_cast<std::uint32_t>(m_folders.size());
        const auto length = static_cast<std::uint32_t>(folder.size());
        m_folders.push_back({name.data(), static_cast<std::uint32_t>(name.size()), length,
                             folder == "/" ? length : length + 1, parent,
                             static_cast<std::uint32_t>(hashes[i])});
        addFolderSlot(id, hashes[i]);
        parent = id;
    }
    return parent;
}

const std::string& ScanFileWriter::prefixOf(std::uint32_t id) const
{
    struct Kept
    {
        std::uint64_t writer = 0;
        std::uint32_t folder = 0;
        std::string text;
    };
    thread_local Kept kept;
    if (kept.writer == m_serial && kept.folder == id)
        return kept.text;
    // Filled from the end: each folder's name right before the separator after it.
    const Folder& folder = m_folders[id];
    kept.text.resize(folder.prefixLength);
    if (folder.prefixLength > folder.pathLength)
        kept.text[folder.pathLength] = '/';
    for (std::uint32_t at = id; at != 0; at = m_folders[at].parent) {
        const Folder& inner = m_folders[at];
        std::memcpy(kept.text.data() + inner.pathLength - inner.nameLength, inner.name, inner.nameLength);
        if (const Folder& above = m_folders[inner.parent]; above.prefixLength > above.pathLength)
            kept.text[above.pathLength] = '/';
    }
    kept.writer = m_serial;
    kept.folder = id;
    return kept.text;
}

std::uint32_t ScanFileWriter::folderOf(std::string_view parent)
{
    // A walk gives the rows of one folder after another: most rows name the folder the one before did.
    if (m_hasLastFolder && parent == m_lastParent)
        return m_lastFolder;
    m_lastFolder = internFolder(parent);
    m_lastParent.assign(parent);
    m_hasLastFolder = true;
    return m_lastFolder;
}

void ScanFileWriter::add(std::string_view path, bool isDirectory, std::int64_t size, std::int64_t logicalSize,
                         std::optional<double> modified)
{
    rethrowFailure();
    if (m_rowsFinished)
        throw std::logic_error("a row after the last one");
    const IndexPathParts parts = indexPathParts(path);
    const std::uint32_t folder = parts.parent ? folderOf(*parts.parent) : 0;
    // The path starts with its folder's path: it must go on with the folder's separator and a single name.
    const Folder& holder = m_folders[folder];
    if (path.size() < holder.prefixLength ||
        (holder.prefixLength > holder.pathLength && path[holder.pathLength] != '/') ||
        path.substr(holder.prefixLength).find('/') != std::string_view::npos)
        throw std::invalid_argument("not a path in standard form");
    const std::string_view suffix = m_text->keep(path.substr(holder.prefixLength));
    m_rows.push_back({suffix.data(), static_cast<std::uint32_t>(suffix.size()), folder});

    const Column columns[] = {
        Column::textValue(path.data(), path.size()),
        parts.parent ? Column::textValue(parts.parent->data(), parts.parent->size()) : Column::null(),
        Column::textValue(parts.name.data(), parts.name.size()),
        Column::integerValue(isDirectory ? 1 : 0),
        Column::integerValue(size),
        Column::integerValue(logicalSize),
        modified ? Column::realValue(*modified) : Column::null(),
    };
    m_record.clear();
    dbpage::appendRecord(m_record, columns);
    guarded([&] { m_table.add(static_cast<std::int64_t>(m_rows.size()), m_record); });
}

namespace {

// One entry of a folder in key order: a row inside it (its name), a folder inside it as a position (its
// path, where that folder's rows fall in the order of the `parent` column), or as a block (everything below
// it, all starting with its path and a slash).
// Packed into 32 bits, two for the kind and thirty for the row or folder: a disk's worth of them is held at
// once.
struct Item
{
    enum Kind : std::uint32_t
    {
        folderPath = 0,
        row = 1,
        block = 2,
    };
    static constexpr std::uint32_t idBits = 30;
    static constexpr std::uint32_t idMask = (1u << idBits) - 1;
    static std::uint32_t make(std::size_t id, Kind kind)
    {
        return static_cast<std::uint32_t>(id) | (kind << idBits);
    }
    static std::uint32_t id(std::uint32_t item) { return item & idMask; }
    static Kind kind(std::uint32_t item) { return static_cast<Kind>(item >> idBits); }
};

// The first eight bytes of `text` (and the slash after it when `slash`) as one big-endian number. No name
// holds a zero byte, so a text that ends early sorts first, as in the bytewise order.
std::uint64_t headOf(std::string_view text, bool slash)
{
    std::uint64_t head = 0;
    std::size_t at = 0;
    for (; at < 8 && at < text.size(); ++at)
        head |= std::uint64_t{static_cast<unsigned char>(text[at])} << (56 - 8 * at);
    if (slash && at < 8)
        head |= std::uint64_t{'/'} << (56 - 8 * at);
    return head;
}

// Compares `a` (followed by a slash when `aSlash`) with `b` (likewise) byte by byte, as the index's binary
// order compares the texts they stand for.
int compareText(std::string_view a, bool aSlash, std::string_view b, bool bSlash)
{
    const std::size_t common = std::min(a.size(), b.size());
    if (const int order = common ? std::memcmp(a.data(), b.data(), common) : 0)
        return order;
    for (std::size_t at = common;; ++at) {
        const int left =
            at < a.size() ? static_cast<unsigned char>(a[at]) : (aSlash && at == a.size() ? '/' : -1);
        const int right =
            at < b.size() ? static_cast<unsigned char>(b[at]) : (bSlash && at == b.size() ? '/' : -1);
        if (left != right || left < 0)
            return left - right;
    }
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

// An index's `payload` callback from `columnsOf(i, columns)`, which names record i's text and integer.
template <typename ColumnsOf> auto indexRecords(const ColumnsOf& columnsOf)
{
    return [&columnsOf](std::size_t i, std::vector<std::uint8_t>& out) {
        Column columns[2];
        columnsOf(i, columns);
        out.clear();
        dbpage::appendRecord(out, columns);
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
    // Every folder's entries: its rows, and for each folder inside it the folder's path and its block.
    const std::size_t folders = m_folders.size();
    std::vector<std::uint32_t> start(folders + 1, 0);
    for (const Row& row : m_rows)
        ++start[row.folder + 1];
    for (std::size_t f = 1; f < folders; ++f)
        start[m_folders[f].parent + 1] += 2;
    for (std::size_t f = 0; f < folders; ++f)
        start[f + 1] += start[f];
    if (m_rows.size() > Item::idMask || folders > Item::idMask)
        throw std::length_error("too many rows for one scan file");
    std::vector<std::uint32_t> items(start.back());
    {
        std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
        for (std::size_t r = 0; r < m_rows.size(); ++r)
            items[next[m_rows[r].folder]++] = Item::make(r, Item::row);
        for (std::size_t f = 1; f < folders; ++f) {
            items[next[m_folders[f].parent]++] = Item::make(f, Item::folderPath);
            items[next[m_folders[f].parent]++] = Item::make(f, Item::block);
        }
    }
    // Within a folder, the key's order is the order of the entries' texts: a row's name, a folder's name
    // for its position, and the folder's name and a slash for its block ("/" itself is both at once, its
    // position first). A folder's block is one stretch of the key, as no name holds a slash. Rows of the
    // same path keep their rowid order.
    const auto textOf = [&](std::uint32_t item) -> std::pair<std::string_view, bool> {
        const std::uint32_t id = Item::id(item);
        if (Item::kind(item) == Item::row)
            return {{m_rows[id].suffix, m_rows[id].suffixLength}, false};
        const Folder& folder = m_folders[id];
        return {folder.nameText(),
                Item::kind(item) == Item::block && folder.prefixLength > folder.pathLength};
    };
    // Each folder's entries are sorted with the first eight bytes of their texts beside them, most
    // comparisons ending there.
    struct Keyed
    {
        std::uint64_t head;
        std::uint32_t item;
    };
    const auto before = [&](const Keyed& a, const Keyed& b) {
        if (a.head != b.head)
            return a.head < b.head;
        const auto [aText, aSlash] = textOf(a.item);
        const auto [bText, bSlash] = textOf(b.item);
        if (const int order = compareText(aText, aSlash, bText, bSlash))
            return order < 0;
        if (Item::kind(a.item) != Item::kind(b.item))
            return Item::kind(a.item) < Item::kind(b.item);
        return Item::id(a.item) < Item::id(b.item);
    };
    inSlices(
        folders, items.size(),
        [&](std::size_t first, std::size_t last) {
            std::vector<Keyed> keyed;
            for (std::size_t f = first; f < last; ++f) {
                if (start[f + 1] - start[f] < 2)
                    continue;
                keyed.clear();
                for (std::size_t i = start[f]; i < start[f + 1]; ++i) {
                    const auto [text, slash] = textOf(items[i]);
                    keyed.push_back({headOf(text, slash), items[i]});
                }
                std::sort(keyed.begin(), keyed.end(), before);
                for (std::size_t i = 0; i < keyed.size(); ++i)
                    items[start[f] + i] = keyed[i].item;
            }
        },
        [&](std::size_t f) { return std::size_t{start[f]}; });

    // The key's order and the folders' order by path, in one walk down the blocks.
    std::vector<std::uint32_t> keyOrder;
    keyOrder.reserve(m_rows.size());
    std::vector<std::uint32_t> folderOrder;
    folderOrder.reserve(folders);
    folderOrder.push_back(0); // bare names have no parent: NULL comes first
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack{{0, start[0]}};
    while (!stack.empty()) {
        auto& [folder, at] = stack.back();
        if (at == start[folder + 1]) {
            stack.pop_back();
            continue;
        }
        const std::uint32_t item = items[at++];
        const std::uint32_t id = Item::id(item);
        if (Item::kind(item) == Item::row) {
            // A path given twice: its rows lie side by side in their folder, the earlier rowid first.
            if (at - 1 > start[folder] && Item::kind(items[at - 2]) == Item::row) {
                const Row& earlier = m_rows[Item::id(items[at - 2])];
                const Row& row = m_rows[id];
                if (earlier.suffixLength == row.suffixLength &&
                    std::memcmp(earlier.suffix, row.suffix, row.suffixLength) == 0)
                    m_repeated.push_back(Item::id(items[at - 2]) + 1);
            }
            keyOrder.push_back(id);
        } else if (Item::kind(item) == Item::folderPath)
            folderOrder.push_back(id);
        else
            stack.emplace_back(id, start[id]);
    }
    std::vector<std::uint32_t>().swap(items);
    std::sort(m_repeated.begin(), m_repeated.end());

    // The index on `parent`: by the folder's path, then by rowid. Each folder's rows go where its place in
    // the folders' order puts them, in rowid order.
    std::vector<std::uint32_t> parentOrder(m_rows.size());
    {
        std::vector<std::uint32_t> place(folders, 0);
        for (const Row& row : m_rows)
            ++place[row.folder];
        std::uint32_t at = 0;
        for (const std::uint32_t f : folderOrder)
            at += std::exchange(place[f], at);
        for (std::size_t r = 0; r < m_rows.size(); ++r)
            parentOrder[place[m_rows[r].folder]++] = static_cast<std::uint32_t>(r);
    }

    const auto keyColumns = [&](std::size_t i, Column(&columns)[2]) {
        const std::uint32_t r = keyOrder[i];
        const Row& row = m_rows[r];
        const std::string& prefix = prefixOf(row.folder);
        columns[0] = Column::textValue(prefix.data(), prefix.size(), row.suffix, row.suffixLength);
        columns[1] = Column::integerValue(static_cast<std::int64_t>(r) + 1);
    };
    const auto parentColumns = [&](std::size_t i, Column(&columns)[2]) {
        const std::uint32_t r = parentOrder[i];
        const std::uint32_t folder = m_rows[r].folder;
        columns[0] = folder == 0 ? Column::null()
                                 : Column::textValue(prefixOf(folder).data(), m_folders[folder].pathLength);
        columns[1] = Column::integerValue(static_cast<std::int64_t>(r) + 1);
    };
    const auto keySize = [&](std::size_t i) {
        const Row& row = m_rows[keyOrder[i]];
        return dbpage::indexEntrySize(false, m_folders[row.folder].prefixLength + row.suffixLength,
                                      static_cast<std::int64_t>(keyOrder[i]) + 1);
    };
    const auto parentSize = [&](std::size_t i) {
        const std::uint32_t folder = m_rows[parentOrder[i]].folder;
        return dbpage::indexEntrySize(folder == 0, m_folders[folder].pathLength,
                                      static_cast<std::int64_t>(parentOrder[i]) + 1);
    };
    // Both indexes at once, each into the pages planned for it: writing them is mostly the kernel taking
    // fresh pages in, which goes faster on more threads.
    // A future from std::async waits for its thread when it goes, and hands on what the thread threw.
    auto parentPlanned =
        std::async(std::launch::async, [&] { return dbpage::planIndex(m_rows.size(), parentSize); });
    const dbpage::IndexPlan keyPlan = dbpage::planIndex(m_rows.size(), keySize);
    const dbpage::IndexPlan parentPlan = parentPlanned.get();
    const std::uint32_t keyFirst = m_sink.upcoming();
    const std::uint32_t parentFirst = dbpage::PageSink::advance(keyFirst, keyPlan.pages);
    m_sink.flush();
    auto parentWritten = std::async(std::launch::async, [&] {
        return dbpage::writeIndex(parentPlan, m_fd, parentFirst, indexRecords(parentColumns),
                                  workerThreads());
    });
    m_keyRoot = dbpage::writeIndex(keyPlan, m_fd, keyFirst, indexRecords(keyColumns), workerThreads());
    m_parentRoot = parentWritten.get();
    m_sink.continueAt(dbpage::PageSink::advance(parentFirst, parentPlan.pages));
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
        const std::uint32_t metaKeyRoot = dbpage::buildIndex(
            m_sink, m_fd, meta.size(),
            [&](std::size_t i) {
                return dbpage::indexEntrySize(false, meta[keyOrder[i]].first.size(),
                                              static_cast<std::int64_t>(keyOrder[i]) + 1);
            },
            indexRecords(keyColumns));

        std::vector<std::vector<std::uint8_t>> schemaRecords;
        for (const SchemaRow& row : m_schema.rows) {
            std::uint32_t root = 0;
            switch (row.tree) {
            case SchemaRow::Tree::nodes:
                root = m_tableRoot;
                break;
            case SchemaRow::Tree::nodesKey:
                root = m_keyRoot;
                break;
            case SchemaRow::Tree::nodesParent:
                root = m_parentRoot;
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
        const auto first =
            dbpage::firstPage(schemaRecords, m_sink.pageCount(), m_schema.cookie, m_schema.libraryVersion);
        m_sink.finish(first.data());
    });
    return m_repeated;
}

} // namespace brimvale
