#include "scan/SavedTreeReader.h"

#include "base/BrimvaleError.h"
#include "scan/DatabasePageReader.h"
#include "scan/TreeArena.h"

#include <QLocale>
#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sqlite3.h>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace brimvale {
namespace {

// The columns every row comes with, in this order.
constexpr std::string_view columns = "path,parent,name,directory,size,logical,modified";
enum Column : int
{
    pathColumn,
    parentColumn,
    nameColumn,
    directoryColumn,
    sizeColumn,
    logicalColumn,
    modifiedColumn,
};

std::string_view lastComponent(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// The name a node shows where it differs from its path's last component: "Computer" for "/", else the
/// stored name when it is another text; null otherwise.
QString displayName(std::string_view path, std::string_view stored)
{
    if (path == "/")
        return QStringLiteral("Computer");
    if (stored != lastComponent(path))
        return QString::fromUtf8(stored.data(), static_cast<qsizetype>(stored.size()));
    return {};
}

/// The separator between a folder's path and a name in it: none after a path that ends in one ("/").
std::string_view separatorAfter(std::string_view folder)
{
    return folder.ends_with('/') ? std::string_view() : std::string_view("/");
}

/// A copy of `text`, followed by one of `more`, that lives as long as `arena`; a view of the first.
std::string_view keep(TreeArena& arena, std::string_view text, std::string_view more = {})
{
    auto* kept = static_cast<char*>(arena.allocate(std::max<std::size_t>(text.size() + more.size(), 1), 1));
    if (!text.empty())
        std::memcpy(kept, text.data(), text.size());
    if (!more.empty())
        std::memcpy(kept + text.size(), more.data(), more.size());
    return {kept, text.size()};
}

/// A folder path as rows name it, as a folder row's path or as a file row's parent: its folder node (the
/// latest row's) and what it holds in files, all of them and those loaded as nodes.
struct Folder
{
    std::string_view path;       // a copy in the read's working arena
    std::uint32_t hash = 0;      // the low bits of the path's hash
    std::uint32_t nodeEntry = 0; // where `node` stands in Rows::folders
    FileNode* node = nullptr;
    std::int64_t folderRows = 0; // folder rows whose parent column names this path
    std::int64_t count = 0;
    std::int64_t size = 0;
    std::int64_t loadedCount = 0;
    std::int64_t loadedSize = 0;
};

/// The folders by path: an open-addressing table of indexes into a vector, which costs far less memory and
/// allocation than a node-based map of strings, and whose indexes stay valid as it grows.
class FolderTable
{
public:
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

    explicit FolderTable(TreeArena& arena) : entries(&arena), m_arena(arena), m_slots(&arena) {}

    std::uint32_t find(std::string_view path) const
    {
        if (m_slots.empty())
            return none;
        const std::size_t hash = std::hash<std::string_view>{}(path);
        for (std::size_t slot = hash & m_mask;; slot = (slot + 1) & m_mask) {
            const std::uint32_t index = m_slots[slot];
            if (index == none)
                return none;
            if (entries[index].hash == static_cast<std::uint32_t>(hash) && entries[index].path == path)
                return index;
        }
    }

    /// The folder of `path`, added (with a copy of the text) when it is new.
    std::uint32_t findOrAdd(std::string_view path)
    {
        return findOrAdd(path, std::hash<std::string_view>{}(path), true);
    }

    /// The folder of `other`'s entry, added (with `other`'s text, which must outlive this table) when it is
    /// new.
    std::uint32_t findOrAdd(const Folder& other) { return findOrAdd(other.path, other.hash, false); }

    std::pmr::vector<Folder> entries;

private:
    // Only the low 32 bits of `hash` choose a slot (the table never has more slots), so a hash kept in an
    // entry finds the same slot as the whole one.
    std::uint32_t findOrAdd(std::string_view path, std::size_t hash, bool copy)
    {
        if ((entries.size() + 1) * 2 > m_slots.size())
            grow();
        std::size_t slot = hash & m_mask;
        for (;; slot = (slot + 1) & m_mask) {
            const std::uint32_t index = m_slots[slot];
            if (index == none)
                break;
            if (entries[index].hash == static_cast<std::uint32_t>(hash) && entries[index].path == path)
                return index;
        }
        const auto index = static_cast<std::uint32_t>(entries.size());
        m_slots[slot] = index;
        entries.push_back(Folder{copy ? keep(m_arena, path) : path, static_cast<std::uint32_t>(hash)});
        return index;
    }

    void grow()
    {
        const std::size_t size = m_slots.empty() ? 1024 : m_slots.size() * 2;
        m_slots.assign(size, none);
        m_mask = size - 1;
        for (std::uint32_t index = 0; index < entries.size(); ++index) {
            std::size_t slot = entries[index].hash & m_mask;
            while (m_slots[slot] != none)
                slot = (slot + 1) & m_mask;
            m_slots[slot] = index;
        }
    }

    TreeArena& m_arena;
    std::pmr::vector<std::uint32_t> m_slots;
    std::size_t m_mask = 0;
};

/// A file row that may make the limit, in the heap; what it takes to build its node is in a `FileRow`.
struct Candidate
{
    std::int64_t size = 0;
    std::int64_t sequence = 0; // the row's place in the order the rows come
    std::uint32_t row = 0;     // its FileRow
    std::uint32_t part = 0;    // the part of the read whose FileRows hold it (see Rows::absorb)

    /// True when `a` makes the limit before `b` does: larger, or as large and earlier.
    static bool better(const Candidate& a, const Candidate& b)
    {
        return a.size != b.size ? a.size > b.size : a.sequence < b.sequence;
    }
};

/// What a file node is built from. Most files' paths are their folder's path and their name: the text is
/// then the name alone, and the path is joined again only for the files that make the limit.
struct FileRow
{
    const char* text = nullptr; // the path, then the name, in the arena; the name alone when `joined`
    std::uint32_t pathLength = 0;
    std::uint32_t nameLength = 0;
    std::uint32_t folder = 0; // the folder its parent column names
    bool joined = false;
    bool dated = false;
    std::int64_t logicalSize = 0;
    std::int64_t modifiedMSecs = 0;
};

/// A folder node with the folder its parent column names.
struct FolderRow
{
    std::int64_t sequence = 0;
    FileNodePtr node; // null once a later row with the same path replaced it
    std::uint32_t folder = 0;
    std::uint32_t parent = 0;
};

/// The rows of a read as they come: the folders as nodes, the files counted per folder, and the `limit`
/// largest files (a heap with the one that would drop out first on top).
class Rows
{
public:
    /// `rowBound`: no more rows than this can come. Nodes are built in `nodes`, everything else in `scratch`.
    /// `firstSequence`: the place of the first row in the order of the whole read.
    Rows(std::int64_t limit, std::int64_t rowBound, TreeArena& nodes, TreeArena& scratch,
         std::int64_t firstSequence = 0)
        : table(scratch), folders(&scratch), candidates(&scratch), fileRows(&scratch), m_limit(limit),
          m_nodes(nodes), m_scratch(scratch), m_sequence(firstSequence), m_fileRowsOfParts{&fileRows}
    {
        // Room for as many rows as can come: a vector that doubles touches twice the memory it ends with, and
        // fresh memory is what a load pays for most. Room that is never used is never touched.
        const auto rows = static_cast<std::size_t>(std::clamp<std::int64_t>(rowBound, 0, 1 << 20));
        const auto room = std::min(rows, static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
        candidates.reserve(room);
        fileRows.reserve(room);
        // Folders are a tenth of the rows or fewer in most trees; where there are more, the vectors grow.
        table.entries.reserve(rows / 8 + 16);
        folders.reserve(rows / 8 + 16);
    }

    /// Adds a row, which reads as a statement's does (`columnText`, `columnInt64`, ...).
    template <typename Row> void add(const Row& row)
    {
        const std::int64_t sequence = m_sequence++;
        const std::int64_t size = row.columnInt64(sizeColumn);
        const auto parent = row.columnText(parentColumn);
        if (row.columnInt64(directoryColumn) == 1) {
            addFolder(row, sequence, size, parent);
            return;
        }
        const std::uint32_t folder = countFile(parent, size);
        if (m_limit == 0)
            return;
        const Candidate candidate{size, sequence, 0};
        const auto worseOnTop = [](const Candidate& a, const Candidate& b) {
            return Candidate::better(a, b);
        };
        std::uint32_t slot = 0;
        if (static_cast<std::int64_t>(candidates.size()) < m_limit) {
            slot = static_cast<std::uint32_t>(fileRows.size());
            fileRows.emplace_back();
            candidates.push_back(candidate);
        } else if (Candidate::better(candidate, candidates.front())) {
            // The file that drops out leaves its slot to this one.
            std::pop_heap(candidates.begin(), candidates.end(), worseOnTop);
            slot = candidates.back().row;
            candidates.back() = candidate;
        } else {
            return;
        }
        candidates.back().row = slot;
        std::push_heap(candidates.begin(), candidates.end(), worseOnTop);
        keepFileRow(fileRows[slot], row, parent, folder);
    }

    /// Takes in the rows of `later`, which came after every row of this one (its sequences are larger), as
    /// if they had been added here: its folders join this table, its folder rows follow these (a later row
    /// with the same path replacing an earlier one), and the candidates of both are cut to the limit.
    /// `later` keeps its texts and its file rows, so it must outlive this; nothing more is added afterwards.
    void absorb(Rows& later)
    {
        std::pmr::vector<std::uint32_t> folderOf(later.table.entries.size(), &m_scratch);
        for (std::size_t index = 0; index < folderOf.size(); ++index) {
            const Folder& theirs = later.table.entries[index];
            folderOf[index] = table.findOrAdd(theirs);
            Folder& ours = table.entries[folderOf[index]];
            ours.folderRows += theirs.folderRows;
            ours.count += theirs.count;
            ours.size += theirs.size;
        }
        folders.reserve(folders.size() + later.folders.size());
        for (FolderRow& row : later.folders) {
            if (!row.node)
                continue;
            row.folder = folderOf[row.folder];
            row.parent = folderOf[row.parent];
            Folder& folder = table.entries[row.folder];
            if (folder.node)
                folders[folder.nodeEntry].node.reset();
            folder.node = row.node.get();
            folder.nodeEntry = static_cast<std::uint32_t>(folders.size());
            folders.push_back(std::move(row));
        }
        const auto part = static_cast<std::uint32_t>(m_fileRowsOfParts.size());
        m_fileRowsOfParts.push_back(&later.fileRows);
        candidates.reserve(candidates.size() + later.candidates.size());
        for (Candidate candidate : later.candidates) {
            FileRow& row = later.fileRows[candidate.row];
            row.folder = folderOf[row.folder];
            candidate.part = part;
            candidates.push_back(candidate);
        }
        // The best `limit` of the two sets are the best of all the rows: each set holds the best of its rows.
        if (static_cast<std::int64_t>(candidates.size()) > m_limit) {
            const auto kept = candidates.begin() + static_cast<std::ptrdiff_t>(m_limit);
            std::nth_element(candidates.begin(), kept, candidates.end(), Candidate::better);
            candidates.erase(kept, candidates.end());
        }
    }

    /// The file row of a candidate, whichever part it came from.
    const FileRow& fileRow(const Candidate& candidate) const
    {
        return (*m_fileRowsOfParts[candidate.part])[candidate.row];
    }

    FolderTable table;
    std::pmr::vector<FolderRow> folders; // in the order the rows came
    std::pmr::vector<Candidate> candidates;
    std::pmr::vector<FileRow> fileRows;

private:
    template <typename Row>
    void addFolder(const Row& row, std::int64_t sequence, std::int64_t size, std::string_view parent)
    {
        const auto path = row.columnText(pathColumn);
        auto node = FileNode::makeDirectory(std::string(path), displayName(path, row.columnText(nameColumn)),
                                            &m_nodes);
        node->setSize(size);
        node->setLogicalSize(row.columnInt64(logicalColumn));
        const std::uint32_t index = table.findOrAdd(path);
        const std::uint32_t parentIndex = parent == path ? index : table.findOrAdd(parent);
        ++table.entries[parentIndex].folderRows;
        Folder& folder = table.entries[index];
        // A later row with the same path stands in place of an earlier one.
        if (folder.node)
            folders[folder.nodeEntry].node.reset();
        folder.node = node.get();
        folder.nodeEntry = static_cast<std::uint32_t>(folders.size());
        folders.push_back(FolderRow{sequence, std::move(node), index, parentIndex});
    }

    std::uint32_t countFile(std::string_view parent, std::int64_t size)
    {
        // Rows of one folder mostly come one after the other: the last folder is tried first.
        if (m_lastFolder == FolderTable::none || parent != table.entries[m_lastFolder].path)
            m_lastFolder = table.findOrAdd(parent);
        Folder& folder = table.entries[m_lastFolder];
        ++folder.count;
        folder.size += size;
        return m_lastFolder;
    }

    template <typename Row>
    void keepFileRow(FileRow& kept, const Row& row, std::string_view parent, std::uint32_t folder)
    {
        const auto path = row.columnText(pathColumn);
        const auto name = row.columnText(nameColumn);
        const auto separator = separatorAfter(parent);
        kept.joined = path.size() == parent.size() + separator.size() + name.size() &&
                      path.starts_with(parent) && path.substr(parent.size()).starts_with(separator) &&
                      path.ends_with(name);
        if (kept.joined) {
            kept.text = keep(m_scratch, name).data();
            kept.pathLength = 0;
        } else {
            kept.text = keep(m_scratch, path, name).data();
            kept.pathLength = static_cast<std::uint32_t>(path.size());
        }
        kept.nameLength = static_cast<std::uint32_t>(name.size());
        kept.folder = folder;
        kept.logicalSize = row.columnInt64(logicalColumn);
        kept.dated = !row.columnIsNull(modifiedColumn);
        kept.modifiedMSecs = kept.dated ? millisecondsFromStoredSeconds(row.columnDouble(modifiedColumn)) : 0;
    }

    std::int64_t m_limit;
    TreeArena& m_nodes;
    TreeArena& m_scratch;
    std::int64_t m_sequence = 0;
    std::uint32_t m_lastFolder = FolderTable::none;
    std::vector<const std::pmr::vector<FileRow>*> m_fileRowsOfParts; // this one's first, then each absorbed
};

/// The path of a file row, as text of its own.
std::string pathOf(const FileRow& row, const Folder& folder)
{
    std::string path;
    if (row.joined) {
        const std::string_view name(row.text, row.nameLength);
        const auto separator = separatorAfter(folder.path);
        path.reserve(folder.path.size() + separator.size() + name.size());
        path.append(folder.path).append(separator).append(name);
    } else {
        path.assign(row.text, row.pathLength);
    }
    return path;
}

FileNodePtr makeFileNode(const FileRow& row, std::int64_t size, const Folder& folder, TreeArena& arena)
{
    std::string path = pathOf(row, folder);
    const std::string_view name(row.joined ? row.text : row.text + row.pathLength, row.nameLength);
    QString shown = displayName(path, name);
    auto node =
        FileNode::makeFile(std::move(path), size, row.logicalSize,
                           row.dated ? std::optional<std::int64_t>(row.modifiedMSecs) : std::nullopt, &arena);
    if (!shown.isNull())
        node->setName(std::move(shown));
    return node;
}

/// A piece of work done in `shares` shares at once; each call does share `share` and builds its nodes in
/// `arena`, which no other share uses meanwhile.
using ShareWork = std::function<void(int share, int shares, TreeArena& arena)>;
/// Runs every share of a piece of work and returns once all are done, passing the first failure on.
using RunShares = std::function<void(const ShareWork&)>;

/// The tree of the rows read: the node of `query.top` with every loaded node below it; the nodes built here
/// go to the arenas `runShares` hands out (the root file, when the top is a file, to `nodeArena`).
FileNodePtr buildTree(Rows& rows, const SavedTreeQuery& query, TreeArena& nodeArena,
                      const RunShares& runShares)
{
    // The files that make the limit, in the order their rows came (the order children of equal size keep).
    auto& winners = rows.candidates;
    std::sort(winners.begin(), winners.end(),
              [](const Candidate& a, const Candidate& b) { return a.sequence < b.sequence; });
    auto& folderTable = rows.table.entries;

    FileNodePtr rootNode;
    std::size_t rootFile = winners.size();
    if (const auto top = rows.table.find(query.top); top != FolderTable::none && folderTable[top].node) {
        rootNode = folderTable[top].node->shared_from_this();
    } else {
        for (std::size_t i = 0; i < winners.size(); ++i) {
            const FileRow& row = rows.fileRow(winners[i]);
            if (pathOf(row, folderTable[row.folder]) == query.top) {
                rootNode = makeFileNode(row, winners[i].size, folderTable[row.folder], nodeArena);
                rootFile = i;
                break;
            }
        }
    }
    if (!rootNode)
        return nullptr;

    // Each share completes its own folders (every so-many-th of the table): it links their children in the
    // order the rows came, builds their file nodes and the node for the rest of their files, and sorts them.
    // Folders are independent of each other, and building nodes is mostly touching fresh memory.
    runShares([&](int share, int shares, TreeArena& arena) {
        const auto mine = [&](std::uint32_t folder) {
            return folder % static_cast<std::uint32_t>(shares) == static_cast<std::uint32_t>(share);
        };
        // What each folder gets, so that its children are allocated once: its folder rows, its files that
        // made the limit and one node for the rest.
        for (const Candidate& winner : winners) {
            if (const std::uint32_t folder = rows.fileRow(winner).folder; mine(folder)) {
                ++folderTable[folder].loadedCount;
                folderTable[folder].loadedSize += winner.size;
            }
        }
        for (std::size_t index = static_cast<std::size_t>(share); index < folderTable.size();
             index += static_cast<std::size_t>(shares)) {
            const Folder& counted = folderTable[index];
            if (counted.node)
                counted.node->reserveChildren(
                    static_cast<std::size_t>(counted.folderRows + counted.loadedCount +
                                             (counted.count > counted.loadedCount ? 1 : 0)));
        }
        // A node whose parent was not loaded stays out of the tree (and a file's is not built at all).
        auto folder = rows.folders.begin();
        std::size_t file = 0;
        while (folder != rows.folders.end() || file < winners.size()) {
            if (file == winners.size() ||
                (folder != rows.folders.end() && folder->sequence < winners[file].sequence)) {
                FolderRow& row = *folder++;
                if (!mine(row.parent) || !row.node || row.node == rootNode || row.parent == row.folder)
                    continue;
                if (FileNode* parent = folderTable[row.parent].node)
                    parent->appendChild(std::move(row.node));
            } else {
                const Candidate& winner = winners[file];
                const FileRow& row = rows.fileRow(winner);
                const Folder& counted = folderTable[row.folder];
                if (mine(row.folder) && counted.node && file != rootFile)
                    counted.node->appendChild(makeFileNode(row, winner.size, counted, arena));
                ++file;
            }
        }
        // The files of each folder that did not make the limit become one node. Aggregates of as many files
        // share one name text.
        const QLocale locale;
        std::unordered_map<std::int64_t, QString> names;
        for (std::size_t index = static_cast<std::size_t>(share); index < folderTable.size();
             index += static_cast<std::size_t>(shares)) {
            const Folder& counted = folderTable[index];
            if (!counted.node)
                continue;
            if (const std::int64_t remaining = counted.count - counted.loadedCount; remaining >= 1) {
                QString& name = names[remaining];
                if (name.isNull())
                    name = QStringLiteral("Other indexed files (") +
                           locale.toString(static_cast<qlonglong>(remaining)) + QLatin1Char(')');
                counted.node->appendChild(FileNode::makeAggregate(
                    counted.node->path(), name, counted.size - counted.loadedSize, remaining, &arena));
            }
            counted.node->sortOwnChildrenBySize();
        }
    });
    return rootNode;
}

/// A stretch of the table's rows, read on a thread of its own (and, through the library, a connection of its
/// own), into rows that the whole read takes in afterwards.
struct Part
{
    Part(std::int64_t limit, std::int64_t rowBound, std::int64_t firstSequence)
        : nodes(TreeArena::create()), scratch(TreeArena::create()),
          rows(limit, rowBound, *nodes, *scratch, firstSequence)
    {}

    TreeArena::Use nodes;
    TreeArena::Use scratch;
    Rows rows;
    bool complete = false;  // every row of the stretch was read, from the same file in the same state
    dbpage::LeafRows found; // for a read of the pages: the stretch's rows and rowids
};

/// The helper threads of a read cut into stretches: each reads its stretch first, then takes a share of the
/// building (`run`), if there is any, until the crew goes.
///
/// Threading: made, waited for and run from one thread, the read's. Going while an exception unwinds (the
/// read's own stretch failed) abandons the helpers' stretches: their `abandoned` token is stopped.
class Crew
{
public:
    /// Starts up to `helpers` threads (fewer when the system has no more to give); helper h (from 1) runs
    /// `read(h, abandoned)` first, which must not throw.
    Crew(int helpers, std::function<void(int helper, const std::stop_token& abandoned)> read)
        : m_read(std::move(read)), m_reading(helpers), m_unwinding(std::uncaught_exceptions())
    {
        m_threads.reserve(static_cast<std::size_t>(helpers));
        for (int helper = 1; helper <= helpers; ++helper) {
            try {
                m_threads.emplace_back([this, helper] { work(helper); });
            } catch (const std::system_error&) {
                const std::lock_guard lock(m_mutex);
                m_reading -= helpers - helper + 1;
                break;
            }
        }
    }

    ~Crew() { finish(std::uncaught_exceptions() > m_unwinding); }

    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    /// Tells the helpers that their stretches will not be used: their `abandoned` token is stopped.
    void abandon() { m_abandon.request_stop(); }

    /// Waits until every helper has read its stretch (or given up on it).
    void waitForReads()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_reading == 0; });
    }

    /// Runs `share` in as many shares as `arenas` has: share 0 here in `arenas[0]`, share h on helper h in
    /// `arenas[h]`. Only after `waitForReads`, once, and with no more shares than helpers started plus one
    /// (a helper that did not start leaves its stretch unread, so the read never gets here).
    void run(const ShareWork& share, const std::vector<TreeArena*>& arenas)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_share = &share;
            m_arenas = arenas;
            m_working = static_cast<int>(arenas.size()) - 1;
        }
        m_changed.notify_all();
        std::exception_ptr failure;
        try {
            share(0, static_cast<int>(arenas.size()), *arenas[0]);
        } catch (...) {
            failure = std::current_exception();
        }
        // The helpers work on what `share` refers to: they are done before anything goes.
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_working == 0; });
        if (!failure)
            failure = m_failure;
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    void work(int helper)
    {
        m_read(helper, m_abandon.get_token());
        std::unique_lock lock(m_mutex);
        --m_reading;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_share || m_over; });
        if (!m_share || helper >= static_cast<int>(m_arenas.size()))
            return;
        const ShareWork& share = *m_share;
        TreeArena& arena = *m_arenas[static_cast<std::size_t>(helper)];
        const int shares = static_cast<int>(m_arenas.size());
        lock.unlock();
        std::exception_ptr failure;
        try {
            share(helper, shares, arena);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !m_failure)
            m_failure = failure;
        --m_working;
        m_changed.notify_all();
    }

    void finish(bool abandon)
    {
        if (abandon)
            m_abandon.request_stop();
        {
            const std::lock_guard lock(m_mutex);
            m_over = true;
        }
        m_changed.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    std::function<void(int, const std::stop_token&)> m_read;
    std::stop_source m_abandon;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_reading;                      // helpers still reading
    const ShareWork* m_share = nullptr; // the building, once there is some
    std::vector<TreeArena*> m_arenas;   // one per share
    int m_working = 0;                  // helpers still building
    std::exception_ptr m_failure;       // a helper's first failure in building
    bool m_over = false;
    int m_unwinding;
    std::vector<std::thread> m_threads; // last: the threads start once everything else is there
};

/// How many stretches a read of the whole table in rowid order is cut into: one per `rowsPerPart` rows, as
/// many as there are processors, at most a few. A small index is read in one go: a thread (and, through the
/// library, a second connection) cost more than its rows.
int partsFor(std::int64_t rowBound, std::int64_t rowsPerPart = 50'000)
{
    const auto cores = static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()));
    return static_cast<int>(
        std::clamp<std::int64_t>(rowBound / rowsPerPart, 1, std::min<std::int64_t>(cores, 4)));
}

/// True when a second connection opened now sees the rows exactly as `database`, which holds a read
/// transaction, does: with a rollback journal no other connection can commit while that transaction lasts;
/// with a write-ahead log one can.
bool otherConnectionsSeeTheSameRows(ScanIndexDatabase& database)
{
    std::string mode;
    database.query("PRAGMA journal_mode",
                   [&](const ScanIndexDatabase::Statement& row) { mode = row.columnText(0); });
    return mode != "wal";
}

/// Takes the stretches of `others` (all read in full) into `rows`, in order, and builds the tree, the
/// helpers of `crew` taking their shares.
FileNodePtr buildFromParts(Rows& rows, std::vector<std::unique_ptr<Part>>& others, Crew& crew,
                           const SavedTreeQuery& query, TreeArena& nodes)
{
    std::vector<TreeArena*> arenas{&nodes};
    std::size_t candidates = rows.candidates.size();
    for (const auto& part : others)
        candidates += part->rows.candidates.size();
    // Room for every candidate at once: growing by each part's would touch all of them again.
    rows.candidates.reserve(candidates);
    for (const auto& part : others) {
        rows.absorb(part->rows);
        arenas.push_back(part->nodes.get());
    }
    return buildTree(rows, query, nodes, [&](const ShareWork& share) { crew.run(share, arenas); });
}

// The table's definition as the library keeps it in its schema: the only one whose records a read of the
// pages knows how to take.
constexpr std::string_view nodesTable = "CREATE TABLE nodes(path TEXT PRIMARY KEY,parent TEXT,name TEXT,"
                                        "directory INTEGER,size INTEGER,logical INTEGER,modified REAL)";
constexpr std::size_t columnCount = 7;
// A stretch of the pages costs a thread but no connection: smaller stretches pay than through the library.
constexpr std::int64_t rowsPerPagePart = 40'000;

/// A row of the table as its record holds it, read as the library reads a statement's columns.
class PageRow
{
public:
    explicit PageRow(std::span<const dbpage::StoredValue> values) : m_values(values) {}

    /// True when each column holds a type for which the library's reading is the plain value: the path
    /// text; parent and name text or NULL; the flag and sizes integers or NULL; the date a number or NULL,
    /// not NaN (which the library reads as NULL). Any other row is left to the library.
    bool usable() const
    {
        using Kind = dbpage::StoredValue::Kind;
        const auto holds = [&](int column, std::initializer_list<Kind> kinds) {
            return std::find(kinds.begin(), kinds.end(), m_values[static_cast<std::size_t>(column)].kind) !=
                   kinds.end();
        };
        const dbpage::StoredValue& modified = m_values[modifiedColumn];
        return holds(pathColumn, {Kind::text}) && holds(parentColumn, {Kind::text, Kind::null}) &&
               holds(nameColumn, {Kind::text, Kind::null}) &&
               holds(directoryColumn, {Kind::integer, Kind::null}) &&
               holds(sizeColumn, {Kind::integer, Kind::null}) &&
               holds(logicalColumn, {Kind::integer, Kind::null}) &&
               holds(modifiedColumn, {Kind::integer, Kind::real, Kind::null}) &&
               !(modified.kind == Kind::real && std::isnan(modified.real));
    }

    std::string_view columnText(int column) const { return value(column).bytes; }
    std::int64_t columnInt64(int column) const { return value(column).integer; }
    double columnDouble(int column) const
    {
        const dbpage::StoredValue& stored = value(column);
        return stored.kind == dbpage::StoredValue::Kind::real ? stored.real
                                                              : static_cast<double>(stored.integer);
    }
    bool columnIsNull(int column) const { return value(column).kind == dbpage::StoredValue::Kind::null; }

private:
    const dbpage::StoredValue& value(int column) const { return m_values[static_cast<std::size_t>(column)]; }

    std::span<const dbpage::StoredValue> m_values;
};

/// The tree of `query` read from the table's pages (see readSavedTreeFromPages); `rowBound` is the table's
/// largest rowid as the library reads it.
std::optional<FileNodePtr> readFromPages(ScanIndexDatabase& database, const SavedTreeQuery& query,
                                         std::int64_t limit, const std::stop_token& stop,
                                         std::int64_t rowBound)
{
    if (!query.inRowidOrder || !query.pathRange || !otherConnectionsSeeTheSameRows(database))
        return std::nullopt;
    std::int64_t root = 0;
    int tables = 0;
    bool known = false;
    database.query("SELECT rootpage,sql FROM sqlite_schema WHERE type='table' AND name='nodes'",
                   [&](const ScanIndexDatabase::Statement& row) {
                       root = row.columnInt64(0);
                       known = row.columnText(1) == nodesTable;
                       ++tables;
                   });
    std::int64_t pageCount = 0;
    database.query("PRAGMA page_count",
                   [&](const ScanIndexDatabase::Statement& row) { pageCount = row.columnInt64(0); });
    if (tables != 1 || !known || root < 2 || root > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;

    // The pages are read through the library's own open file, within the read transaction the caller holds:
    // its locks keep writers out meanwhile. (A descriptor of our own would drop those locks when closed.)
    // The unix file layer reads with pread, which any number of threads may do at once; it keeps nothing
    // between reads but the last error, and a short read cannot happen within the size checked here.
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(database.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods || !file->pMethods->xRead || !file->pMethods->xFileSize)
        return std::nullopt;
    char* layer = nullptr;
    if (sqlite3_file_control(database.handle(), "main", SQLITE_FCNTL_VFSNAME, &layer) != SQLITE_OK)
        layer = nullptr;
    const bool unixLayer = layer && std::strcmp(layer, "unix") == 0;
    sqlite3_free(layer);
    sqlite3_int64 fileSize = 0;
    if (!unixLayer || file->pMethods->xFileSize(file, &fileSize) != SQLITE_OK)
        return std::nullopt;
    const dbpage::ReadAt read = [file](void* buffer, std::size_t bytes, std::int64_t offset) {
        return bytes <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
               file->pMethods->xRead(file, buffer, static_cast<int>(bytes), offset) == SQLITE_OK;
    };
    std::array<std::uint8_t, 100> header{};
    if (!read(header.data(), header.size(), 0))
        return std::nullopt;
    auto shape = dbpage::fileShapeOf(header, pageCount, fileSize);
    if (!shape)
        return std::nullopt;
    shape->longestPayload =
        static_cast<std::uint32_t>(std::clamp(sqlite3_limit(database.handle(), SQLITE_LIMIT_LENGTH, -1), 0,
                                              static_cast<int>(shape->longestPayload)));
    const auto leaves = dbpage::tableLeaves(read, *shape, static_cast<std::uint32_t>(root));
    if (!leaves)
        return std::nullopt;

    // The leaves are cut into runs of about as many leaves, each decoded on a thread of its own; the rows are
    // then taken in, in order, as if read in one go.
    const auto parts = static_cast<int>(std::clamp<std::int64_t>(
        partsFor(rowBound, rowsPerPagePart), 1, std::max<std::int64_t>(1, std::ssize(*leaves))));
    const auto runOf = [&](int part) {
        const std::size_t first =
            leaves->size() * static_cast<std::size_t>(part) / static_cast<std::size_t>(parts);
        const std::size_t end =
            leaves->size() * static_cast<std::size_t>(part + 1) / static_cast<std::size_t>(parts);
        return std::span<const std::uint32_t>(*leaves).subspan(first, end - first);
    };
    const SavedTreeQuery::PathRange& range = *query.pathRange;
    const auto readRun = [&](int part, Rows& into, const std::stop_token& abandoned) {
        return dbpage::readTableRows(read, *shape, runOf(part), columnCount,
                                     [&](std::int64_t, std::span<const dbpage::StoredValue> values) {
                                         if (stop.stop_requested() || abandoned.stop_requested())
                                             throw CancellationError();
                                         const PageRow row(values);
                                         if (!row.usable())
                                             return false;
                                         // The condition's test: text in byte order, as the library's
                                         // binary collation compares it.
                                         const auto path = row.columnText(pathColumn);
                                         if (path == range.path || (path >= range.from && path < range.below))
                                             into.add(row);
                                         return true;
                                     });
    };
    // The rowids must ascend across the runs too, up to the largest the library finds.
    const auto consistent = [&](const std::vector<const dbpage::LeafRows*>& runs) {
        std::optional<std::int64_t> last;
        for (const dbpage::LeafRows* run : runs) {
            if (run->rows == 0)
                continue;
            if (last && run->firstRowid <= *last)
                return false;
            last = run->lastRowid;
        }
        return last ? *last == rowBound : rowBound == 0;
    };

    const TreeArena::Use nodes(TreeArena::create());
    const TreeArena::Use scratch(TreeArena::create());
    // The first stretch's rows take in every other's: they get room for all of them, so that nothing they
    // hold is copied as they grow. (A helper's rows get room for their stretch only: room set aside for more
    // costs them more than it saves.)
    Rows rows(limit, rowBound, *nodes, *scratch);
    if (parts == 1) {
        const auto found = readRun(0, rows, {});
        if (!found || !consistent({&*found}))
            return std::nullopt;
        return buildTree(rows, query, *nodes, [&](const ShareWork& share) { share(0, 1, *nodes); });
    }
    std::vector<std::unique_ptr<Part>> others;
    for (int part = 1; part < parts; ++part)
        others.push_back(std::make_unique<Part>(limit, rowBound / parts + 1, std::int64_t{part} << 40));
    Crew crew(parts - 1, [&](int helper, const std::stop_token& abandoned) {
        Part& part = *others[static_cast<std::size_t>(helper - 1)];
        try {
            if (const auto found = readRun(helper, part.rows, abandoned)) {
                part.found = *found;
                part.complete = true;
            }
        } catch (...) {
            // The whole read goes to the library then.
        }
    });
    const auto found = readRun(0, rows, {});
    if (!found) {
        crew.abandon();
        return std::nullopt;
    }
    crew.waitForReads();
    std::vector<const dbpage::LeafRows*> runs{&*found};
    for (const auto& part : others) {
        if (!part->complete)
            return std::nullopt;
        runs.push_back(&part->found);
    }
    if (!consistent(runs))
        return std::nullopt;
    return buildFromParts(rows, others, crew, query, *nodes);
}

std::int64_t largestRowid(ScanIndexDatabase& database)
{
    std::int64_t rowBound = 0;
    database.query("SELECT max(rowid) FROM nodes",
                   [&](const ScanIndexDatabase::Statement& row) { rowBound = row.columnInt64(0); });
    return rowBound;
}

} // namespace

std::optional<FileNodePtr> readSavedTreeFromPages(ScanIndexDatabase& database, const SavedTreeQuery& query,
                                                  std::int64_t limit, const std::stop_token& stop)
{
    return readFromPages(database, query, limit, stop, largestRowid(database));
}

FileNodePtr readSavedTree(ScanIndexDatabase& database, const SavedTreeQuery& query, std::int64_t limit,
                          const std::stop_token& stop)
{
    const std::int64_t rowBound = largestRowid(database);
    if (auto tree = readFromPages(database, query, limit, stop, rowBound))
        return std::move(*tree);
    const int parts = query.inRowidOrder && rowBound > 0 ? partsFor(rowBound) : 1;
    // The nodes live in an arena of their own, as long as the last of them; the working data of the read in
    // another, gone with the read. Both take huge pages: a fault per small page is what a read of fresh
    // memory pays most for, more than zeroing the unused part of the last huge page of a vector.
    const TreeArena::Use nodes(TreeArena::create());
    const TreeArena::Use scratch(TreeArena::create());
    const auto alone = [&](const ShareWork& share) { share(0, 1, *nodes); };
    const auto addTo = [&](Rows& rows) {
        return [&](const ScanIndexDatabase::Statement& row) {
            if (stop.stop_requested())
                throw CancellationError();
            rows.add(row);
        };
    };
    const std::string select = "SELECT " + std::string(columns) + " FROM nodes WHERE " + query.condition;
    if (parts == 1 || !otherConnectionsSeeTheSameRows(database)) {
        Rows rows(limit, rowBound, *nodes, *scratch);
        database.query(select, query.values, addTo(rows));
        return buildTree(rows, query, *nodes, alone);
    }

    // A large index is read in stretches of rowids at once, the first on this connection, the others each on
    // a connection and thread of its own; their rows are then taken in, in order, as if read in one go.
    const std::string ranged = select + " AND rowid>?" + std::to_string(query.values.size() + 1) +
                               " AND rowid<=?" + std::to_string(query.values.size() + 2);
    const auto boundary = [&](int part) {
        return part == 0       ? std::numeric_limits<std::int64_t>::min()
               : part == parts ? std::numeric_limits<std::int64_t>::max()
                               : rowBound / parts * part;
    };
    const auto rangeValues = [&](int first, int end) {
        auto values = query.values;
        values.emplace_back(boundary(first));
        values.emplace_back(boundary(end));
        return values;
    };
    const std::int64_t partRows = rowBound / parts + 1;
    // A stretch read on another connection counts only when that connection found the same file as this one:
    // the path may have been given to a new index since this one was opened.
    const auto meta = database.readMeta();
    Rows rows(limit, rowBound, *nodes, *scratch); // room for every stretch, as in a read of the pages
    std::vector<std::unique_ptr<Part>> others;
    for (int part = 1; part < parts; ++part) {
        // The sequences of a later stretch follow any that an earlier one reaches.
        others.push_back(std::make_unique<Part>(limit, partRows, std::int64_t{part} << 40));
    }
    Crew crew(parts - 1, [&](int helper, const std::stop_token& abandoned) {
        Part& part = *others[static_cast<std::size_t>(helper - 1)];
        try {
            ScanIndexDatabase connection(database.file(), false);
            // A writer waiting to commit keeps new readers out: the stretch is then read on the first
            // connection, which holds its read transaction already, rather than waited for.
            sqlite3_busy_timeout(connection.handle(), 0);
            connection.exec("PRAGMA cache_size=-256; BEGIN;");
            std::int64_t bound = 0;
            connection.query("SELECT max(rowid) FROM nodes",
                             [&](const ScanIndexDatabase::Statement& row) { bound = row.columnInt64(0); });
            if (bound != rowBound || connection.readMeta() != meta)
                return;
            connection.query(ranged, rangeValues(helper, helper + 1),
                             [&](const ScanIndexDatabase::Statement& row) {
                                 if (stop.stop_requested() || abandoned.stop_requested())
                                     throw CancellationError();
                                 part.rows.add(row);
                             });
            part.complete = true;
        } catch (...) {
            // Whatever went wrong, the stretch is read again on the first connection.
        }
    });
    database.query(ranged, rangeValues(0, 1), addTo(rows));
    crew.waitForReads();
    if (std::all_of(others.begin(), others.end(), [](const auto& part) { return part->complete; }))
        return buildFromParts(rows, others, crew, query, *nodes);
    // Whatever went wrong on another connection (or kept a helper from starting), this one reads the rest
    // itself: the tree, and any failure, are then those of a read in one go.
    others.clear();
    database.query(ranged, rangeValues(1, parts), addTo(rows));
    return buildTree(rows, query, *nodes, alone);
}

std::int64_t millisecondsFromStoredSeconds(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14)
        return 0;
    return std::llround(seconds * 1000.0);
}

} // namespace brimvale
