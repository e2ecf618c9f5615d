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

// The columns every row comes with, in this order.
inline constexpr std::string_view columns = "path,parent,name,directory,size,logical,modified";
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

inline std::string_view lastComponent(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// The name a node shows where it differs from its path's last component: "Computer" for "/", else the
/// stored name when it is another text; null otherwise.
inline QString displayName(std::string_view path, std::string_view stored)
{
    if (path == "/")
        return QStringLiteral("Computer");
    if (stored != lastComponent(path))
        return QString::fromUtf8(stored.data(), static_cast<qsizetype>(stored.size()));
    return {};
}

/// The separator between a folder's path and a name in it: none after a path that ends in one ("/").
inline std::string_view separatorAfter(std::string_view folder)
{
    return folder.ends_with('/') ? std::string_view() : std::string_view("/");
}

/// A copy of `text`, followed by one of `more`, that lives as long as `arena`; a view of the first.
inline std::string_view keep(TreeArena& arena, std::string_view text, std::string_view more = {})
{
    auto* kept = static_cast<char*>(arena.allocate(std::max<std::size_t>(text.size() + more.size(), 1), 1));
    if (!text.empty())
        std::memcpy(kept, text.data(), text.size());
    if (!more.empty())
        std::memcpy(kept + text.size(), more.data(), more.size());
    return {kept, text.size()};
}

/// FNV-1a over a path's bytes: the hash of every folder a path passes through comes from one pass over it.
inline constexpr std::uint64_t pathHashStart = 0xcbf29ce484222325ull;
inline std::uint64_t pathHashStep(std::uint64_t hash, char byte)
{
    return (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3ull;
}

/// A folder path as rows name it, as a folder row's path or as a file row's parent: its folder node (the
/// latest row's) and what it holds in files, all of them and those loaded as nodes. The path is kept as its
/// own part after the folder above it, so the table's texts take memory in proportion to its folders and
/// not to the lengths of their paths (a chain of thousands of folders would otherwise hold them all).
struct Folder
{
    const char* name = nullptr; // the path after the prefix of `above` (all of it without one), in an arena
    std::uint32_t nameLength = 0;
    std::uint32_t pathLength = 0;
    std::uint32_t above = 0;     // the folder the path lies in (see FolderTable); none for a path without
    std::uint32_t hash = 0;      // the low bits of the path's hash
    std::uint32_t nodeEntry = 0; // where `node` stands in Rows::folders
    FileNode* node = nullptr;
    std::int64_t folderRows = 0; // folder rows whose parent column names this path
    std::int64_t count = 0;
    std::int64_t size = 0;
    std::int64_t loadedCount = 0;
    std::int64_t loadedSize = 0;

    std::string_view nameText() const { return {name, nameLength}; }
};

/// The folders by path: an open-addressing table of indexes into a vector, which costs far less memory and
/// allocation than a node-based map of strings, and whose indexes stay valid as it grows. A path lies in the
/// folder of its text before the last slash ("/" for a top-level path; a path without a slash or "/" itself
/// lies in none), which the table holds too: the folders above a folder come before it.
class FolderTable
{
public:
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

    explicit FolderTable(TreeArena& arena)
        : entries(&arena), m_arena(arena), m_slots(&arena), m_lengths(&arena), m_hashes(&arena)
    {}

    /// The folder of `path`, or none.
    std::uint32_t find(std::string_view path) const
    {
        std::uint64_t hash = pathHashStart;
        for (const char byte : path)
            hash = pathHashStep(hash, byte);
        return find(path, hash);
    }

    /// True when `path` is the path of folder `index`: compared part by part, from the end.
    bool isPathOf(std::uint32_t index, std::string_view path) const
    {
        for (;;) {
            const Folder& folder = entries[index];
            if (path.size() != folder.pathLength || !path.ends_with(folder.nameText()))
                return false;
            path.remove_suffix(folder.nameLength);
            if (folder.above == none)
                return path.empty();
            index = folder.above;
            if (!endsWithSlash(entries[index])) {
                if (path.empty() || path.back() != '/')
                    return false;
                path.remove_suffix(1);
            }
        }
    }

    /// The path of folder `index`, as text of its own.
    std::string pathOf(std::uint32_t index) const
    {
        std::string path(entries[index].pathLength, '\0');
        for (;;) {
            const Folder& folder = entries[index];
            if (folder.nameLength)
                std::memcpy(path.data() + folder.pathLength - folder.nameLength, folder.name,
                            folder.nameLength);
            if (folder.above == none)
                return path;
            index = folder.above;
            if (!endsWithSlash(entries[index]))
                path[entries[index].pathLength] = '/';
        }
    }

    /// The folder of `path`, added when it is new with every folder above it that is new too (their texts
    /// copied), in loops whatever the depth.
    std::uint32_t findOrAdd(std::string_view path)
    {
        if (const std::uint32_t found = find(path); found != none)
            return found;
        // The folders the path passes through, from itself up: each a start of it.
        m_lengths.clear();
        m_lengths.push_back(path.size());
        for (std::string_view folder = path; folder != "/";) {
            const auto slash = folder.rfind('/');
            if (slash == std::string_view::npos)
                break;
            folder = folder.substr(0, slash == 0 ? 1 : slash);
            m_lengths.push_back(folder.size());
        }
        m_hashes.resize(m_lengths.size());
        std::uint64_t hash = pathHashStart;
        std::size_t at = 0;
        for (std::size_t i = m_lengths.size(); i-- > 0;) {
            for (; at < m_lengths[i]; ++at)
                hash = pathHashStep(hash, path[at]);
            m_hashes[i] = hash;
        }
        std::size_t missing = 0;
        std::uint32_t above = none;
        for (; missing < m_lengths.size(); ++missing) {
            if (const auto found = find(path.substr(0, m_lengths[missing]), m_hashes[missing]);
                found != none) {
                above = found;
                break;
            }
        }
        for (std::size_t i = missing; i-- > 0;) {
            const std::string_view folder = path.substr(0, m_lengths[i]);
            const std::size_t start =
                above == none ? 0 : entries[above].pathLength + (endsWithSlash(entries[above]) ? 0 : 1);
            const std::string_view name = keep(m_arena, folder.substr(start));
            above = add(Folder{name.data(), static_cast<std::uint32_t>(name.size()),
                               static_cast<std::uint32_t>(folder.size()), above,
                               static_cast<std::uint32_t>(m_hashes[i])});
        }
        return above;
    }

    /// The folder of another table's entry `other`, whose folder above is `above` in this table, added (with
    /// `other`'s text, which must outlive this table) when it is new.
    std::uint32_t findOrAdd(std::uint32_t above, const Folder& other)
    {
        for (std::size_t slot = other.hash & m_mask; !m_slots.empty(); slot = (slot + 1) & m_mask) {
            const std::uint32_t index = m_slots[slot];
            if (index == none)
                break;
            const Folder& folder = entries[index];
            if (folder.hash == other.hash && folder.above == above && folder.nameText() == other.nameText())
                return index;
        }
        return add(Folder{other.name, other.nameLength, other.pathLength, above, other.hash});
    }

    std::pmr::vector<Folder> entries;

private:
    /// True when the path of `folder` ends in a slash, as "/" does: nothing goes between it and a name.
    static bool endsWithSlash(const Folder& folder)
    {
        return folder.nameLength != 0 && folder.name[folder.nameLength - 1] == '/';
    }

    std::uint32_t find(std::string_view path, std::uint64_t hash) const
    {
        if (m_slots.empty())
            return none;
        for (std::size_t slot = hash & m_mask;; slot = (slot + 1) & m_mask) {
            const std::uint32_t index = m_slots[slot];
            if (index == none)
                return none;
            if (entries[index].hash == static_cast<std::uint32_t>(hash) && isPathOf(index, path))
                return index;
        }
    }

    // Only the low 32 bits of a hash choose a slot (the table never has more slots), so the hash kept in an
    // entry finds the same slot as the whole one.
    std::uint32_t add(const Folder& folder)
    {
        if ((entries.size() + 1) * 2 > m_slots.size())
            grow();
        std::size_t slot = folder.hash & m_mask;
        while (m_slots[slot] != none)
            slot = (slot + 1) & m_mask;
        const auto index = static_cast<std::uint32_t>(entries.size());
        m_slots[slot] = index;
        entries.push_back(folder);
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
    std::pmr::vector<std::size_t> m_lengths; // working room of findOrAdd
    std::pmr::vector<std::uint64_t> m_hashes;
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
    bool placed = false; // the node holds its name alone, to be placed in its parent's (FileNode::placeIn)
};

/// True when `path` is the folder `parent`, a separator and `name`, a single component: a node of such a
/// path keeps `name` alone and shares its folder's path.
inline bool isNamedIn(std::string_view path, std::string_view parent, std::string_view name)
{
    const auto separator = separatorAfter(parent);
    return !name.empty() && name.find('/') == std::string_view::npos &&
           path.size() == parent.size() + separator.size() + name.size() && path.starts_with(parent) &&
           path.substr(parent.size()).starts_with(separator) && path.ends_with(name);
}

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
        // The folders above a folder come before it: each one's is mapped by the time it is.
        std::pmr::vector<std::uint32_t> folderOf(later.table.entries.size(), &m_scratch);
        for (std::size_t index = 0; index < folderOf.size(); ++index) {
            const Folder& theirs = later.table.entries[index];
            folderOf[index] = table.findOrAdd(
                theirs.above == FolderTable::none ? FolderTable::none : folderOf[theirs.above], theirs);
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
        // The node holds its name alone when its path is its parent's and its name; the tree's building
        // places it in its parent's node. (A node whose parent is not loaded stays out of the tree.)
        const auto name = lastComponent(path);
        const bool placed = parent != path && isNamedIn(path, parent, name);
        auto node = FileNode::makeDirectory(std::string(placed ? name : path),
                                            displayName(path, row.columnText(nameColumn)), &m_nodes);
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
        folders.push_back(FolderRow{sequence, std::move(node), index, parentIndex, placed});
    }

    std::uint32_t countFile(std::string_view parent, std::int64_t size)
    {
        // Rows of one folder mostly come one after the other: the last folder is tried first.
        if (m_lastFolder == FolderTable::none || !table.isPathOf(m_lastFolder, parent))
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
