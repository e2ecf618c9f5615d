// The ScanIndexDatabase operations that read a whole saved scan back, merge a refreshed folder into it and
// cut a folder out of it. The connection, the row insert and the file format live in ScanIndexDatabase.cpp.

#include "base/CountText.h"
#include "base/NormalizedSelection.h"
#include "platform/Volumes.h"
#include "scan/FileNode.h"
#include "scan/SavedTreeReader.h"
#include "scan/ScanIndexDatabase.h"
#include "scan/ScanResult.h"
#include "scan/StartupDisk.h"

#include <QTimeZone>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <sqlite3.h>
#include <string_view>
#include <unistd.h>
#include <unordered_set>

namespace brimvale {
namespace {

// The plain reasons given where a check fails although no SQLite call did (the library would say "not an
// error" then).
const QString noRootMessage = QStringLiteral("The saved scan has no root.");
const QString focusMissingMessage = QStringLiteral("The folder is not in the saved scan.");
const QString outsideRootMessage = QStringLiteral("The folder lies outside the saved scan.");
const QString removeRootMessage = QStringLiteral("The scanned root cannot be removed.");

/// The path with its last component removed; "/" for a top-level item and for "/" itself.
std::string_view parentPath(std::string_view path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0)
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
    return QDateTime::fromMSecsSinceEpoch(millisecondsFromStoredSeconds(seconds), QTimeZone::utc());
}

double secondsSince1970Now()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

/// Sets the size of each folder above any of `starts`, up to the root (or "/"), to the sum of its
/// children's sizes: the folders on those paths are the only ones whose totals a change below them touches.
/// Each is summed once, deeper ones first (a folder's path is longer than its parent's), so that a parent
/// sums children that are already up to date. "/" has nothing above it. The folders are views into
/// `starts`: a deep path costs no copies of its ancestors.
void updateAncestorSizes(ScanIndexDatabase& database, const std::vector<std::string>& starts,
                         const std::string& root)
{
    std::unordered_set<std::string_view> queued;
    std::vector<std::string_view> folders;
    for (const auto& start : starts) {
        std::string_view folder = start;
        for (;;) {
            const std::string_view parent = parentPath(folder);
            // A folder already queued has every folder above it queued too.
            if (parent == folder || !queued.insert(parent).second)
                break;
            folders.push_back(parent);
            if (parent == root || parent == "/")
                break;
            folder = parent;
        }
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    for (const auto folder : folders) {
        // "path!=" keeps "/", its own parent, from counting itself.
        database.exec("UPDATE nodes SET size=(SELECT COALESCE(SUM(size),0) FROM nodes WHERE parent=?1 AND "
                      "path!=?1) WHERE path=?1",
                      {std::string(folder)});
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

} // namespace

ScanResult ScanIndexDatabase::loadSavedScan(const std::optional<std::filesystem::path>& focus,
                                            std::int64_t fileLimit, std::stop_token stopToken)
{
    // The rows are read once, in order: a small page cache does, and spares memory the tree needs.
    exec("PRAGMA cache_size=-256;");
    // The load sees the index in one state throughout.
    exec("BEGIN;");
    struct EndRead
    {
        ScanIndexDatabase& database;
        ~EndRead()
        {
            try {
                database.exec("COMMIT;");
            } catch (const BrimvaleError&) {
            }
        }
    } endRead{*this};
    const auto meta = readMeta();
    const auto root = meta.find("root");
    if (root == meta.end())
        throw Failure(noRootMessage);
    const std::string top = focus ? standardizedPath(*focus).native() : root->second;
    const SubtreeRange subtree(top);
    // The whole index (the usual case) is read in table order, which is cheaper than walking the primary
    // key's range and looking up every row; "+path" keeps the planner off the index. One folder of it is
    // read through the index, so that a small focus costs little in a large index.
    const bool whole = top == root->second;
    SavedTreeQuery query{top, whole ? "(+path=?1 OR (+path>=?2 AND +path<?3))" : SubtreeRange::condition,
                         subtree.values(), whole};
    // The same rows as a test on the path, so that the whole table can be read from its pages.
    if (whole)
        query.pathRange = SavedTreeQuery::PathRange{subtree.path, subtree.lower, subtree.upper};
    const FileNodePtr rootNode = readSavedTree(*this, query, std::max<std::int64_t>(fileLimit, 0), stopToken);
    if (!rootNode)
        throw Failure(focusMissingMessage);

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
        const auto message = QStringLiteral("Saved scan has %1. Rescan to review current errors.")
                                 .arg(countText(errors, QStringLiteral("inaccessible entry"),
                                                QStringLiteral("inaccessible entries")));
        result.errors.push_back(ScanError::make(rootNode->url(), std::make_shared<Failure>(message)));
    }
    if (rootNode->path() == "/") {
        // A scan of "/" covers every local disk mounted below it, so its figures are summed over them, as
        // the scan's own were; one file system's capacity would trip the capacity note falsely.
        const StartupDisk disk = startupDisk();
        result.volumeCapacity = disk.volumeCapacity;
        result.volumeAvailable = disk.volumeAvailable;
        result.volumeUsed = disk.volumeUsed;
    } else if (const auto capacity = volumeCapacity(rootNode->url())) {
        result.volumeCapacity = static_cast<std::int64_t>(capacity->total);
        result.volumeAvailable = static_cast<std::int64_t>(capacity->available);
        result.volumeUsed = static_cast<std::int64_t>(capacity->used);
    }
    return result;
}

void ScanIndexDatabase::mergeIncoming(const std::filesystem::path& refreshFile)
{
    mergeIncoming(std::vector<std::filesystem::path>{refreshFile});
}

void ScanIndexDatabase::mergeIncoming(const std::vector<std::filesystem::path>& refreshFiles)
{
    struct Incoming
    {
        std::unique_ptr<ScanIndexDatabase> database;
        std::string folder;
        std::int64_t errors;
    };
    const auto liveMeta = readMeta();
    const auto rootEntry = liveMeta.find("root");
    if (rootEntry == liveMeta.end())
        throw Failure(noRootMessage);
    const std::string& root = rootEntry->second;
    std::vector<Incoming> incoming;
    for (const auto& file : refreshFiles) {
        auto database = std::make_unique<ScanIndexDatabase>(file, false);
        const auto meta = database->readMeta();
        const auto folderEntry = meta.find("root");
        if (folderEntry == meta.end())
            throw Failure(noRootMessage);
        if (!isSameOrInsideText(folderEntry->second, root))
            throw Failure(outsideRootMessage);
        incoming.push_back({std::move(database), folderEntry->second, savedErrorCount(meta)});
    }
    if (incoming.empty())
        return;

    // One transaction for every folder: a refresh of many folders commits (and waits for the disk) once.
    // Each refresh file is read on its own connection and its rows copied as they are; no file name enters
    // a statement.
    inTransaction(*this, [&] {
        Statement insert(*this, "INSERT INTO nodes VALUES(?1,?2,?3,?4,?5,?6,?7)");
        std::vector<std::string> folders;
        // A refresh of the root replaces the count; one of a folder adds the folder's new count to the old
        // total.
        std::int64_t errors = 0;
        bool replacesRoot = false;
        for (const auto& file : incoming) {
            const SubtreeRange subtree(file.folder);
            exec(std::string("DELETE FROM nodes WHERE ") + SubtreeRange::condition, subtree.values());
            file.database->query("SELECT * FROM nodes", [&](const Statement& row) {
                insert.reset();
                for (int column = 0; column < 7; ++column) {
                    if (sqlite3_bind_value(insert.handle(), column + 1,
                                           sqlite3_column_value(row.handle(), column)) != SQLITE_OK)
                        fail();
                }
                insert.step();
            });
            folders.push_back(file.folder);
            replacesRoot = replacesRoot || file.folder == root;
            if (__builtin_add_overflow(errors, file.errors, &errors))
                errors = std::numeric_limits<std::int64_t>::max();
        }
        updateAncestorSizes(*this, folders, root);
        if (!replacesRoot && __builtin_add_overflow(errors, savedErrorCount(liveMeta), &errors))
            errors = std::numeric_limits<std::int64_t>::max();
        exec("INSERT OR REPLACE INTO meta VALUES('date',?1),('errors',?2)",
             {shortestDecimal(secondsSince1970Now()), std::to_string(errors)});
        exec("COMMIT;");
    });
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
    removeSubtreesBelow({folder}, root);
}

void ScanIndexDatabase::removeSubtrees(const std::vector<std::filesystem::path>& folderUrls)
{
    const auto meta = readMeta();
    const auto rootEntry = meta.find("root");
    if (rootEntry == meta.end())
        throw Failure(noRootMessage);
    const std::string& root = rootEntry->second;
    std::vector<std::string> folders;
    for (const auto& url : folderUrls) {
        auto folder = standardizedPath(url).native();
        if (folder != root && isSameOrInsideText(folder, root))
            folders.push_back(std::move(folder));
    }
    if (!folders.empty())
        removeSubtreesBelow(folders, root);
}

void ScanIndexDatabase::removeSubtreesBelow(const std::vector<std::string>& folders, const std::string& root)
{
    inTransaction(*this, [&] {
        for (const auto& folder : folders) {
            const SubtreeRange subtree(folder);
            exec(std::string("DELETE FROM nodes WHERE ") + SubtreeRange::condition, subtree.values());
        }
        updateAncestorSizes(*this, folders, root);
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
