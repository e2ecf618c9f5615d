#include "scan/SavedTreeReader.h"

#include "base/BrimvaleError.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace brimvale {
namespace {

// The columns every row comes with, in this order.
constexpr std::string_view columns = "rowid,path,parent,name,directory,size,logical,modified";

/// Hashes std::string and std::string_view alike, so a map keyed by text is searched with a view of a
/// column without copying it.
struct TextHash
{
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept
    {
        return std::hash<std::string_view>{}(text);
    }
};

std::string_view lastComponent(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// The parent path of `path` as a view of it; "/" for a top-level item and for "/" itself.
std::string_view parentView(std::string_view path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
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

/// What a folder holds in files, all of them and those loaded as nodes; keyed by the folder's path as the
/// files' parent column names it.
struct FolderFiles
{
    std::int64_t count = 0;
    std::int64_t size = 0;
    std::int64_t loadedCount = 0;
    std::int64_t loadedSize = 0;
    FileNode* node = nullptr; // the folder's node, once every row is read (none when it was not loaded)
};

using FolderFilesMap = std::unordered_map<std::string, FolderFiles, TextHash, std::equal_to<>>;

/// A file row that may make the limit. Only the rows that make it are read whole, at the end.
struct Candidate
{
    std::int64_t size = 0;
    std::int64_t sequence = 0; // the row's place in the order the rows come
    std::int64_t rowid = 0;
    FolderFiles* folder = nullptr;

    /// True when `a` makes the limit before `b` does: larger, or as large and earlier.
    static bool better(const Candidate& a, const Candidate& b)
    {
        return a.size != b.size ? a.size > b.size : a.sequence < b.sequence;
    }
};

/// The rows of a read as they come: the folders as nodes, the files counted per folder, and the `limit`
/// largest files (a heap with the one that would drop out first on top).
class Rows
{
public:
    explicit Rows(std::int64_t limit) : m_limit(limit) {}

    void add(const ScanIndexDatabase::Statement& row)
    {
        const std::int64_t rowid = row.columnInt64(0);
        const std::int64_t sequence = m_sequence++;
        const std::int64_t size = row.columnInt64(5);
        const auto parent = row.columnText(2);
        if (row.columnInt64(4) == 1) {
            addFolder(row, sequence, size, parent);
            return;
        }
        FolderFiles& folder = countFile(parent, size);
        if (m_limit == 0)
            return;
        const Candidate candidate{size, sequence, rowid, &folder};
        const auto worseOnTop = [](const Candidate& a, const Candidate& b) {
            return Candidate::better(a, b);
        };
        if (static_cast<std::int64_t>(candidates.size()) < m_limit) {
            candidates.push_back(candidate);
        } else if (Candidate::better(candidate, candidates.front())) {
            std::pop_heap(candidates.begin(), candidates.end(), worseOnTop);
            candidates.back() = candidate;
        } else {
            return;
        }
        std::push_heap(candidates.begin(), candidates.end(), worseOnTop);
    }

    std::vector<std::pair<std::int64_t, FileNodePtr>> folders; // with their sequence numbers, in order
    std::vector<std::pair<FileNode*, std::string>> unusualParents;
    FolderFilesMap filesByFolder;
    std::vector<Candidate> candidates;

private:
    void addFolder(const ScanIndexDatabase::Statement& row, std::int64_t sequence, std::int64_t size,
                   std::string_view parent)
    {
        std::string path(row.columnText(1));
        QString name = displayName(path, row.columnText(3));
        auto node = FileNode::makeDirectory(std::move(path), std::move(name));
        node->setSize(size);
        node->setLogicalSize(row.columnInt64(6));
        // The parent column holds the parent path of the row's path (the scanner writes it so); it is kept
        // aside only where it says something else.
        if (parent != parentView(node->path()))
            unusualParents.emplace_back(node.get(), std::string(parent));
        folders.emplace_back(sequence, std::move(node));
    }

    FolderFiles& countFile(std::string_view parent, std::int64_t size)
    {
        // Rows of one folder mostly come one after the other: the last folder is tried first.
        if (!m_lastFolder || parent != m_lastFolderPath) {
            auto found = filesByFolder.find(parent);
            if (found == filesByFolder.end())
                found = filesByFolder.emplace(std::string(parent), FolderFiles{}).first;
            m_lastFolder = &found->second;
            m_lastFolderPath.assign(parent);
        }
        ++m_lastFolder->count;
        m_lastFolder->size += size;
        return *m_lastFolder;
    }

    std::int64_t m_limit;
    std::int64_t m_sequence = 0;
    FolderFiles* m_lastFolder = nullptr;
    std::string m_lastFolderPath;
};

} // namespace

FileNodePtr readSavedTree(ScanIndexDatabase& database, const SavedTreeQuery& query, std::int64_t limit,
                          const std::stop_token& stop)
{
    Rows rows(limit);
    database.query("SELECT " + std::string(columns) + " FROM nodes WHERE " + query.condition, query.values,
                   [&](const ScanIndexDatabase::Statement& row) {
                       if (stop.stop_requested())
                           throw CancellationError();
                       rows.add(row);
                   });

    // The files that make the limit, in the order their rows came (the order children of equal size keep),
    // read whole now.
    std::vector<Candidate>& winners = rows.candidates;
    std::sort(winners.begin(), winners.end(),
              [](const Candidate& a, const Candidate& b) { return a.sequence < b.sequence; });
    std::vector<FileNodePtr> files;
    files.reserve(winners.size());
    ScanIndexDatabase::Statement fetch(database,
                                       "SELECT path,name,logical,modified FROM nodes WHERE rowid=?1");
    std::erase_if(winners, [&](const Candidate& winner) {
        fetch.reset();
        fetch.bindInt64(1, winner.rowid);
        if (!fetch.step())
            return true; // gone (never, in one read transaction): counted with the rest of its folder
        std::optional<std::int64_t> modified;
        if (!fetch.columnIsNull(3))
            modified = millisecondsFromStoredSeconds(fetch.columnDouble(3));
        auto node =
            FileNode::makeFile(std::string(fetch.columnText(0)), winner.size, fetch.columnInt64(2), modified);
        if (auto name = displayName(node->path(), fetch.columnText(1)); !name.isNull())
            node->setName(std::move(name));
        ++winner.folder->loadedCount;
        winner.folder->loadedSize += winner.size;
        files.push_back(std::move(node));
        return false;
    });

    // Folders, a later row with the same path in place of an earlier one. Nodes are found by their path; the
    // map holds views of the paths the nodes own.
    auto& folders = rows.folders;
    FolderFilesMap& filesByFolder = rows.filesByFolder;
    std::unordered_map<std::string_view, FileNode*> folderByPath;
    folderByPath.reserve(folders.size());
    for (auto& [sequence, node] : folders) {
        if (const auto earlier = folderByPath.find(node->path()); earlier != folderByPath.end()) {
            const FileNode* replaced = earlier->second;
            folderByPath.erase(earlier);
            for (auto& [_, kept] : folders) {
                if (kept.get() == replaced)
                    kept.reset();
            }
        }
        folderByPath.emplace(node->path(), node.get());
    }
    for (auto& [path, counted] : filesByFolder) {
        if (const auto found = folderByPath.find(path); found != folderByPath.end())
            counted.node = found->second;
    }

    FileNodePtr rootNode;
    if (const auto found = folderByPath.find(query.top); found != folderByPath.end())
        rootNode = found->second->shared_from_this();
    for (std::size_t i = 0; !rootNode && i < files.size(); ++i) {
        if (files[i]->path() == query.top)
            rootNode = files[i];
    }
    if (!rootNode)
        return nullptr;

    // Each node goes to its loaded parent, in the order the rows came; a node whose parent was not loaded
    // stays out of the tree.
    std::unordered_map<const FileNode*, std::string> recordedParent(
        std::make_move_iterator(rows.unusualParents.begin()),
        std::make_move_iterator(rows.unusualParents.end()));
    auto folder = folders.begin();
    std::size_t file = 0;
    while (folder != folders.end() || file < files.size()) {
        if (file == files.size() || (folder != folders.end() && folder->first < winners[file].sequence)) {
            const FileNodePtr& node = folder++->second;
            if (!node || node == rootNode)
                continue;
            const auto unusual = recordedParent.find(node.get());
            const std::string_view parent = unusual != recordedParent.end()
                                                ? std::string_view(unusual->second)
                                                : parentView(node->path());
            if (parent == node->path())
                continue;
            if (const auto found = folderByPath.find(parent); found != folderByPath.end())
                found->second->appendChild(node);
        } else {
            FileNode* parent = winners[file].folder->node;
            FileNodePtr& node = files[file++];
            if (parent && node != rootNode && parent != node.get())
                parent->appendChild(std::move(node));
        }
    }

    // The files of each folder that did not make the limit become one node.
    const QLocale locale;
    for (const auto& [path, counted] : filesByFolder) {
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
