#include "scan/SavedTreeReader.h"

#include "base/BrimvaleError.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>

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

/// Copies of texts that live as long as the arena, in large blocks that never move: one allocation for
/// thousands of short texts, and no memory touched twice.
class TextArena
{
public:
    std::string_view keep(std::string_view text)
    {
        if (text.size() > m_left) {
            const std::size_t size = std::max(blockSize, text.size());
            m_blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
            m_next = m_blocks.back().get();
            m_left = size;
        }
        char* kept = m_next;
        if (!text.empty())
            std::memcpy(kept, text.data(), text.size());
        m_next += text.size();
        m_left -= text.size();
        return {kept, text.size()};
    }

private:
    static constexpr std::size_t blockSize = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_next = nullptr;
    std::size_t m_left = 0;
};

/// A folder path as rows name it, as a folder row's path or as a file row's parent: its folder node (the
/// latest row's) and what it holds in files, all of them and those loaded as nodes.
struct Folder
{
    std::string_view path; // the arena's copy, or the text of `node`'s path
    std::size_t hash = 0;
    FileNode* node = nullptr;
    std::size_t nodeEntry = 0; // where `node` stands in Rows::folders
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

    std::uint32_t find(std::string_view path) const
    {
        if (m_slots.empty())
            return none;
        const std::size_t hash = std::hash<std::string_view>{}(path);
        for (std::size_t slot = hash & m_mask;; slot = (slot + 1) & m_mask) {
            const std::uint32_t index = m_slots[slot];
            if (index == none)
                return none;
            if (entries[index].hash == hash && entries[index].path == path)
                return index;
        }
    }

    /// The folder of `path`, added (with a copy of the text kept in `arena`) when it is new.
    std::uint32_t findOrAdd(std::string_view path, TextArena& arena)
    {
        if ((entries.size() + 1) * 2 > m_slots.size())
            grow();
        const std::size_t hash = std::hash<std::string_view>{}(path);
        std::size_t slot = hash & m_mask;
        for (;; slot = (slot + 1) & m_mask) {
            const std::uint32_t index = m_slots[slot];
            if (index == none)
                break;
            if (entries[index].hash == hash && entries[index].path == path)
                return index;
        }
        const auto index = static_cast<std::uint32_t>(entries.size());
        m_slots[slot] = index;
        entries.push_back(Folder{arena.keep(path), hash});
        return index;
    }

    std::vector<Folder> entries;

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

    std::vector<std::uint32_t> m_slots;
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
    /// `rowBound`: no more rows than this can come.
    Rows(std::int64_t limit, std::int64_t rowBound) : m_limit(limit)
    {
        // Room for every candidate at once: a vector that doubles touches twice the memory it ends with, and
        // fresh memory is what a load pays for most. Room that is never used is never touched.
        const auto room =
            static_cast<std::size_t>(std::clamp<std::int64_t>(std::min(limit, rowBound), 0, 1 << 24));
        candidates.reserve(room);
        fileRows.reserve(room);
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

    TextArena texts;
    FolderTable table;
    std::vector<FolderRow> folders; // in the order the rows came
    std::vector<Candidate> candidates;
    std::vector<FileRow> fileRows;

private:
    void addFolder(const ScanIndexDatabase::Statement& row, std::int64_t sequence, std::int64_t size,
                   std::string_view parent)
    {
        const auto path = row.columnText(pathColumn);
        auto node = FileNode::makeDirectory(std::string(path), displayName(path, row.columnText(nameColumn)));
        node->setSize(size);
        node->setLogicalSize(row.columnInt64(logicalColumn));
        const std::uint32_t index = table.findOrAdd(path, texts);
        const std::uint32_t parentIndex = parent == path ? index : table.findOrAdd(parent, texts);
        Folder& folder = table.entries[index];
        // A later row with the same path stands in place of an earlier one.
        if (folder.node)
            folders[folder.nodeEntry].node.reset();
        folder.node = node.get();
        folder.nodeEntry = folders.size();
        folders.push_back(FolderRow{sequence, std::move(node), index, parentIndex});
    }

    std::uint32_t countFile(std::string_view parent, std::int64_t size)
    {
        // Rows of one folder mostly come one after the other: the last folder is tried first.
        if (m_lastFolder == FolderTable::none || parent != table.entries[m_lastFolder].path)
            m_lastFolder = table.findOrAdd(parent, texts);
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
            kept.text = texts.keep(name).data();
            kept.pathLength = 0;
        } else {
            kept.text = texts.keep(path).data();
            texts.keep(name);
            kept.pathLength = static_cast<std::uint32_t>(path.size());
        }
        kept.nameLength = static_cast<std::uint32_t>(name.size());
        kept.folder = folder;
        kept.logicalSize = row.columnInt64(logicalColumn);
        kept.dated = !row.columnIsNull(modifiedColumn);
        kept.modifiedMSecs = kept.dated ? millisecondsFromStoredSeconds(row.columnDouble(modifiedColumn)) : 0;
    }

    std::int64_t m_limit;
    std::int64_t m_sequence = 0;
    std::uint32_t m_lastFolder = FolderTable::none;
};

FileNodePtr makeFileNode(const FileRow& row, std::int64_t size, const Folder& folder)
{
    std::string path;
    std::string_view name;
    if (row.joined) {
        name = {row.text, row.nameLength};
        const auto separator = separatorAfter(folder.path);
        path.reserve(folder.path.size() + separator.size() + name.size());
        path.append(folder.path).append(separator).append(name);
    } else {
        path.assign(row.text, row.pathLength);
        name = {row.text + row.pathLength, row.nameLength};
    }
    QString shown = displayName(path, name);
    auto node = FileNode::makeFile(std::move(path), size, row.logicalSize,
                                   row.dated ? std::optional<std::int64_t>(row.modifiedMSecs) : std::nullopt);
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
    Rows rows(limit, rowBound);
    database.query("SELECT " + std::string(columns) + " FROM nodes WHERE " + query.condition, query.values,
                   [&](const ScanIndexDatabase::Statement& row) {
                       if (stop.stop_requested())
                           throw CancellationError();
                       rows.add(row);
                   });

    // The files that make the limit, in the order their rows came (the order children of equal size keep).
    std::vector<Candidate>& winners = rows.candidates;
    std::sort(winners.begin(), winners.end(),
              [](const Candidate& a, const Candidate& b) { return a.sequence < b.sequence; });
    std::vector<Folder>& folderTable = rows.table.entries;
    std::vector<FileNodePtr> files;
    files.reserve(winners.size());
    for (const Candidate& winner : winners) {
        const FileRow& row = rows.fileRows[winner.row];
        Folder& folder = folderTable[row.folder];
        ++folder.loadedCount;
        folder.loadedSize += winner.size;
        files.push_back(makeFileNode(row, winner.size, folder));
    }

    FileNodePtr rootNode;
    if (const auto top = rows.table.find(query.top); top != FolderTable::none && folderTable[top].node)
        rootNode = folderTable[top].node->shared_from_this();
    for (std::size_t i = 0; !rootNode && i < files.size(); ++i) {
        if (files[i]->path() == query.top)
            rootNode = files[i];
    }
    if (!rootNode)
        return nullptr;

    // Each node goes to its loaded parent, in the order the rows came; a node whose parent was not loaded
    // stays out of the tree.
    auto folder = rows.folders.begin();
    std::size_t file = 0;
    while (folder != rows.folders.end() || file < files.size()) {
        if (file == files.size() ||
            (folder != rows.folders.end() && folder->sequence < winners[file].sequence)) {
            const FolderRow& row = *folder++;
            if (!row.node || row.node == rootNode || row.parent == row.folder)
                continue;
            if (FileNode* parent = folderTable[row.parent].node)
                parent->appendChild(row.node);
        } else {
            FileNode* parent = folderTable[rows.fileRows[winners[file].row].folder].node;
            FileNodePtr& node = files[file++];
            if (parent && node != rootNode && parent != node.get())
                parent->appendChild(std::move(node));
        }
    }

    // The files of each folder that did not make the limit become one node.
    const QLocale locale;
    for (const Folder& counted : folderTable) {
        const std::int64_t remaining = counted.count - counted.loadedCount;
        if (!counted.node || remaining < 1)
            continue;
        const QString name = QStringLiteral("Other indexed files (") +
                             locale.toString(static_cast<qlonglong>(remaining)) + QLatin1Char(')');
        counted.node->appendChild(FileNode::makeAggregate(counted.node->path(), name,
                                                          counted.size - counted.loadedSize, remaining));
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
