// The ScanIndexDatabase operation that reads a saved scan back, and what finding rows by path takes (shared
// with ScanIndexDatabaseChange.cpp, which merges and cuts). The connection, the row insert and the file
// format live in ScanIndexDatabase.cpp.

#include "base/CountText.h"
#include "base/NormalizedSelection.h"
#include "platform/Volumes.h"
#include "scan/FileNode.h"
#include "scan/SavedTreeReader.h"
#include "scan/ScanIndexDatabase.h"
#include "scan/ScanIndexRows.h"
#include "scan/ScanResult.h"
#include "scan/StartupDisk.h"

#include <QTimeZone>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <string_view>
#include <unistd.h>
#include <unordered_set>

namespace brimvale {

namespace indexrows {

const QString noRootMessage = QStringLiteral("The saved scan has no root.");
const QString focusMissingMessage = QStringLiteral("The folder is not in the saved scan.");
const QString outsideRootMessage = QStringLiteral("The folder lies outside the saved scan.");
const QString removeRootMessage = QStringLiteral("The scanned root cannot be removed.");

namespace {

constexpr const char* rowColumns = "rowid,folder,parent,size,elsewhere,device,inode";

Located locatedFrom(const ScanIndexDatabase::Statement& row)
{
    Located located;
    located.rowid = row.columnInt64(0);
    if (!row.columnIsNull(1))
        located.folder = row.columnInt64(1);
    if (!row.columnIsNull(2))
        located.parent = row.columnInt64(2);
    located.size = row.columnInt64(3);
    located.elsewhere = !row.columnIsNull(4) && row.columnInt64(4) != 0;
    if (!row.columnIsNull(5) && !row.columnIsNull(6))
        located.link = FileIdentity{static_cast<std::uint64_t>(row.columnInt64(5)),
                                    static_cast<std::uint64_t>(row.columnInt64(6))};
    return located;
}

} // namespace

std::optional<SavedMeta> readSavedMeta(ScanIndexDatabase& database)
{
    database.requireCurrentFormat();
    SavedMeta saved{database.readMeta(), {}};
    const auto root = saved.values.find("root");
    if (root == saved.values.end())
        return std::nullopt;
    saved.root = root->second;
    return saved;
}

SavedMeta requireSavedMeta(ScanIndexDatabase& database)
{
    auto saved = readSavedMeta(database);
    if (!saved)
        throw ScanIndexDatabase::Failure(noRootMessage);
    return std::move(*saved);
}

std::optional<Located> locate(ScanIndexDatabase& database, const std::string& root, const std::string& path)
{
    if (!isSameOrInsideText(path, root))
        return std::nullopt;
    std::optional<Located> at;
    database.query(std::string("SELECT ") + rowColumns +
                       " FROM nodes WHERE parent IS NULL AND name=?1 ORDER BY rowid DESC LIMIT 1",
                   {root}, [&](const ScanIndexDatabase::Statement& row) { at = locatedFrom(row); });
    if (!at || path == root)
        return at;
    // Name by name from the root, each a lookup in the index on (parent, name); of a name written twice the
    // later row stands.
    ScanIndexDatabase::Statement child(database, std::string("SELECT ") + rowColumns +
                                                     " FROM nodes WHERE parent=?1 AND name=?2 ORDER BY rowid "
                                                     "DESC LIMIT 1");
    std::string_view rest = std::string_view(path).substr(root == "/" ? 1 : root.size() + 1);
    while (!rest.empty()) {
        if (!at->folder)
            return std::nullopt; // a path through a file
        const auto slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        child.reset();
        child.bindInt64(1, *at->folder);
        child.bindText(2, name);
        if (!child.step())
            return std::nullopt;
        at = locatedFrom(child);
    }
    return at;
}

std::optional<std::string> pathOf(ScanIndexDatabase& database, std::int64_t rowid)
{
    std::vector<std::string> names;
    std::optional<std::int64_t> parent;
    bool found = false;
    database.query("SELECT parent,name FROM nodes WHERE rowid=?1", {rowid},
                   [&](const ScanIndexDatabase::Statement& row) {
                       found = true;
                       if (!row.columnIsNull(0))
                           parent = row.columnInt64(0);
                       names.emplace_back(row.columnText(1));
                   });
    if (!found)
        return std::nullopt;
    ScanIndexDatabase::Statement folder(
        database, "SELECT parent,name FROM nodes WHERE folder=?1 ORDER BY rowid DESC LIMIT 1");
    std::unordered_set<std::int64_t> seen; // damaged numbers may run in a ring
    while (parent) {
        if (!seen.insert(*parent).second)
            return std::nullopt;
        folder.reset();
        folder.bindInt64(1, *parent);
        if (!folder.step())
            return std::nullopt;
        names.emplace_back(folder.columnText(1));
        parent = folder.columnIsNull(0) ? std::nullopt : std::optional(folder.columnInt64(0));
    }
    // The last name is the root's, its whole path.
    std::string path = names.back();
    for (auto name = names.rbegin() + 1; name != names.rend(); ++name)
        path.append(path.ends_with('/') ? "" : "/").append(*name);
    return path;
}

} // namespace indexrows

using namespace indexrows;

namespace {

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

} // namespace

std::vector<std::pair<std::string, int>> indexrows::unreadableItems(ScanIndexDatabase& database)
{
    // A folder's path is built once from its row up, through the numbers of the folders above it.
    std::map<std::int64_t, std::optional<std::string>> folders;
    ScanIndexDatabase::Statement folderRow(database, "SELECT parent,name FROM nodes WHERE folder=?1");
    const auto pathOfFolder = [&](std::int64_t number) -> std::optional<std::string> {
        std::vector<std::pair<std::int64_t, std::string>> climbed;
        std::optional<std::string> path;
        std::unordered_set<std::int64_t> seen; // damaged numbers may run in a ring
        for (std::int64_t at = number;;) {
            if (const auto known = folders.find(at); known != folders.end()) {
                path = known->second;
                break;
            }
            if (!seen.insert(at).second)
                break;
            folderRow.reset();
            folderRow.bindInt64(1, at);
            if (!folderRow.step())
                break;
            std::string name(folderRow.columnText(1));
            if (folderRow.columnIsNull(0)) {
                path = std::move(name); // the root: its whole path
                folders[at] = path;
                break;
            }
            climbed.emplace_back(at, std::move(name));
            at = folderRow.columnInt64(0);
        }
        // Down again, naming every folder met on the way.
        for (auto level = climbed.rbegin(); level != climbed.rend(); ++level) {
            if (path)
                path = *path == "/" ? "/" + level->second : *path + "/" + level->second;
            folders[level->first] = path;
        }
        return path;
    };
    std::vector<std::pair<std::string, int>> items;
    database.query("SELECT parent,name,error FROM unreadable ORDER BY rowid", [&](const auto& row) {
        std::string name(row.columnText(1));
        const int error = static_cast<int>(row.columnInt64(2));
        if (row.columnIsNull(0)) {
            items.emplace_back(std::move(name), error);
        } else if (const auto folder = pathOfFolder(row.columnInt64(0))) {
            items.emplace_back(*folder == "/" ? "/" + name : *folder + "/" + name, error);
        }
    });
    return items;
}

std::int64_t indexrows::savedErrorCount(const std::map<std::string, std::string>& meta)
{
    const auto found = meta.find("errors");
    return parseInteger(found == meta.end() ? "0" : found->second).value_or(0);
}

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
    const auto saved = requireSavedMeta(*this);
    const auto& meta = saved.values;
    const std::string top = focus ? standardizedPath(*focus).native() : saved.root;
    const auto located = locate(*this, saved.root, top);
    if (!located || (!located->folder && fileLimit < 1))
        throw Failure(focusMissingMessage);

    FileNodePtr rootNode;
    if (located->folder) {
        // The whole index (the usual case) is read in table order, and from its pages where it can be; one
        // folder of it through the index on `parent`, so that a small focus costs little in a large index.
        SavedTreeQuery query{top, located->rowid};
        if (top != saved.root)
            query.subtreeOf = located->folder;
        rootNode = readSavedTree(*this, query, std::max<std::int64_t>(fileLimit, 0), stopToken);
        if (!rootNode)
            throw Failure(focusMissingMessage);
    } else {
        // A focus on a file gives that file alone.
        query("SELECT size,logical,modified,elsewhere,own FROM nodes WHERE rowid=?1", {located->rowid},
              [&](const Statement& row) {
                  rootNode = FileNode::makeFile(
                      top, row.columnInt64(0), row.columnInt64(1),
                      row.columnIsNull(2)
                          ? std::nullopt
                          : std::optional(millisecondsFromStoredSeconds(row.columnDouble(2))));
                  rootNode->setCountedElsewhere(!row.columnIsNull(3) && row.columnInt64(3) != 0);
                  rootNode->setSymbolicLink(!row.columnIsNull(4));
              });
        if (!rootNode)
            throw Failure(focusMissingMessage);
    }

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
    // The items the scan could not read keep their marks and reasons; an index of the earlier format
    // knows only how many there were, and so does one merged from it for those it cannot name.
    std::int64_t named = 0;
    if (hasUnreadableTable()) {
        for (auto& [path, error] : unreadableItems(*this)) {
            ++named;
            if (isSameOrInsideText(path, top))
                result.errors.push_back(
                    ScanError::make(std::move(path), std::make_shared<SystemError>(error)));
        }
    }
    if (const auto errors = savedErrorCount(meta) - named; errors >= 1) {
        const auto message = QStringLiteral("Saved scan has %1. Rescan to review current errors.")
                                 .arg(countText(errors, QStringLiteral("inaccessible entry"),
                                                QStringLiteral("inaccessible entries")));
        result.errors.push_back(ScanError::make(rootNode->url(), std::make_shared<Failure>(message)));
    }
    return result;
}

void ScanIndexDatabase::readVolumeFigures(ScanResult& result)
{
    if (!result.rootNode)
        return;
    if (result.rootNode->path() == "/") {
        // A scan of "/" covers every local disk mounted below it, so its figures are summed over them, as
        // the scan's own were; one file system's capacity would trip the capacity note falsely.
        const StartupDisk disk = startupDisk();
        result.volumeCapacity = disk.volumeCapacity;
        result.volumeAvailable = disk.volumeAvailable;
        result.volumeUsed = disk.volumeUsed;
    } else if (const auto capacity = volumeCapacity(result.rootNode->url())) {
        result.volumeCapacity = static_cast<std::int64_t>(capacity->total);
        result.volumeAvailable = static_cast<std::int64_t>(capacity->available);
        result.volumeUsed = static_cast<std::int64_t>(capacity->used);
    }
}

void ScanIndexDatabase::removeIndexFile(const std::filesystem::path& file)
{
    // Only this one file: a folder (or anything else that cannot be unlinked) fails with the system's error.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        throw SystemError::aboutFile(errno, file);
}

void ScanIndexDatabase::forEachFolder(const std::function<void(const std::filesystem::path& folder)>& folder)
{
    const auto saved = readSavedMeta(*this);
    if (!saved)
        return;
    // Each folder's path from its parent's, down from the root's row (of a name written twice, the later
    // row stands, as elsewhere).
    query("WITH RECURSIVE tree(folder,path) AS ("
          "SELECT folder,name FROM (SELECT folder,name FROM nodes WHERE parent IS NULL AND name=?1 "
          "ORDER BY rowid DESC LIMIT 1) WHERE folder IS NOT NULL "
          "UNION ALL SELECT nodes.folder,CASE WHEN tree.path='/' THEN '/'||nodes.name "
          "ELSE tree.path||'/'||nodes.name END FROM nodes JOIN tree ON nodes.parent=tree.folder "
          "WHERE nodes.folder IS NOT NULL) SELECT path FROM tree",
          {saved->root}, [&](const Statement& row) { folder(std::string(row.columnText(0))); });
}

} // namespace brimvale
