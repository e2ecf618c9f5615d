// The ScanIndexDatabase operations that read a whole saved scan back, merge a refreshed folder into it and
// cut a folder out of it. The connection, the row insert and the file format live in ScanIndexDatabase.cpp.

#include "base/NormalizedSelection.h"
#include "platform/Volumes.h"
#include "scan/FileNode.h"
#include "scan/ScanIndexDatabase.h"
#include "scan/ScanResult.h"
#include "scan/StartupDisk.h"

#include <QLocale>
#include <QTimeZone>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <unistd.h>
#include <unordered_map>

namespace brimvale {
namespace {

// The plain reasons given where a check fails although no SQLite call did (the library would say "not an
// error" then).
const QString noRootMessage = QStringLiteral("The saved scan has no root.");
const QString focusMissingMessage = QStringLiteral("The folder is not in the saved scan.");
const QString outsideRootMessage = QStringLiteral("The folder lies outside the saved scan.");
const QString removeRootMessage = QStringLiteral("The scanned root cannot be removed.");

/// The path with its last component removed; "/" for a top-level item and for "/" itself.
std::string parentPath(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

/// The rows of `folder` and everything below it, as bound values: "path=?1 OR (path>=?2 AND path<?3)".
/// Under the binary collation a path lies below the folder exactly when it sorts from "folder/" up to, not
/// including, "folder0" ("0" follows "/"), so the primary key answers the condition as one range; no pattern
/// matching is involved, and percent signs or underscores in names need no escaping.
struct SubtreeRange
{
    explicit SubtreeRange(const std::string& folder)
        : path(folder), lower(folder == "/" ? "/" : folder + "/"),
          upper(lower.substr(0, lower.size() - 1) + "0")
    {}

    static constexpr const char* condition = "(path=?1 OR (path>=?2 AND path<?3))";
    std::vector<ScanIndexDatabase::Value> values() const { return {path, lower, upper}; }

    std::string path;
    std::string lower;
    std::string upper;
};

/// A decimal integer: an optional sign and digits only, within the 64-bit range.
std::optional<std::int64_t> parseInteger(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulate the magnitude unsigned, so that the most negative value is still in range.
    const std::uint64_t bound = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        const auto value = static_cast<std::uint64_t>(digit - '0');
        if (magnitude > (bound - value) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + value;
    }
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

/// The saved error count: the meta value parsed as a decimal integer, 0 when missing or unparsable.
std::int64_t savedErrorCount(const std::map<std::string, std::string>& meta)
{
    const auto found = meta.find("errors");
    return parseInteger(found == meta.end() ? "0" : found->second).value_or(0);
}

/// A stored modification time as milliseconds; a value no date can hold reads as 1970.
std::int64_t millisecondsFromSeconds(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14)
        return 0;
    return std::llround(seconds * 1000.0);
}

std::string_view lastComponent(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// Seconds since 1970 as a date; the whole text must be a number, with no leading white space. Anything
/// else (and a value no date can hold) is 1970-01-01 00:00:00 UTC.
QDateTime savedScanDate(const std::map<std::string, std::string>& meta)
{
    const auto found = meta.find("date");
    std::string_view text = found == meta.end() ? std::string_view("0") : std::string_view(found->second);
    // from_chars reads no leading "+" and ignores the locale's decimal mark, unlike strtod.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    double seconds = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
        seconds = 0;
    return QDateTime::fromMSecsSinceEpoch(millisecondsFromSeconds(seconds), QTimeZone::utc());
}

double secondsSince1970Now()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

/// Sets the size of each folder from the parent of `start` up to the root (or "/") to the sum of its
/// children's sizes; the folders on that path are the only ones whose totals a change below them touches.
/// When `start` is "/" there is nothing above it.
void updateAncestorSizes(ScanIndexDatabase& database, const std::string& start, const std::string& root)
{
    std::string folder = parentPath(start);
    while (folder != start) {
        // "path!=" keeps "/", its own parent, from counting itself.
        database.exec("UPDATE nodes SET size=(SELECT COALESCE(SUM(size),0) FROM nodes WHERE parent=?1 AND "
                      "path!=?1) WHERE path=?1",
                      {folder});
        if (folder == root || folder == "/")
            break;
        folder = parentPath(folder);
    }
}

/// Runs `work` inside a write transaction that it commits itself; on any failure rolls back (ignoring the
/// rollback's own failure) and passes the first error on.
template <typename Work> void inTransaction(ScanIndexDatabase& database, Work work)
{
    try {
        database.exec("BEGIN IMMEDIATE;");
        work();
    } catch (...) {
        try {
            database.exec("ROLLBACK;");
        } catch (const BrimvaleError&) {
        }
        throw;
    }
}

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

/// What a folder holds in files, all of them and those loaded as nodes; keyed by the folder's path as the
/// files' parent column names it.
struct FolderFiles
{
    std::int64_t count = 0;
    std::int64_t size = 0;
    std::int64_t loadedCount = 0;
    std::int64_t loadedSize = 0;
    FileNode* node = nullptr; // the folder's node, once the rows are read (none when it was not loaded)
};

/// A file row that may make the limit: the `limit` largest files, equal sizes in the order the rows come.
/// Its texts wait in a shared buffer; only the rows that make the limit become nodes, at the end.
struct Candidate
{
    std::int64_t size = 0;
    std::int64_t sequence = 0; // the row's place in the query's order
    std::int64_t logicalSize = 0;
    std::optional<std::int64_t> modifiedMSecs;
    FolderFiles* folder = nullptr;
    std::size_t textOffset = 0; // the path, then the stored name when it is not the path's last component
    std::uint32_t pathLength = 0;
    std::uint32_t nameLength = 0;
    bool hasName = false;

    /// True when `a` makes the limit before `b` does: larger, or as large and earlier.
    static bool better(const Candidate& a, const Candidate& b)
    {
        return a.size != b.size ? a.size > b.size : a.sequence < b.sequence;
    }
};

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

/// Builds the tree of a saved scan from its rows in one pass: every folder, the `limit` largest files and
/// per folder the count and size of all its files, for the aggregates of those that did not make it.
class SavedTreeBuilder
{
public:
    explicit SavedTreeBuilder(std::int64_t limit) : m_limit(limit) {}

    void addRow(const ScanIndexDatabase::Statement& row)
    {
        const std::int64_t sequence = m_sequence++;
        const std::int64_t size = row.columnInt64(4);
        const auto parent = row.columnText(1);
        if (row.columnInt64(3) == 1) {
            addFolder(row, sequence, size, parent);
            return;
        }
        FolderFiles& folder = countFile(parent, size);
        if (m_limit == 0)
            return;
        const bool full = static_cast<std::int64_t>(m_candidates.size()) == m_limit;
        Candidate candidate;
        candidate.size = size;
        candidate.sequence = sequence;
        if (full && !Candidate::better(candidate, m_candidates.front()))
            return;
        const auto path = row.columnText(0);
        const auto stored = row.columnText(2);
        candidate.logicalSize = row.columnInt64(5);
        if (!row.columnIsNull(6))
            candidate.modifiedMSecs = millisecondsFromSeconds(row.columnDouble(6));
        candidate.folder = &folder;
        candidate.textOffset = m_texts.size();
        candidate.pathLength = static_cast<std::uint32_t>(path.size());
        m_texts += path;
        candidate.hasName = path == "/" || stored != lastComponent(path);
        if (candidate.hasName) {
            candidate.nameLength = static_cast<std::uint32_t>(stored.size());
            m_texts += stored;
        }
        m_liveTextBytes += candidate.pathLength + candidate.nameLength;
        if (full) {
            std::pop_heap(m_candidates.begin(), m_candidates.end(), worseOnTop);
            m_liveTextBytes -= m_candidates.back().pathLength + m_candidates.back().nameLength;
            m_candidates.back() = candidate;
        } else {
            m_candidates.push_back(candidate);
        }
        std::push_heap(m_candidates.begin(), m_candidates.end(), worseOnTop);
        // Texts of files that dropped out again stay in the buffer until they are most of it.
        if (m_texts.size() > 2 * m_liveTextBytes + (1 << 20))
            compactTexts();
    }

    /// The tree rooted at the node of `top`; nothing when that row was not loaded.
    FileNodePtr finish(const std::string& top)
    {
        // Folders, a later row with the same path in place of an earlier one. Nodes are found by their path;
        // the map holds views of the paths the nodes own.
        std::unordered_map<std::string_view, FileNode*> folderByPath;
        folderByPath.reserve(m_folders.size());
        for (auto& [sequence, node] : m_folders) {
            if (const auto earlier = folderByPath.find(node->path()); earlier != folderByPath.end()) {
                const FileNode* replaced = earlier->second;
                folderByPath.erase(earlier);
                for (auto& [_, kept] : m_folders) {
                    if (kept.get() == replaced)
                        kept.reset();
                }
            }
            folderByPath.emplace(node->path(), node.get());
        }
        for (auto& [path, files] : m_filesByFolder) {
            if (const auto found = folderByPath.find(path); found != folderByPath.end())
                files.node = found->second;
        }

        // The files that made the limit, in the order their rows came (the order children of equal size
        // keep).
        std::sort(m_candidates.begin(), m_candidates.end(),
                  [](const Candidate& a, const Candidate& b) { return a.sequence < b.sequence; });
        std::vector<FileNodePtr> files;
        files.reserve(m_candidates.size());
        for (const auto& candidate : m_candidates) {
            const std::string_view text(m_texts.data() + candidate.textOffset,
                                        candidate.pathLength + candidate.nameLength);
            auto node = FileNode::makeFile(std::string(text.substr(0, candidate.pathLength)), candidate.size,
                                           candidate.logicalSize, candidate.modifiedMSecs);
            if (candidate.hasName)
                node->setName(displayName(node->path(), text.substr(candidate.pathLength)));
            ++candidate.folder->loadedCount;
            candidate.folder->loadedSize += candidate.size;
            files.push_back(std::move(node));
        }
        m_texts = {};

        FileNodePtr rootNode;
        if (const auto found = folderByPath.find(top); found != folderByPath.end())
            rootNode = found->second->shared_from_this();
        for (std::size_t i = 0; !rootNode && i < files.size(); ++i) {
            if (files[i]->path() == top)
                rootNode = files[i];
        }
        if (!rootNode)
            return nullptr;

        // Each node goes to its loaded parent, in the order the rows came; a node whose parent was not loaded
        // stays out of the tree.
        std::unordered_map<const FileNode*, std::string> recordedParent(
            std::make_move_iterator(m_unusualParents.begin()),
            std::make_move_iterator(m_unusualParents.end()));
        auto folder = m_folders.begin();
        std::size_t file = 0;
        while (folder != m_folders.end() || file < files.size()) {
            if (file == files.size() ||
                (folder != m_folders.end() && folder->first < m_candidates[file].sequence)) {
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
                FileNode* parent = m_candidates[file].folder->node;
                FileNodePtr& node = files[file++];
                if (parent && node != rootNode && parent != node.get())
                    parent->appendChild(std::move(node));
            }
        }

        // The files of each folder that did not make the limit become one node.
        for (const auto& [path, counted] : m_filesByFolder) {
            const std::int64_t remaining = counted.count - counted.loadedCount;
            if (!counted.node || remaining < 1)
                continue;
            const QString name = QStringLiteral("Other indexed files (") +
                                 QLocale().toString(static_cast<qlonglong>(remaining)) + QLatin1Char(')');
            counted.node->appendChild(FileNode::makeAggregate(counted.node->path(), name,
                                                              counted.size - counted.loadedSize, remaining));
        }
        return rootNode;
    }

private:
    static bool worseOnTop(const Candidate& a, const Candidate& b) { return Candidate::better(a, b); }

    void addFolder(const ScanIndexDatabase::Statement& row, std::int64_t sequence, std::int64_t size,
                   std::string_view parent)
    {
        std::string path(row.columnText(0));
        auto node = FileNode::makeDirectory(path, displayName(path, row.columnText(2)));
        node->setSize(size);
        node->setLogicalSize(row.columnInt64(5));
        // The parent column holds the parent path of the row's path (the scanner writes it so); it is kept
        // aside only where it says something else, and nodes are linked by it as recorded.
        if (parent != parentView(node->path()))
            m_unusualParents.emplace_back(node.get(), std::string(parent));
        m_folders.emplace_back(sequence, std::move(node));
    }

    FolderFiles& countFile(std::string_view parent, std::int64_t size)
    {
        // Rows of one folder mostly come one after the other: the last folder is tried first.
        if (!m_lastFolder || parent != m_lastFolderPath) {
            auto found = m_filesByFolder.find(parent);
            if (found == m_filesByFolder.end())
                found = m_filesByFolder.emplace(std::string(parent), FolderFiles{}).first;
            m_lastFolder = &found->second;
            m_lastFolderPath.assign(parent);
        }
        ++m_lastFolder->count;
        m_lastFolder->size += size;
        return *m_lastFolder;
    }

    void compactTexts()
    {
        std::string texts;
        texts.reserve(m_liveTextBytes);
        for (auto& candidate : m_candidates) {
            const auto length = candidate.pathLength + candidate.nameLength;
            const auto offset = texts.size();
            texts.append(m_texts, candidate.textOffset, length);
            candidate.textOffset = offset;
        }
        m_texts = std::move(texts);
    }

    std::int64_t m_limit;
    std::int64_t m_sequence = 0;
    std::unordered_map<std::string, FolderFiles, TextHash, std::equal_to<>> m_filesByFolder;
    FolderFiles* m_lastFolder = nullptr;
    std::string m_lastFolderPath;
    std::vector<std::pair<std::int64_t, FileNodePtr>> m_folders; // with their places in the query's order
    std::vector<std::pair<FileNode*, std::string>> m_unusualParents;
    std::vector<Candidate> m_candidates; // a heap by Candidate::better, the worst on top
    std::string m_texts;
    std::size_t m_liveTextBytes = 0;
};

} // namespace

ScanResult ScanIndexDatabase::loadSavedScan(const std::optional<std::filesystem::path>& focus,
                                            std::int64_t fileLimit, std::stop_token stopToken)
{
    const auto meta = readMeta();
    const auto root = meta.find("root");
    if (root == meta.end())
        throw Failure(noRootMessage);
    const std::string top = focus ? standardizedPath(*focus).native() : root->second;
    const SubtreeRange subtree(top);
    const std::int64_t limit = std::max<std::int64_t>(fileLimit, 0);
    // The whole index (the usual case) is read in table order, which is cheaper than walking the primary
    // key's range and looking up every row; "+path" keeps the planner off the index. One folder of it is
    // read through the index, so that a small focus costs little in a large index.
    const std::string condition =
        top == root->second ? "(+path=?1 OR (+path>=?2 AND +path<?3))" : SubtreeRange::condition;

    // One pass over the rows: reading a large index once is all the loading it takes.
    SavedTreeBuilder builder(limit);
    query("SELECT path,parent,name,directory,size,logical,modified FROM nodes WHERE " + condition,
          subtree.values(), [&](const Statement& row) {
              if (stopToken.stop_requested())
                  throw CancellationError();
              builder.addRow(row);
          });
    const FileNodePtr rootNode = builder.finish(top);
    if (!rootNode)
        throw Failure(focusMissingMessage);

    rootNode->sortChildrenBySize();

    ScanResult result;
    result.id = QUuid::createUuid();
    result.rootNode = rootNode;
    result.scanDate = savedScanDate(meta);
    result.totalSize = rootNode->size();
    const auto [files, directories] = rootNode->countFilesAndDirectories();
    result.totalFiles = files;
    result.totalDirectories = directories;
    result.scanDuration = 0;
    result.rootPath = rootNode->url();
    if (const auto errors = savedErrorCount(meta); errors >= 1) {
        const auto message =
            QStringLiteral("Saved scan has %1 inaccessible entries. Rescan to review current errors.")
                .arg(static_cast<qlonglong>(errors));
        result.errors.push_back(ScanError::make(rootNode->url(), std::make_shared<Failure>(message)));
    }
    if (rootNode->path() == "/") {
        // A scan of "/" covers every local disk mounted below it, so its figures are summed over them, as
        // the scan's own were; one file system's capacity would trip the capacity note falsely.
        const StartupDisk disk = startupDisk();
        result.volumeCapacity = disk.volumeCapacity;
        result.volumeAvailable = disk.volumeAvailable;
    } else if (const auto capacity = volumeCapacity(rootNode->url())) {
        result.volumeCapacity = static_cast<std::int64_t>(capacity->total);
        result.volumeAvailable = static_cast<std::int64_t>(capacity->available);
    }
    return result;
}

void ScanIndexDatabase::mergeIncoming(const std::filesystem::path& refreshFile)
{
    ScanIndexDatabase incoming(refreshFile, false);
    const auto incomingMeta = incoming.readMeta();
    const auto folderEntry = incomingMeta.find("root");
    if (folderEntry == incomingMeta.end())
        throw Failure(noRootMessage);
    const auto liveMeta = readMeta();
    const auto rootEntry = liveMeta.find("root");
    if (rootEntry == liveMeta.end())
        throw Failure(noRootMessage);
    const std::string& folder = folderEntry->second;
    const std::string& root = rootEntry->second;
    if (!isSameOrInsideText(folder, root))
        throw Failure(outsideRootMessage);

    // The file name is bound, never spliced into the statement, so no name can change what it does.
    exec("ATTACH DATABASE ?1 AS incoming", {refreshFile.native()});
    try {
        inTransaction(*this, [&] {
            const SubtreeRange subtree(folder);
            exec(std::string("DELETE FROM nodes WHERE ") + SubtreeRange::condition, subtree.values());
            exec("INSERT INTO nodes SELECT * FROM incoming.nodes;");
            updateAncestorSizes(*this, folder, root);
            // A refresh of the root replaces the count; one of a folder adds the folder's new count to the
            // old total.
            std::int64_t errors = savedErrorCount(incomingMeta);
            if (folder != root && __builtin_add_overflow(errors, savedErrorCount(liveMeta), &errors))
                errors = std::numeric_limits<std::int64_t>::max();
            exec("INSERT OR REPLACE INTO meta VALUES('date',?1),('errors',?2)",
                 {shortestDecimal(secondsSince1970Now()), std::to_string(errors)});
            exec("COMMIT;");
        });
    } catch (...) {
        try {
            exec("DETACH DATABASE incoming");
        } catch (const BrimvaleError&) {
        }
        throw;
    }
    try {
        exec("DETACH DATABASE incoming");
    } catch (const BrimvaleError&) {
    }
}

void ScanIndexDatabase::removeSubtree(const std::filesystem::path& folderUrl)
{
    const std::string folder = standardizedPath(folderUrl).native();
    const auto meta = readMeta();
    const auto rootEntry = meta.find("root");
    if (rootEntry == meta.end())
        throw Failure(noRootMessage);
    const std::string& root = rootEntry->second;
    if (folder == root)
        throw Failure(removeRootMessage);
    if (!isSameOrInsideText(folder, root))
        throw Failure(outsideRootMessage);

    inTransaction(*this, [&] {
        const SubtreeRange subtree(folder);
        exec(std::string("DELETE FROM nodes WHERE ") + SubtreeRange::condition, subtree.values());
        updateAncestorSizes(*this, folder, root);
        exec("COMMIT;");
    });
}

void ScanIndexDatabase::removeIndexFile(const std::filesystem::path& file)
{
    // Only this one file: a folder (or anything else that cannot be unlinked) fails with the system's error.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        throw SystemError::aboutFile(errno, file);
}

} // namespace brimvale
