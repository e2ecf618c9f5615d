#include "scan/SavedTreeReader.h"

#include "base/BrimvaleError.h"
#include "scan/TreeArena.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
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

/// The name a node shows where it differs from its path's last component: "Startup Disk" for "/", else the
/// stored name when it is another text; null otherwise.
QString displayName(std::string_view path, std::string_view stored)
{
    if (path == "/")
        return QStringLiteral("Startup Disk");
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
        if ((entries.size() + 1) * 2 > m_slots.size())
            grow();
        const std::size_t hash = std::hash<std::string_view>{}(path);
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
        entries.push_back(Folder{keep(m_arena, path), static_cast<std::uint32_t>(hash)});
        return index;
    }

    std::pmr::vector<Folder> entries;

private:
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
    Rows(std::int64_t limit, std::int64_t rowBound, TreeArena& nodes, TreeArena& scratch)
        : table(scratch), folders(&scratch), candidates(&scratch), fileRows(&scratch), m_limit(limit),
          m_nodes(nodes), m_scratch(scratch)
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

    void add(const ScanIndexDatabase::Statement& row)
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

    FolderTable table;
    std::pmr::vector<FolderRow> folders; // in the order the rows came
    std::pmr::vector<Candidate> candidates;
    std::pmr::vector<FileRow> fileRows;

private:
    void addFolder(const ScanIndexDatabase::Statement& row, std::int64_t sequence, std::int64_t size,
                   std::string_view parent)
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

    void keepFileRow(FileRow& kept, const ScanIndexDatabase::Statement& row, std::string_view parent,
                     std::uint32_t folder)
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

} // namespace

FileNodePtr readSavedTree(ScanIndexDatabase& database, const SavedTreeQuery& query, std::int64_t limit,
                          const std::stop_token& stop)
{
    std::int64_t rowBound = 0;
    database.query("SELECT max(rowid) FROM nodes",
                   [&](const ScanIndexDatabase::Statement& row) { rowBound = row.columnInt64(0); });
    // The nodes live in an arena of their own, as long as the last of them; the working data of the read in
    // another, gone with the read.
    const TreeArena::Use nodes(TreeArena::create());
    const TreeArena::Use scratch(TreeArena::create());
    Rows rows(limit, rowBound, *nodes, *scratch);
    database.query("SELECT " + std::string(columns) + " FROM nodes WHERE " + query.condition, query.values,
                   [&](const ScanIndexDatabase::Statement& row) {
                       if (stop.stop_requested())
                           throw CancellationError();
                       rows.add(row);
                   });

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
            const FileRow& row = rows.fileRows[winners[i].row];
            if (pathOf(row, folderTable[row.folder]) == query.top) {
                rootNode = makeFileNode(row, winners[i].size, folderTable[row.folder], *nodes);
                rootFile = i;
                break;
            }
        }
    }
    if (!rootNode)
        return nullptr;

    // What each folder gets, so that its children are allocated once: its folder rows, its files that made
    // the limit and one node for the rest.
    for (const Candidate& winner : winners) {
        Folder& counted = folderTable[rows.fileRows[winner.row].folder];
        ++counted.loadedCount;
        counted.loadedSize += winner.size;
    }
    for (const Folder& counted : folderTable) {
        if (counted.node)
            counted.node->reserveChildren(static_cast<std::size_t>(
                counted.folderRows + counted.loadedCount + (counted.count > counted.loadedCount ? 1 : 0)));
    }

    // Each node goes to its loaded parent, in the order the rows came; a node whose parent was not loaded
    // stays out of the tree (and a file's is not built at all).
    auto folder = rows.folders.begin();
    std::size_t file = 0;
    while (folder != rows.folders.end() || file < winners.size()) {
        if (file == winners.size() ||
            (folder != rows.folders.end() && folder->sequence < winners[file].sequence)) {
            FolderRow& row = *folder++;
            if (!row.node || row.node == rootNode || row.parent == row.folder)
                continue;
            if (FileNode* parent = folderTable[row.parent].node)
                parent->appendChild(std::move(row.node));
        } else {
            const Candidate& winner = winners[file];
            const FileRow& row = rows.fileRows[winner.row];
            const Folder& counted = folderTable[row.folder];
            if (counted.node && file != rootFile)
                counted.node->appendChild(makeFileNode(row, winner.size, counted, *nodes));
            ++file;
        }
    }

    // The files of each folder that did not make the limit become one node. Aggregates of as many files
    // share one name text.
    const QLocale locale;
    std::unordered_map<std::int64_t, QString> names;
    for (const Folder& counted : folderTable) {
        const std::int64_t remaining = counted.count - counted.loadedCount;
        if (!counted.node || remaining < 1)
            continue;
        QString& name = names[remaining];
        if (name.isNull())
            name = QStringLiteral("Other indexed files (") +
                   locale.toString(static_cast<qlonglong>(remaining)) + QLatin1Char(')');
        counted.node->appendChild(FileNode::makeAggregate(
            counted.node->path(), name, counted.size - counted.loadedSize, remaining, &*nodes));
    }
    return rootNode;
}

std::int64_t millisecondsFromStoredSeconds(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14)
        return 0;
    return std::llround(seconds * 1000.0);
}

} // namespace brimvale
