// The ScanIndexDatabase operations that change a saved scan: merging a refreshed folder into it and cutting
// folders out of it. Both keep every folder's size as `du -sB1` counts it: its own blocks plus what its
// children count, a file with several names counting at one name only.

#include "base/NormalizedSelection.h"
#include "platform/Volumes.h"
#include "scan/ScanIndexDatabase.h"
#include "scan/ScanIndexRows.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace brimvale {

using namespace indexrows;

namespace {

double secondsSince1970Now()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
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

/// Sets the size of each folder numbered in `starts`, and of every folder above it up to the root, to its own
/// blocks plus the sizes of its children that count: the folders on those chains are the only ones whose
/// totals a change below them touches. Each is summed once, deeper ones first, so that a parent sums
/// children that are already up to date. A number without a row (a folder removed meanwhile) starts nothing.
/// In loops, whatever the depth.
void resumFolders(ScanIndexDatabase& database, const std::set<std::int64_t>& starts)
{
    ScanIndexDatabase::Statement parentOf(
        database, "SELECT parent FROM nodes WHERE folder=?1 ORDER BY rowid DESC LIMIT 1");
    // Each folder's height above the root is found by walking up to the root or to a folder already met.
    std::unordered_map<std::int64_t, std::int64_t> depth;
    std::vector<std::int64_t> chain;
    for (const std::int64_t start : starts) {
        chain.clear();
        std::optional<std::int64_t> at = start;
        std::int64_t base = -1; // the depth of the folder the walk stopped at, -1 above the root
        std::unordered_set<std::int64_t> onChain;
        while (at) {
            if (const auto known = depth.find(*at); known != depth.end()) {
                base = known->second;
                break;
            }
            if (!onChain.insert(*at).second)
                break; // damaged numbers running in a ring: nothing above counts
            parentOf.reset();
            parentOf.bindInt64(1, *at);
            if (!parentOf.step())
                break; // no such folder
            chain.push_back(*at);
            at = parentOf.columnIsNull(0) ? std::nullopt : std::optional(parentOf.columnInt64(0));
        }
        for (auto folder = chain.rbegin(); folder != chain.rend(); ++folder)
            depth.emplace(*folder, ++base);
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> order(depth.begin(), depth.end());
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    ScanIndexDatabase::Statement resum(
        database, "UPDATE nodes SET size=COALESCE(own,0)+(SELECT COALESCE(SUM(size),0) FROM nodes AS child "
                  "WHERE child.parent=?1 AND COALESCE(child.elsewhere,0)=0) WHERE folder=?1");
    for (const auto& [folder, height] : order) {
        resum.reset();
        resum.bindInt64(1, folder);
        while (resum.step()) {
        }
    }
}

/// What settling the names of one file changed.
struct Settled
{
    std::set<std::int64_t> changedFolders; ///< the folders holding a name whose mark changed
    std::vector<std::int64_t> nowCounted;  ///< rows that count their file now
};

/// Leaves exactly one name of the file `link` counting it: the earliest row among those that count it, or,
/// when none does (the name that did is gone), the earliest row left. Rows are in write order, so a name that
/// counted before a merge keeps counting and a name merged since becomes another name.
void settleNames(ScanIndexDatabase& database, const FileIdentity& link, Settled& settled)
{
    struct Name
    {
        std::int64_t rowid;
        std::int64_t parent;
        bool elsewhere;
    };
    std::vector<Name> names;
    database.query("SELECT rowid,parent,elsewhere FROM nodes WHERE device=?1 AND inode=?2 ORDER BY rowid",
                   {static_cast<std::int64_t>(link.device), static_cast<std::int64_t>(link.inode)},
                   [&](const ScanIndexDatabase::Statement& row) {
                       names.push_back({row.columnInt64(0), row.columnInt64(1),
                                        !row.columnIsNull(2) && row.columnInt64(2) != 0});
                   });
    if (names.empty())
        return;
    const auto counting =
        std::find_if(names.begin(), names.end(), [](const Name& name) { return !name.elsewhere; });
    const std::int64_t keeper = counting != names.end() ? counting->rowid : names.front().rowid;
    for (const Name& name : names) {
        const bool elsewhere = name.rowid != keeper;
        if (elsewhere == name.elsewhere)
            continue;
        database.exec(
            "UPDATE nodes SET elsewhere=?1 WHERE rowid=?2",
            {elsewhere ? ScanIndexDatabase::Value(std::int64_t{1}) : ScanIndexDatabase::Value(nullptr),
             name.rowid});
        settled.changedFolders.insert(name.parent);
        if (!elsewhere)
            settled.nowCounted.push_back(name.rowid);
    }
}

/// The rows of the folder numbered `folder` and of everything below it, and the files with several names
/// among them; folder by folder through the index on `parent`, in loops whatever the depth.
struct Subtree
{
    std::vector<std::int64_t> rowids;
    std::vector<std::int64_t> folders; // the numbers of the folders below, the first one's included
    std::set<std::pair<std::uint64_t, std::uint64_t>> links;
};

void collectBelow(ScanIndexDatabase& database, std::int64_t folder, Subtree& subtree)
{
    ScanIndexDatabase::Statement children(database,
                                          "SELECT rowid,folder,device,inode FROM nodes WHERE parent=?1");
    std::vector<std::int64_t> pending{folder};
    std::unordered_set<std::int64_t> seen{folder}; // damaged numbers may run in a ring
    while (!pending.empty()) {
        const std::int64_t at = pending.back();
        pending.pop_back();
        subtree.folders.push_back(at);
        children.reset();
        children.bindInt64(1, at);
        while (children.step()) {
            subtree.rowids.push_back(children.columnInt64(0));
            if (!children.columnIsNull(2) && !children.columnIsNull(3))
                subtree.links.emplace(static_cast<std::uint64_t>(children.columnInt64(2)),
                                      static_cast<std::uint64_t>(children.columnInt64(3)));
            if (!children.columnIsNull(1) && seen.insert(children.columnInt64(1)).second)
                pending.push_back(children.columnInt64(1));
        }
    }
}

void deleteRows(ScanIndexDatabase& database, const std::vector<std::int64_t>& rowids)
{
    ScanIndexDatabase::Statement remove(database, "DELETE FROM nodes WHERE rowid=?1");
    for (const std::int64_t rowid : rowids) {
        remove.reset();
        remove.bindInt64(1, rowid);
        while (remove.step()) {
        }
    }
}

// Forgets what the index held as unreadable at the item `name` of the folder `parent` (none: the root) and
// in the folders `folders` below it.
void forgetUnreadable(ScanIndexDatabase& database, std::optional<std::int64_t> parent,
                      const std::string& name, const std::vector<std::int64_t>& folders)
{
    if (parent)
        database.exec("DELETE FROM unreadable WHERE parent=?1 AND name=?2", {*parent, name});
    else
        database.exec("DELETE FROM unreadable WHERE parent IS NULL AND name=?1", {name});
    ScanIndexDatabase::Statement remove(database, "DELETE FROM unreadable WHERE parent=?1");
    for (const std::int64_t folder : folders) {
        remove.reset();
        remove.bindInt64(1, folder);
        while (remove.step()) {
        }
    }
}

std::string parentPathOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string lastNameOf(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

} // namespace

void ScanIndexDatabase::mergeIncoming(const std::filesystem::path& refreshFile)
{
    mergeIncoming(std::vector<std::filesystem::path>{refreshFile}, {});
}

void ScanIndexDatabase::mergeIncoming(const std::vector<std::filesystem::path>& refreshFiles,
                                      const std::vector<std::filesystem::path>& leftOut)
{
    const auto live = requireSavedMeta(*this);
    const std::string& root = live.root;
    std::set<std::string> kept;
    for (const auto& item : leftOut)
        kept.insert(standardizedPath(item).native());

    // Each refresh file is read on a connection of its own: a transaction cannot let go of an attached file,
    // and one file per changed folder would soon pass the library's limit of attached files. A file holds
    // one item or several, each under a top row of its own that names it by its whole path.
    struct Incoming
    {
        ScanIndexDatabase* database = nullptr;
        std::string folder;                    ///< the item's path: its top row's name
        std::int64_t top = 0;                  ///< the rowid of its top row, its last
        std::int64_t after = 0;                ///< its rows are those after this rowid up to `top`
        std::optional<std::int64_t> topNumber; ///< the number of its top folder; none for a file
    };
    std::vector<std::unique_ptr<ScanIndexDatabase>> files;
    std::vector<Incoming> incoming;
    std::int64_t incomingErrors = 0;
    std::uint64_t incomingBytes = 0;
    for (const auto& file : refreshFiles) {
        auto database = std::make_unique<ScanIndexDatabase>(file, false);
        const auto meta = requireSavedMeta(*database);
        std::vector<Incoming> tops;
        database->query("SELECT rowid,name,folder FROM nodes WHERE parent IS NULL ORDER BY rowid",
                        [&](const Statement& row) {
                            Incoming top;
                            top.database = database.get();
                            top.folder = std::string(row.columnText(1));
                            top.top = row.columnInt64(0);
                            top.after = tops.empty() ? 0 : tops.back().top;
                            if (!row.columnIsNull(2))
                                top.topNumber = row.columnInt64(2);
                            tops.push_back(std::move(top));
                        });
        if (tops.empty())
            throw Failure(noRootMessage);
        for (auto& top : tops) {
            if (!isSameOrInsideText(top.folder, root))
                throw Failure(outsideRootMessage);
            if (!kept.contains(top.folder))
                incoming.push_back(std::move(top));
        }
        // Only what a file counts without naming it is added to what the merge names in the end.
        std::int64_t unnamed = savedErrorCount(meta.values);
        if (database->hasUnreadableTable())
            database->query("SELECT count(*) FROM unreadable",
                            [&](const Statement& row) { unnamed -= row.columnInt64(0); });
        if (__builtin_add_overflow(incomingErrors, std::max<std::int64_t>(unnamed, 0), &incomingErrors))
            incomingErrors = std::numeric_limits<std::int64_t>::max();
        std::error_code error;
        const std::uintmax_t bytes = std::filesystem::file_size(file, error);
        if (!error)
            incomingBytes += bytes;
        files.push_back(std::move(database));
    }
    if (incoming.empty())
        return;

    // The copied rows and their indexes, and the journal of the rows they replace, must leave the volume its
    // floor of free space: a refresh of a large folder writes as much again as its rows take.
    const auto indexFolder = m_file.parent_path();
    if (const auto capacity = volumeCapacity(indexFolder)) {
        if (capacity->available < freeSpaceFloor(capacity->total) + 3 * incomingBytes)
            throw notEnoughSpaceForIndex(indexFolder);
    }

    // One transaction for every folder: a refresh of many folders commits, and waits for the disk, once.
    // An index of the earlier format gains the table of unreadable items here; the count of those it held
    // before stays in its error count, unnamed.
    std::int64_t liveUnnamed = savedErrorCount(live.values);
    if (hasUnreadableTable())
        query("SELECT count(*) FROM unreadable",
              [&](const Statement& row) { liveUnnamed -= row.columnInt64(0); });
    liveUnnamed = std::max<std::int64_t>(liveUnnamed, 0);
    inTransaction(*this, [&] {
        exec(unreadableSchema);
        std::set<std::int64_t> starts;
        std::set<std::pair<std::uint64_t, std::uint64_t>> links;
        bool settles = false;
        std::int64_t nextNumber = 1; // above every folder number in use
        query("SELECT COALESCE(max(folder),0) FROM nodes",
              [&](const Statement& row) { nextNumber = row.columnInt64(0) + 1; });
        Statement insert(*this, "INSERT INTO nodes VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)");
        // The count is what the index names once merged, and what it and the refresh counted without naming
        // (an index of the earlier format names none); a refresh of the root replaces the index's.
        std::int64_t errors = incomingErrors;
        bool replacesRoot = false;
        for (const Incoming& file : incoming) {
            std::optional<std::int64_t> parentNumber;
            std::int64_t folderNumber = file.topNumber.value_or(0);
            std::string name = file.folder;
            std::int64_t offset = 0;
            if (file.folder == root) {
                if (!file.topNumber)
                    throw Failure(focusMissingMessage); // the root is a folder
                // The whole scan is replaced: its rows keep the numbers the refresh gave them.
                exec("DELETE FROM nodes");
                exec("DELETE FROM unreadable");
                replacesRoot = true;
            } else {
                const auto target = locate(*this, root, file.folder);
                name = lastNameOf(file.folder);
                if (target && target->parent) {
                    parentNumber = target->parent;
                    Subtree old;
                    old.rowids.push_back(target->rowid);
                    if (target->link)
                        old.links.emplace(target->link->device, target->link->inode);
                    if (target->folder)
                        collectBelow(*this, *target->folder, old);
                    links.insert(old.links.begin(), old.links.end());
                    deleteRows(*this, old.rowids);
                    forgetUnreadable(*this, parentNumber, name, old.folders);
                } else if (const auto holder = locate(*this, root, parentPathOf(file.folder));
                           holder && holder->folder) {
                    // An item the index does not hold yet goes into its folder. One that could not be
                    // measured before has no row but may have its mark: the mark goes.
                    parentNumber = holder->folder;
                    forgetUnreadable(*this, parentNumber, name, {});
                } else {
                    // An item the index does not hold yet goes into its folder, which it must hold.
                    throw Failure(focusMissingMessage);
                }
                // The refresh's folders get numbers above every number in use; its top keeps the folder's
                // own.
                offset = nextNumber;
                folderNumber = target && target->folder ? *target->folder : offset;
                starts.insert(*parentNumber);
                settles = true;
            }
            // The rows go in as written, in their order; only the numbers of their folders change. Every
            // other value is copied as it is stored (a name that is not valid UTF-8 comes back the same).
            const auto numbered = [&](std::int64_t number) {
                return file.topNumber && number == *file.topNumber ? folderNumber : number + offset;
            };
            file.database->query(
                "SELECT parent,name,folder,size,own,logical,modified,device,inode,elsewhere FROM nodes "
                "WHERE rowid>?1 AND rowid<=?2 ORDER BY rowid",
                {file.after, file.top}, [&](const Statement& row) {
                    insert.reset();
                    if (row.columnIsNull(0)) {
                        if (parentNumber)
                            insert.bindInt64(1, *parentNumber);
                        insert.bindText(2, name);
                    } else {
                        insert.bindInt64(1, numbered(row.columnInt64(0)));
                        insert.bindColumn(2, row, 1);
                    }
                    if (!row.columnIsNull(2)) {
                        const std::int64_t number = numbered(row.columnInt64(2));
                        insert.bindInt64(3, number);
                        nextNumber = std::max(nextNumber, number + 1);
                    }
                    for (int column = 3; column < 10; ++column)
                        insert.bindColumn(column + 1, row, column);
                    if (!row.columnIsNull(7) && !row.columnIsNull(8))
                        links.emplace(static_cast<std::uint64_t>(row.columnInt64(7)),
                                      static_cast<std::uint64_t>(row.columnInt64(8)));
                    insert.step();
                });
            // What the refresh could not read below the item, or of the item itself, keeps its mark.
            if (file.database->hasUnreadableTable()) {
                Statement mark(*this, "INSERT INTO unreadable VALUES(?1,?2,?3)");
                file.database->query(
                    "SELECT parent,name,error FROM unreadable WHERE (parent IS NULL AND name=?3) OR parent "
                    "IN "
                    "(SELECT folder FROM nodes WHERE rowid>?1 AND rowid<=?2 AND folder IS NOT NULL) "
                    "ORDER BY rowid",
                    {file.after, file.top, file.folder}, [&](const Statement& row) {
                        mark.reset();
                        if (!row.columnIsNull(0)) {
                            mark.bindInt64(1, numbered(row.columnInt64(0)));
                            mark.bindColumn(2, row, 1);
                        } else {
                            if (parentNumber)
                                mark.bindInt64(1, *parentNumber);
                            mark.bindText(2, name);
                        }
                        mark.bindColumn(3, row, 2);
                        mark.step();
                    });
            }
        }
        if (settles) {
            // Every file with several names among the old rows and the new settles on one counting name.
            Settled settled;
            for (const auto& [device, inode] : links)
                settleNames(*this, FileIdentity{device, inode}, settled);
            starts.insert(settled.changedFolders.begin(), settled.changedFolders.end());
            resumFolders(*this, starts);
        }
        std::int64_t named = 0;
        query("SELECT count(*) FROM unreadable", [&](const Statement& row) { named = row.columnInt64(0); });
        if (__builtin_add_overflow(errors, named, &errors) ||
            (!replacesRoot && __builtin_add_overflow(errors, liveUnnamed, &errors)))
            errors = std::numeric_limits<std::int64_t>::max();
        exec("INSERT OR REPLACE INTO meta VALUES('date',?1),('errors',?2)",
             {shortestDecimal(secondsSince1970Now()), std::to_string(errors)});
        exec("COMMIT;");
    });
}

void ScanIndexDatabase::removeSubtree(const std::filesystem::path& folderUrl)
{
    const std::string folder = standardizedPath(folderUrl).native();
    const std::string root = requireSavedMeta(*this).root;
    if (folder == root)
        throw Failure(removeRootMessage);
    if (!isSameOrInsideText(folder, root))
        throw Failure(outsideRootMessage);
    removeSubtrees({folderUrl});
}

ScanIndexDatabase::Removal
ScanIndexDatabase::removeSubtrees(const std::vector<std::filesystem::path>& folderUrls)
{
    const std::string root = requireSavedMeta(*this).root;
    Removal removal;
    std::vector<std::string> folders;
    for (const auto& url : folderUrls) {
        auto folder = standardizedPath(url).native();
        if (folder != root && isSameOrInsideText(folder, root))
            folders.push_back(std::move(folder));
    }
    if (folders.empty())
        return removal;
    const bool namesUnreadable = hasUnreadableTable();
    inTransaction(*this, [&] {
        std::set<std::int64_t> starts;
        std::set<std::pair<std::uint64_t, std::uint64_t>> links;
        for (const auto& path : folders) {
            const auto target = locate(*this, root, path);
            if (!target || !target->parent)
                continue;
            Subtree gone;
            gone.rowids.push_back(target->rowid);
            if (target->link)
                gone.links.emplace(target->link->device, target->link->inode);
            if (target->folder)
                collectBelow(*this, *target->folder, gone);
            else
                removal.files.push_back({path, target->elsewhere ? 0 : target->size});
            links.insert(gone.links.begin(), gone.links.end());
            deleteRows(*this, gone.rowids);
            if (namesUnreadable)
                forgetUnreadable(*this, target->parent, lastNameOf(path), gone.folders);
            starts.insert(*target->parent);
        }
        // A file whose counting name went counts at a name left, whose folders grow by it.
        Settled settled;
        for (const auto& [device, inode] : links)
            settleNames(*this, FileIdentity{device, inode}, settled);
        starts.insert(settled.changedFolders.begin(), settled.changedFolders.end());
        for (const std::int64_t rowid : settled.nowCounted) {
            std::int64_t size = 0;
            query("SELECT size FROM nodes WHERE rowid=?1", {rowid},
                  [&](const Statement& row) { size = row.columnInt64(0); });
            if (const auto path = pathOf(*this, rowid))
                removal.nowCounted.push_back({*path, size});
        }
        resumFolders(*this, starts);
        exec("COMMIT;");
    });
    return removal;
}

bool ScanIndexDatabase::holdsRowsBelow(const std::filesystem::path& path)
{
    const auto saved = readSavedMeta(*this);
    if (!saved)
        return false;
    const auto located = locate(*this, saved->root, standardizedPath(path).native());
    if (!located || !located->folder)
        return false;
    bool found = false;
    query("SELECT 1 FROM nodes WHERE parent=?1 LIMIT 1", {*located->folder},
          [&](const Statement&) { found = true; });
    return found;
}

} // namespace brimvale
