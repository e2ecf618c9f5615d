// The ScanIndexDatabase operations that read a whole saved scan back, merge a refreshed folder into it and
// cut a folder out of it. The connection, the row insert and the file format live in ScanIndexDatabase.cpp.

#include "platform/Volumes.h"
#include "scan/FileNode.h"
#include "scan/ScanIndexDatabase.h"
#include "scan/ScanResult.h"
#include "services/NormalizedSelection.h"

#include <QLocale>
#include <QTimeZone>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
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

bool isSameOrInsideText(const std::string& path, const std::string& folder)
{
    if (folder == "/")
        return !path.empty() && path[0] == '/';
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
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
std::optional<std::int64_t> parseInteger(const std::string& text)
{
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // Parse with the sign in place so that the most negative value is still in range.
    const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto result =
        std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (result.ec != std::errc() || result.ptr != signedDigits.data() + signedDigits.size())
        return std::nullopt;
    return value;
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

struct LoadedRow
{
    FileNodePtr node;
    std::string path;
    std::string parent;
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

    // Every folder at or below the top, then the largest files up to the limit.
    std::vector<Value> values = subtree.values();
    values.emplace_back(std::max<std::int64_t>(fileLimit, 0));
    const std::string columns = "path,parent,name,directory,size,logical,modified";
    const std::string rowsQuery = "SELECT " + columns + " FROM nodes WHERE " + SubtreeRange::condition +
                                  " AND directory=1 UNION ALL SELECT * FROM (SELECT " + columns +
                                  " FROM nodes WHERE " + SubtreeRange::condition +
                                  " AND directory=0 ORDER BY size DESC LIMIT ?4)";

    std::vector<LoadedRow> rows;
    std::unordered_map<std::string, std::size_t> rowByPath;
    query(rowsQuery, values, [&](const Statement& row) {
        if (stopToken.stop_requested())
            throw CancellationError();
        LoadedRow loaded;
        loaded.path = std::string(row.columnText(0));
        loaded.parent = std::string(row.columnText(1));
        // The display name is the last path component except for "/"; the stored name is normally that
        // same text, so a node carries a name of its own only where they differ.
        const auto stored = row.columnText(2);
        QString name;
        if (loaded.path == "/")
            name = QStringLiteral("Startup Disk");
        else if (stored != lastComponent(loaded.path))
            name = QString::fromUtf8(stored.data(), static_cast<qsizetype>(stored.size()));
        if (row.columnInt64(3) == 1) {
            loaded.node = FileNode::makeDirectory(loaded.path, std::move(name));
            loaded.node->setSize(row.columnInt64(4));
            loaded.node->setLogicalSize(row.columnInt64(5));
        } else {
            std::optional<std::int64_t> modified;
            if (!row.columnIsNull(6))
                modified = millisecondsFromSeconds(row.columnDouble(6));
            loaded.node = FileNode::makeFile(loaded.path, row.columnInt64(4), row.columnInt64(5), modified);
            if (!name.isNull())
                loaded.node->setName(std::move(name));
        }
        const auto [found, inserted] = rowByPath.try_emplace(loaded.path, rows.size());
        if (inserted)
            rows.push_back(std::move(loaded));
        else
            rows[found->second] = std::move(loaded);
    });

    const auto topRow = rowByPath.find(top);
    if (topRow == rowByPath.end())
        throw Failure(focusMissingMessage);
    const FileNodePtr rootNode = rows[topRow->second].node;

    // Link each node to its loaded parent; a node whose parent was not loaded stays out of the tree.
    for (const auto& row : rows) {
        if (row.node == rootNode || row.parent == row.path)
            continue;
        if (const auto parent = rowByPath.find(row.parent); parent != rowByPath.end())
            rows[parent->second].node->appendChild(row.node);
    }

    // The files of each folder that did not make the limit become one node.
    query(std::string("SELECT parent,COUNT(*),SUM(size) FROM nodes WHERE ") + SubtreeRange::condition +
              " AND directory=0 GROUP BY parent",
          subtree.values(), [&](const Statement& row) {
              const auto folder = rowByPath.find(std::string(row.columnText(0)));
              if (folder == rowByPath.end())
                  return;
              const FileNodePtr& node = rows[folder->second].node;
              std::int64_t loadedCount = 0;
              std::int64_t loadedSize = 0;
              for (const auto& child : node->children()) {
                  if (!child->isDirectory()) {
                      ++loadedCount;
                      loadedSize += child->size();
                  }
              }
              const std::int64_t remaining = row.columnInt64(1) - loadedCount;
              if (remaining < 1)
                  return;
              const QString name = QStringLiteral("Other indexed files (") +
                                   QLocale().toString(static_cast<qlonglong>(remaining)) + QLatin1Char(')');
              node->appendChild(
                  FileNode::makeAggregate(node->path(), name, row.columnInt64(2) - loadedSize, remaining));
          });
    rows.clear();
    rowByPath.clear();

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
    if (const auto capacity = volumeCapacity(rootNode->url())) {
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
        throw SystemError(errno);
}

} // namespace brimvale
