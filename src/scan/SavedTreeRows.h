#pragma once

// What a read of a saved scan takes its rows into and builds its tree from: shared by the read through the
// library's statements (SavedTreeReader.cpp) and the read of the table's own pages
// (SavedTreePageReader.cpp). Not for use outside these two.

#include "scan/DatabasePageReader.h"
#include "scan/FileNode.h"
#include "scan/SavedTreeReader.h"
#include "scan/ScanIndexDatabase.h"
#include "scan/TreeArena.h"

#include <QString>
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace brimvale::savedtree {

// The columns every row comes with, in this order (the rowid first, then the table's own).
inline constexpr std::string_view columns = "rowid,parent,name,folder,size,own,logical,modified,elsewhere";
enum Column : int
{
    rowidColumn,
    parentColumn,
    nameColumn,
    folderColumn,
    sizeColumn,
    ownColumn,
    logicalColumn,
    modifiedColumn,
    elsewhereColumn,
};

/// The name a top node shows where it differs from its path's last component: "Computer" for "/"; null
/// otherwise.
inline QString displayName(std::string_view path)
{
    if (path == "/")
        return QStringLiteral("Computer");
    return {};
}

/// True when `name` can stand as one component of a path: a row with any other name is damage and stays out.
inline bool isComponent(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

/// A copy of `text` that lives as long as `arena`; a view of it.
inline std::string_view keep(TreeArena& arena, std::string_view text)
{
    auto* kept = static_cast<char*>(arena.allocate(std::max<std::size_t>(text.size(), 1), 1));
    if (!text.empty())
        std::memcpy(kept, text.data(), text.size());
    return {kept, text.size()};
}

/// A folder number as rows name it, as a folder row's own or as a row's parent: its folder node (the latest
/// row's) and what it holds in files, all of them and those loaded as nodes.
struct Folder
{
    std::int64_t number = 0;
    std::uint32_t nodeEntry = 0; // where `node` stands in Rows::folders
    FileNode* node = nullptr;
    std::int64_t folderRows = 0; // folder rows whose parent is this number
    std::int64_t count = 0;      // file rows whose parent is this number
    std::int64_t size = 0;       // what they count (another name of a file counted elsewhere: nothing)
    std::int64_t loadedCount = 0;
    std::int64_t loadedSize = 0;
    std::int64_t longestLeftOut = 0; // the longest of its files that did not make the limit (links left out)
    bool reachable = false;          // its node leads up to the top node (see Rows::markReachable)
};

/// The folders by number: an open-addressing table of indexes into a vector, whose indexes stay valid as it
/// grows.
class FolderTable
{
public:
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

    explicit FolderTable(TreeArena& arena) : entries(&arena), m_slots(&arena) {}

    /// The folder of `number`, or none.
    std::uint32_t find(std::int64_t number) const
    {
        if (m_slots.empty())
            return none;
        for (std::size_t slot = hashOf(number) & m_mask;; slot = (slot + 1) & m_mask) {
            const std::uint32_t index = m_slots[slot];
            if (index == none || entries[index].number == number)
                return index;
        }
    }

    /// The folder of `number`, added when it is new.
    std::uint32_t findOrAdd(std::int64_t number)
    {
        if (const std::uint32_t found = find(number); found != none)
            return found;
        if ((entries.size() + 1) * 2 > m_slots.size())
            grow();
        std::size_t slot = hashOf(number) & m_mask;
        while (m_slots[slot] != none)
            slot = (slot + 1) & m_mask;
        const auto index = static_cast<std::uint32_t>(entries.size());
        m_slots[slot] = index;
        Folder folder;
        folder.number = number;
        entries.push_back(folder);
        return index;
    }

    std::pmr::vector<Folder> entries;

private:
    static std::size_t hashOf(std::int64_t number)
    {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(number) * 0x9E3779B97F4A7C15ull) >> 17);
    }

    void grow()
    {
        const std::size_t size = m_slots.empty() ? 1024 : m_slots.size() * 2;
        m_slots.assign(size, none);
        m_mask = size - 1;
        for (std::uint32_t index = 0; index < entries.size(); ++index) {
            std::size_t slot = hashOf(entries[index].number) & m_mask;
            while (m_slots[slot] != none)
                slot = (slot + 1) & m_mask;
            m_slots[slot] = index;
        }
    }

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

/// What a file node is built from: its name (in the scratch arena), its folder and its values.
struct FileRow
{
    const char* name = nullptr;
    std::uint32_t nameLength = 0;
    std::uint32_t folder = 0; // the folder its parent column names
    bool dated = false;
    bool elsewhere = false;
    bool symbolicLink = false;
    std::int64_t logicalSize = 0;
    std::int64_t modifiedMSecs = 0;
};

/// A folder node with the folders it is and lies in.
struct FolderRow
{
    std::int64_t sequence = 0;
    FileNodePtr node; // null once a later row with the same number replaced it
    std::uint32_t folder = 0;
    std::uint32_t parent = FolderTable::none; // none for the top and for a row without a parent
    bool top = false;                         // the node of the read's top, whole path and all
};

/// The rows of a read as they come: the folders as nodes, the files counted per folder, and the `limit`
/// largest files (a heap with the one that would drop out first on top).
class Rows
{
public:
    /// `rowBound`: no more rows than this can come. `top`: the path of the read's top folder and the rowid
    /// of its row. Nodes are built in `nodes`, everything else in `scratch`. `firstSequence`: the place of
    /// the first row in the order of the whole read.
    Rows(std::int64_t limit, std::int64_t rowBound, const std::string& top, std::int64_t topRowid,
         TreeArena& nodes, TreeArena& scratch, std::int64_t firstSequence = 0)
        : table(scratch), folders(&scratch), candidates(&scratch), fileRows(&scratch), m_limit(limit),
          m_top(top), m_topRowid(topRowid), m_nodes(nodes), m_scratch(scratch),
          m_sequence(firstSequence), m_fileRowsOfParts{&fileRows}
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
        const std::string_view name = row.columnText(nameColumn);
        const bool top = row.columnInt64(rowidColumn) == m_topRowid;
        if (!row.columnIsNull(folderColumn)) {
            if (top || isComponent(name))
                addFolder(row, sequence, top, name);
            return;
        }
        if (row.columnIsNull(parentColumn) || !isComponent(name))
            return;
        const bool elsewhere = !row.columnIsNull(elsewhereColumn) && row.columnInt64(elsewhereColumn) != 0;
        const std::int64_t size = row.columnInt64(sizeColumn);
        const std::uint32_t folder = countFile(row.columnInt64(parentColumn), elsewhere ? 0 : size);
        const bool symbolicLink = !row.columnIsNull(ownColumn); // a file's `own` is set for a link only
        const std::int64_t logicalSize = row.columnInt64(logicalColumn);
        const Candidate candidate{size, sequence, 0};
        const auto worseOnTop = [](const Candidate& a, const Candidate& b) {
            return Candidate::better(a, b);
        };
        std::uint32_t slot = 0;
        if (static_cast<std::int64_t>(candidates.size()) < m_limit) {
            slot = static_cast<std::uint32_t>(fileRows.size());
            fileRows.emplace_back();
            candidates.push_back(candidate);
        } else if (m_limit > 0 && Candidate::better(candidate, candidates.front())) {
            // The file that drops out leaves its slot to this one, and goes to its folder's summary.
            std::pop_heap(candidates.begin(), candidates.end(), worseOnTop);
            slot = candidates.back().row;
            candidates.back() = candidate;
            leaveOut(fileRows[slot]);
        } else {
            if (!symbolicLink)
                leaveOut(folder, logicalSize);
            return;
        }
        candidates.back().row = slot;
        std::push_heap(candidates.begin(), candidates.end(), worseOnTop);
        FileRow& kept = fileRows[slot];
        const std::string_view keptName = keep(m_scratch, name);
        kept.name = keptName.data();
        kept.nameLength = static_cast<std::uint32_t>(keptName.size());
        kept.folder = folder;
        kept.elsewhere = elsewhere;
        kept.symbolicLink = symbolicLink;
        kept.logicalSize = logicalSize;
        kept.dated = !row.columnIsNull(modifiedColumn);
        kept.modifiedMSecs = kept.dated ? millisecondsFromStoredSeconds(row.columnDouble(modifiedColumn)) : 0;
    }

    /// Takes in the rows of `later`, which came after every row of this one (its sequences are larger), as
    /// if they had been added here: its folders join this table, its folder rows follow these (a later row
    /// with the same number replacing an earlier one), and the candidates of both are cut to the limit.
    /// `later` keeps its texts and its file rows, so it must outlive this; nothing more is added afterwards.
    void absorb(Rows& later)
    {
        std::pmr::vector<std::uint32_t> folderOf(later.table.entries.size(), &m_scratch);
        for (std::size_t index = 0; index < folderOf.size(); ++index) {
            const Folder& theirs = later.table.entries[index];
            folderOf[index] = table.findOrAdd(theirs.number);
            Folder& ours = table.entries[folderOf[index]];
            ours.folderRows += theirs.folderRows;
            ours.count += theirs.count;
            ours.size += theirs.size;
            ours.longestLeftOut = std::max(ours.longestLeftOut, theirs.longestLeftOut);
        }
        folders.reserve(folders.size() + later.folders.size());
        for (FolderRow& row : later.folders) {
            if (!row.node)
                continue;
            row.folder = folderOf[row.folder];
            if (row.parent != FolderTable::none)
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
            for (auto dropped = kept; dropped != candidates.end(); ++dropped)
                leaveOut(fileRow(*dropped));
            candidates.erase(kept, candidates.end());
        }
    }

    /// The file row of a candidate, whichever part it came from.
    const FileRow& fileRow(const Candidate& candidate) const
    {
        return (*m_fileRowsOfParts[candidate.part])[candidate.row];
    }

    /// The folder row of the top, or nothing when its row did not come (or was replaced).
    FolderRow* topRow()
    {
        for (FolderRow& row : folders) {
            if (row.top && row.node)
                return &row;
        }
        return nullptr;
    }

    /// Marks each folder whose node leads, folder by folder, up to the top's: only those join the tree. A
    /// damaged index may name parents in a ring or that lead nowhere; a ring is never linked, so nothing
    /// holds itself alive. In loops, however deep the tree.
    void markReachable(std::uint32_t topFolder)
    {
        enum State : std::uint8_t
        {
            unknown,
            onPath,
            done,
        };
        std::pmr::vector<std::uint8_t> state(table.entries.size(), unknown, &m_scratch);
        std::pmr::vector<std::uint32_t> path(&m_scratch);
        table.entries[topFolder].reachable = true;
        state[topFolder] = done;
        for (std::uint32_t start = 0; start < table.entries.size(); ++start) {
            path.clear();
            std::uint32_t at = start;
            bool reachable = false;
            for (;;) {
                if (state[at] == done) {
                    reachable = table.entries[at].reachable;
                    break;
                }
                if (state[at] == onPath || !table.entries[at].node)
                    break; // a ring, or a folder without a row
                state[at] = onPath;
                path.push_back(at);
                const std::uint32_t parent = folders[table.entries[at].nodeEntry].parent;
                if (parent == FolderTable::none)
                    break;
                at = parent;
            }
            for (const std::uint32_t folder : path) {
                state[folder] = done;
                table.entries[folder].reachable = reachable;
            }
        }
    }

    FolderTable table;
    std::pmr::vector<FolderRow> folders; // in the order the rows came
    std::pmr::vector<Candidate> candidates;
    std::pmr::vector<FileRow> fileRows;

private:
    template <typename Row>
    void addFolder(const Row& row, std::int64_t sequence, bool top, std::string_view name)
    {
        // A folder's node holds its name alone; the tree's building places it in its parent's node. The top
        // holds its whole path.
        auto node = top ? FileNode::makeDirectory(m_top, displayName(m_top), &m_nodes)
                        : FileNode::makeDirectory(std::string(name), {}, &m_nodes);
        node->setSize(row.columnInt64(sizeColumn));
        node->setOwnSize(row.columnInt64(ownColumn));
        const std::uint32_t index = table.findOrAdd(row.columnInt64(folderColumn));
        std::uint32_t parentIndex = FolderTable::none;
        if (!top && !row.columnIsNull(parentColumn)) {
            parentIndex = table.findOrAdd(row.columnInt64(parentColumn));
            ++table.entries[parentIndex].folderRows;
        }
        Folder& folder = table.entries[index];
        // A later row with the same number stands in place of an earlier one.
        if (folder.node)
            folders[folder.nodeEntry].node.reset();
        folder.node = node.get();
        folder.nodeEntry = static_cast<std::uint32_t>(folders.size());
        folders.push_back(FolderRow{sequence, std::move(node), index, parentIndex, top});
    }

    /// A file that did not make the limit goes to its folder's summary, which knows its longest file.
    void leaveOut(std::uint32_t folder, std::int64_t logicalSize)
    {
        Folder& entry = table.entries[folder];
        entry.longestLeftOut = std::max(entry.longestLeftOut, logicalSize);
    }
    void leaveOut(const FileRow& row)
    {
        if (!row.symbolicLink)
            leaveOut(row.folder, row.logicalSize);
    }

    std::uint32_t countFile(std::int64_t parent, std::int64_t countedSize)
    {
        // Rows of one folder mostly come one after the other: the last folder is tried first.
        if (m_lastFolder == FolderTable::none || table.entries[m_lastFolder].number != parent)
            m_lastFolder = table.findOrAdd(parent);
        Folder& folder = table.entries[m_lastFolder];
        ++folder.count;
        folder.size += countedSize;
        return m_lastFolder;
    }

    std::int64_t m_limit;
    const std::string& m_top;
    std::int64_t m_topRowid;
    TreeArena& m_nodes;
    TreeArena& m_scratch;
    std::int64_t m_sequence = 0;
    std::uint32_t m_lastFolder = FolderTable::none;
    std::vector<const std::pmr::vector<FileRow>*> m_fileRowsOfParts; // this one's first, then each absorbed
};

/// A piece of work done in `shares` shares at once; each call does share `share` and builds its nodes in
/// `arena`, which no other share uses meanwhile.
using ShareWork = std::function<void(int share, int shares, TreeArena& arena)>;
/// Runs every share of a piece of work and returns once all are done, passing the first failure on.
using RunShares = std::function<void(const ShareWork&)>;

/// The tree of the rows read: the node of `query.top` with every loaded node below it; the nodes built here
/// go to the arenas `runShares` hands out (the root file, when the top is a file, to `nodeArena`).
FileNodePtr buildTree(Rows& rows, const SavedTreeQuery& query, TreeArena& nodeArena,
                      const RunShares& runShares);

/// A stretch of the table's rows, read on a thread of its own (and, through the library, a connection of its
/// own), into rows that the whole read takes in afterwards.
struct Part
{
    Part(std::int64_t limit, std::int64_t rowBound, const SavedTreeQuery& query, std::int64_t firstSequence)
        : nodes(TreeArena::create()), scratch(TreeArena::create()),
          rows(limit, rowBound, query.top, query.topRowid, *nodes, *scratch, firstSequence)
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
int partsFor(std::int64_t rowBound, std::int64_t rowsPerPart = 50'000);

/// True when a second connection opened now sees the rows exactly as `database`, which holds a read
/// transaction, does: with a rollback journal no other connection can commit while that transaction lasts;
/// with a write-ahead log one can.
bool otherConnectionsSeeTheSameRows(ScanIndexDatabase& database);

/// Takes the stretches of `others` (all read in full) into `rows`, in order, and builds the tree, the
/// helpers of `crew` taking their shares.
FileNodePtr buildFromParts(Rows& rows, std::vector<std::unique_ptr<Part>>& others, Crew& crew,
                           const SavedTreeQuery& query, TreeArena& nodes);

/// The tree of `query` read from the table's pages (see readSavedTreeFromPages); `rowBound` is the table's
/// largest rowid as the library reads it.
std::optional<FileNodePtr> readFromPages(ScanIndexDatabase& database, const SavedTreeQuery& query,
                                         std::int64_t limit, const std::stop_token& stop,
                                         std::int64_t rowBound);

} // namespace brimvale::savedtree
