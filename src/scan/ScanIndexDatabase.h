#pragma once

#include "base/BrimvaleError.h"
#include "platform/FileStat.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace brimvale {

class ScanFileWriter;
namespace dbpage {
struct WriteError;
}

struct ScanResult;

/// One connection to a scan index: an SQLite file holding a `nodes` row for every file and folder a scan
/// reached and four `meta` facts about the scan. The file format is stored data read back at the next start:
/// the schema text, the column order, the meaning of each column, the format number and the meta keys must
/// not change (a new format takes a new number, and an index of another number is refused as outdated).
///
/// A row names its item by its folder and its own name, never by a whole path, so an index takes room in
/// proportion to its items whatever their depth: `parent` is the number of the folder holding it (none for
/// the root, whose `name` is its whole path), `folder` a folder's own number (numbers are unique within the
/// index, and need not follow any order). Sizes are as `du -sB1` counts them: a folder's `size` is its `own`
/// blocks plus the sizes of its children that count; a file with several names (`device` and `inode` set)
/// counts at one of them, the others being marked `elsewhere`, with their own size kept for the list. A file
/// row's `own` is NULL, except for a symbolic link, whose `own` is its size (its own blocks).
///
/// A writing connection (opened with `create`) runs one scan: the schema batch opens a write transaction,
/// every row goes in through `insertNode` or `insertNodes`, and `writeMeta` writes the meta rows and commits.
/// On a new file the indexes and the meta table are set aside inside that transaction and created again, in
/// their places, once the rows are in (`completeSchema`): the committed file is the same, built faster.
/// Releasing the object closes the connection; an uncommitted scan is rolled back by SQLite then, which
/// leaves the whole empty schema. A new file written as a `scanFile` goes further (see Writing).
///
/// Every value enters SQL through parameter binding (names are bound as text of their exact bytes, so a name
/// that is not valid UTF-8 comes back byte-identical), never spliced into SQL text. Further operations on
/// the same file build on `exec`, `query` and `Statement`.
///
/// Threading: a connection is used by one thread at a time and never shared; connections of different owners
/// to the same file are kept apart by SQLite's file locks (a busy connection waits up to 3 s).
class ScanIndexDatabase
{
public:
    /// Every failure of the library. `message()` is "Scan index: " + the library's message, followed by the
    /// index file's path in parentheses when the failure concerns a file ("Scan index: file is not a
    /// database (/home/a/.local/share/Brimvale/latest-scan.sqlite)").
    class Failure : public BrimvaleError
    {
    public:
        explicit Failure(const QString& detail, const std::filesystem::path& file = {}, bool diskFull = false,
                         bool atFreeSpaceFloor = false);
        /// The library's message without the prefix.
        const QString& detail() const noexcept { return m_detail; }
        /// The write failed as if for want of space: the library's "database or disk is full", or the
        /// system's ENOSPC or EDQUOT beneath an I/O error, or the writer's own stop before the volume's free
        /// space fell below its floor. A file size limit reads the same, so whoever tells the user looks at
        /// the volume too. Later statements then fail with other messages ("database disk image is
        /// malformed"), so a writer keeps this one.
        bool isDiskFull() const noexcept { return m_diskFull; }
        /// The writer stopped itself before the volume's free space fell below its floor.
        bool stoppedAtFreeSpaceFloor() const noexcept { return m_atFloor; }

    private:
        QString m_detail;
        bool m_diskFull = false;
        bool m_atFloor = false;
    };

    /// The index was written by an earlier version of Brimvale, in a format this one does not read: not
    /// damaged, only outdated. Its detail is "The saved scan was made by an earlier version of Brimvale."
    class EarlierFormat : public Failure
    {
    public:
        EarlierFormat();
    };

    /// A value bound to a statement parameter.
    using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

    /// A prepared statement of this connection, finalized on destruction. Parameters are numbered from 1,
    /// result columns from 0.
    class Statement
    {
    public:
        /// Prepares one statement; fails with the connection's message, or "The statement text is empty."
        /// for text that holds no statement.
        Statement(const ScanIndexDatabase& database, std::string_view sql);
        ~Statement();
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;

        /// Resets the statement and clears every binding, ready for the next use.
        void reset();
        void bind(int position, const Value& value);
        void bindText(int position, std::string_view text);
        void bindInt64(int position, std::int64_t value);
        void bindDouble(int position, double value);
        void bindNull(int position);
        /// Binds the value in `column` of the row `from` is positioned on, as it is stored (its type and
        /// bytes), whichever connection `from` belongs to.
        void bindColumn(int position, const Statement& from, int column);
        /// Binds `values` to parameters 1, 2, ...
        void bindAll(const std::vector<Value>& values);

        /// Steps once: true when a row is ready, false when the statement is done; any other result fails
        /// with the connection's message.
        bool step();

        /// Column readers for the current row. A NULL reads as empty text, 0 or 0.0.
        std::string_view columnText(int column) const;
        std::int64_t columnInt64(int column) const;
        double columnDouble(int column) const;
        bool columnIsNull(int column) const;

        sqlite3_stmt* handle() const { return m_statement; }

    private:
        const ScanIndexDatabase& m_database;
        sqlite3_stmt* m_statement = nullptr;
    };

    /// The format of the index, kept as the file's user version. Stored: an index of a number below
    /// `oldestReadableFormat` is outdated and is not read, nor one of a later number.
    static constexpr int formatVersion = 3;
    /// The earliest format still read: format 2 lacks the `unreadable` table, which a change to such an
    /// index adds (`unreadableSchema`); a load of it carries only the count of what was not read.
    static constexpr int oldestReadableFormat = 2;

    /// The statement batch a new index file runs, ending with the opening of the scan's write transaction.
    /// Stored: must not change.
    static constexpr const char* schema =
        "PRAGMA user_version=2; "
        "CREATE TABLE IF NOT EXISTS nodes(parent INTEGER,name TEXT,folder INTEGER,size INTEGER,own INTEGER,"
        "logical INTEGER,modified REAL,device INTEGER,inode INTEGER,elsewhere INTEGER); "
        "CREATE INDEX IF NOT EXISTS nodes_parent ON nodes(parent,name); "
        "CREATE INDEX IF NOT EXISTS nodes_folder ON nodes(folder) WHERE folder IS NOT NULL; "
        "CREATE INDEX IF NOT EXISTS nodes_link ON nodes(device,inode) WHERE device IS NOT NULL; "
        "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY,value TEXT); BEGIN IMMEDIATE;";

    /// The step from format 2 to 3, run once the rows of a new index are committed and by a merge into an
    /// index of format 2: the items a scan could not read, each named as a row names its item (`parent`,
    /// none for the root, and `name`) with the system's error number (`error`, errno), in the order met.
    /// Stored: must not change.
    static constexpr const char* unreadableSchema =
        "CREATE TABLE IF NOT EXISTS unreadable(parent INTEGER,name TEXT,error INTEGER); "
        "CREATE INDEX IF NOT EXISTS unreadable_parent ON unreadable(parent); "
        "PRAGMA user_version=3;";

    /// One item a scan could not read, as the index keeps it.
    struct UnreadableRow
    {
        std::optional<std::int64_t> parent; ///< the number of its folder; none for the root
        std::string name;                   ///< its name; the root's whole path
        int error = 0;                      ///< errno
    };

    /// How a connection opened with `create` writes.
    enum class Writing
    {
        /// Every row goes in through the library, its indexes kept as it goes; a rollback journal keeps an
        /// uncommitted scan undoable.
        standard,
        /// For a new file that the disk scanner fills and nobody opens until it has renamed it into place:
        /// the file is written without the library, page by page in its file format (ScanFileWriter.h),
        /// the rows' table as they come and each index in one sorted pass once the last row is in
        /// (`completeSchema`); `writeMeta` writes the meta rows and the schema, syncs the file and opens the
        /// library's connection on it. The committed file holds what a standard one holds, with the same
        /// schema text and rowids; a name written twice in one folder keeps its later row, as with
        /// `standard`. Only `insertNode(s)`, `completeSchema` and `writeMeta` work before the commit; a
        /// write that fails says "database or disk is full" or "disk I/O error", as the library does, and
        /// so does the writer's stop before the volume's free space falls below its floor (the smaller of 5 %
        /// of the volume and 1 GiB). A file whose scan was not committed is incomplete: delete it, never
        /// read it.
        scanFile,
        /// A `scanFile` that is not synced when it is committed: a refresh's file, which a merge copies into
        /// the live index in a transaction of its own (the durable step) and which is removed afterwards.
        companionFile,
    };

    /// "$XDG_DATA_HOME/Brimvale/latest-scan.sqlite": the live index. Nothing is created.
    static std::filesystem::path defaultIndexPath();
    /// `prefix` + a new upper-case UUID + ".sqlite" in the folder of `indexFile` (the "scan-" and "refresh-"
    /// companions of an index).
    static std::filesystem::path companionFile(const std::filesystem::path& indexFile,
                                               std::string_view prefix);
    /// The free space a volume of `capacity` bytes keeps when an index is written on it: the smaller of 5 %
    /// of it and 1 GiB. Other programs on the volume keep working when a scan's index meets it.
    static std::uint64_t freeSpaceFloor(std::uint64_t capacity);

    /// Opens `file`. With `create` (a file a scan is about to write): creates the missing parent folders
    /// (0700) and the file itself with permissions 0600 (an existing file is set to 0600), runs the schema
    /// batch, which leaves the write transaction open, and prepares the row insert; a folder or permission
    /// failure is thrown as SystemError. `writing` applies to a new (empty) file only. Without `create` the
    /// file must exist: a missing file fails with the library's message and nothing is created. Every SQLite
    /// failure throws Failure.
    ScanIndexDatabase(const std::filesystem::path& file, bool create, Writing writing = Writing::standard);
    /// Finalizes the insert statement and closes the connection (rolling back an open transaction).
    ~ScanIndexDatabase();
    ScanIndexDatabase(const ScanIndexDatabase&) = delete;
    ScanIndexDatabase& operator=(const ScanIndexDatabase&) = delete;

    /// One `nodes` row; the text is read during the insert only.
    struct NodeRow
    {
        /// The number of the folder holding the item; none for the root.
        std::optional<std::int64_t> parent;
        /// The item's name, one path component; the root's whole path (standardised).
        std::string_view name;
        /// A folder's own number; none for a file (anything that is not a folder).
        std::optional<std::int64_t> folder;
        /// Allocated bytes: a file's own; a folder's own blocks plus the sizes of its children that count.
        std::int64_t size = 0;
        /// A folder's own blocks (stored for folders only).
        std::int64_t ownSize = 0;
        /// A file's length; 0 for a folder.
        std::int64_t logicalSize = 0;
        /// Seconds since 1970 UTC; NULL when absent.
        std::optional<double> modified;
        /// A file with several names: its identity, stored so that a refresh or a removal can tell its
        /// names apart from other files.
        std::optional<FileIdentity> link;
        /// Another name of a linked file whose blocks a name written earlier counts.
        bool countedElsewhere = false;
        /// A symbolic link: stored as a file row whose `own` holds its size (a file's `own` is NULL
        /// otherwise), so an index without links, or written before links were kept, reads the same.
        bool symbolicLink = false;
    };
    /// The rows one statement of `insertNodes` writes at most.
    static constexpr std::size_t rowsPerStatement = 64;

    /// Writes one row. Only on a connection opened with `create` before `writeMeta`; otherwise fails with
    /// "The index is not open for writing." ("Database closed" without a connection).
    void insertNode(const NodeRow& row);
    /// Writes `rows` in their order, with the same result as one `insertNode` call for each, up to
    /// `rowsPerStatement` rows per statement. On a failure it throws at once: the rows of the failing
    /// statement and every later row are not written.
    void insertNodes(std::span<const NodeRow> rows);

    /// On a new file opened with `create`: creates what the file sets aside while its rows go in, the
    /// indexes (each built in one pass over the rows) and the meta table, each in its place in the schema;
    /// for a `scanFile`, writes the indexes. Nothing otherwise, or when done already. Call it once the last
    /// row is in; `writeMeta` calls it too.
    void completeSchema();

    /// Writes the four meta rows (root, the current time as date, skipHidden "1"/"0", the error count) and
    /// commits the scan; of two rows with the same name in one folder only the later one stays. On failure
    /// the transaction stays open (and is rolled back on release).
    void writeMeta(const std::filesystem::path& root, bool skipHidden, std::int64_t errorCount,
                   const QDateTime& date = QDateTime::currentDateTimeUtc());
    /// The same with the items the scan could not read: their count is the error count, and once the scan
    /// is committed they are written with the step to this format (`unreadableSchema`), in a transaction
    /// of their own.
    void writeMeta(const std::filesystem::path& root, bool skipHidden,
                   const std::vector<UnreadableRow>& unreadable,
                   const QDateTime& date = QDateTime::currentDateTimeUtc());
    /// Whether the index has the `unreadable` table (format 3 or later).
    bool hasUnreadableTable();

    /// Runs one or several statements without results.
    void exec(std::string_view sql);
    /// Runs one statement with `values` bound to its parameters, stepping it to the end; rows are ignored.
    void exec(std::string_view sql, const std::vector<Value>& values);

    /// The meta table as key to value (a NULL value reads as empty text).
    std::map<std::string, std::string> readMeta();

    /// Runs one SELECT with `values` bound and calls `row` once per result row, the statement positioned on
    /// it. What `row` throws is passed on (the statement is finalized first).
    void query(std::string_view sql, const std::function<void(const Statement&)>& row);
    void query(std::string_view sql, const std::vector<Value>& values,
               const std::function<void(const Statement&)>& row);

    // The saved scan as a whole: reading it back, merging a refreshed folder, cutting folders out
    // (ScanIndexDatabaseLoad.cpp, ScanIndexDatabaseChange.cpp). Each first checks that the index is of this
    // format; one of another (an index an earlier version wrote) fails with "The saved scan was made by an
    // earlier version of Brimvale.", and is left as it is.

    /// The tree rooted at `focus` (standardised; the index root when absent): every folder at or below it,
    /// the `fileLimit` largest files (none for a limit of 0 or below) and per folder one "Other indexed
    /// files (n)" node for the files that were left out. Carries the saved date (1970 when missing or
    /// unparsable), one summary error when the saved error count is 1 or more and a duration of 0, but no
    /// volume figures: it reads the index alone, never the scanned volume (see `readVolumeFigures`). Fails
    /// when the index has no root or the focus has no row; throws CancellationError when `stopToken` is
    /// triggered (checked for every row). Changes nothing.
    ScanResult loadSavedScan(const std::optional<std::filesystem::path>& focus, std::int64_t fileLimit,
                             std::stop_token stopToken = {});
    /// Puts the figures of the volume that holds `result`'s root (of every local disk below it for "/") into
    /// `result`. Looks at that volume, so it waits as long as the volume does not answer.
    static void readVolumeFigures(ScanResult& result);
    /// Replaces the rows of the folder that the index `refreshFile` covers (its meta root: the index root,
    /// or a folder below it whose own folder is in the index) with that file's rows, re-sums every folder
    /// that changed and every folder above them up to the root, and sets the date and the error count (the
    /// refresh's count for the root, else added to the old total). A file with several names keeps the
    /// name that counted it where that name is still there, so a refreshed name of a file counted elsewhere
    /// stays another name; a file whose counting name went counts at its earliest name left. The file is
    /// read on a connection of its own for the operation only. Before it begins, a merge that could take the
    /// volume's free space below the floor (`freeSpaceFloor`) fails with "There is not enough free space on
    /// <volume> to save the scan index." On failure nothing has changed.
    void mergeIncoming(const std::filesystem::path& refreshFile);
    /// The same for several refresh files, in one transaction: all of them are merged, or, on failure, none.
    /// Each file is read on a connection of its own. A file may hold several items
    /// (`DiskScanner::scanItems`), none inside another: each top row (no parent) names an item by its whole
    /// path and comes after the other rows of that item, which follow the previous item's top row. An item
    /// may be a folder with its rows, or a single file row; one the index does not hold goes into its folder,
    /// which the index must hold. The items named in `leftOut` are not merged: the index keeps what it holds
    /// of them.
    void mergeIncoming(const std::vector<std::filesystem::path>& refreshFiles,
                       const std::vector<std::filesystem::path>& leftOut);

    /// What a removal took out of the index.
    struct Removal
    {
        /// A file row removed at one of the paths given (not a folder's contents): what it counted, for a
        /// tree that holds it folded in its folder's summary.
        struct File
        {
            std::filesystem::path path;
            std::int64_t countedSize = 0; ///< its size, or 0 for another name counted elsewhere
        };
        /// A name that counts its file now, the name that did being gone.
        struct CountedName
        {
            std::filesystem::path path;
            std::int64_t size = 0;
        };
        std::vector<File> files;
        std::vector<CountedName> nowCounted;
    };
    /// Deletes the rows of `folder` (strictly inside the index root) and below it and re-sums every folder
    /// from its parent up to the root. The meta rows stay. On failure nothing has changed.
    void removeSubtree(const std::filesystem::path& folder);
    /// Deletes the rows of each of `folders` and below them in one transaction, then re-sums every folder
    /// above them up to the root once. A path that is the root, lies outside it or has no row is passed
    /// over (a batch of deleted items may name things the saved scan never held). Fails when the index has
    /// no root; on failure nothing has changed.
    Removal removeSubtrees(const std::vector<std::filesystem::path>& folders);
    /// True when the index holds rows inside the folder at `path` (standardised): the folder was readable
    /// when it was indexed.
    bool holdsRowsBelow(const std::filesystem::path& path);
    /// Hands the path of every folder the index holds, its root first and each folder before those inside
    /// it, to `folder`. Nothing for an index without a root. Throws Failure.
    void forEachFolder(const std::function<void(const std::filesystem::path& folder)>& folder);
    /// Deletes the file at `file` when there is one (nothing else); throws SystemError when it cannot.
    static void removeIndexFile(const std::filesystem::path& file);

    /// Fails with Failure unless the index is of a format this version reads (`oldestReadableFormat` up to
    /// `formatVersion`): an index an earlier version wrote (or any other SQLite file without a later format
    /// number) fails with EarlierFormat; one of a later format says so. Neither is read as if it were of
    /// this format, and both are left as they are.
    void requireCurrentFormat();

    /// The connection's current message ("Database closed" when there is no connection).
    QString currentMessage() const;
    /// Throws Failure with the connection's current message, naming the file.
    [[noreturn]] void fail() const;

    sqlite3* handle() const { return m_db; }
    /// The file the connection was opened on.
    const std::filesystem::path& file() const { return m_file; }

private:
    /// Writes the meta rows and commits the scan (writeMeta without the step to this format).
    void commitScan(const std::filesystem::path& root, bool skipHidden, std::int64_t errorCount,
                    const QDateTime& date);
    void writeUnreadable(const std::vector<UnreadableRow>& unreadable);
    /// Binds one row to parameters `first`..`first + 9` of `statement`; false when a bind fails.
    static bool bindRow(sqlite3_stmt* statement, int first, const NodeRow& row);
    [[noreturn]] void failToWrite(const dbpage::WriteError& failure) const;

    std::filesystem::path m_file; // named in failures
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;     // the row insert, from a create-open until the meta write
    sqlite3_stmt* m_insertMany = nullptr; // the same for rowsPerStatement rows, prepared on first use
    bool m_deferSchema = false;           // a new file's indexes and meta table wait for the meta write
    std::unique_ptr<ScanFileWriter> m_fileWriter; // a scan file's own writer, until its commit
};

/// A user-facing failure of a scan index on a volume that has no more room for it: "There is not enough
/// free space on <the volume of `folder`> to save the scan index."
BrimvaleError notEnoughSpaceForIndex(const std::filesystem::path& folder);

/// The shortest decimal text that reads back as the same double ("1718000000.25").
std::string shortestDecimal(double value);

} // namespace brimvale
