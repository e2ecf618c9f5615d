#include "scan/ScanIndexDatabase.h"

#include "base/NormalizedSelection.h"
#include "platform/XdgFolders.h"
#include "scan/WriteBehindVfs.h"

#include <QFile>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace brimvale {
namespace {

// True when `path` is absolute and already in standard form, so the insert can skip the costly lexical
// normalisation for the paths the scanner builds itself.
bool isStandardAbsolute(std::string_view path)
{
    if (path.empty() || path[0] != '/')
        return false;
    if (path.size() == 1)
        return true;
    if (path.back() == '/')
        return false;
    // Every component must be non-empty and neither "." nor "..".
    std::size_t start = 1;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const auto component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// The part of the schema batch that a new file's scan sets aside until its rows are in: the index on
// `parent` and the meta table. Built in one sorted pass after the last row, the index costs a fraction of
// what keeping it up to date row by row does; dropping the meta table too and creating both again in the
// batch's order gives them back their places in the schema, so the finished file reads exactly as if the
// batch had stayed as it was. A scan file sets aside only the meta table (see its constructor).
constexpr std::string_view parentIndexSchema = "CREATE INDEX IF NOT EXISTS nodes_parent ON nodes(parent); ";
constexpr std::string_view metaSchema = "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY,value TEXT);";
constexpr std::string_view deferredSchema =
    "CREATE INDEX IF NOT EXISTS nodes_parent ON nodes(parent); "
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY,value TEXT);";
static_assert(std::string_view(ScanIndexDatabase::schema).find(deferredSchema) != std::string_view::npos);
static_assert(deferredSchema.substr(0, parentIndexSchema.size()) == parentIndexSchema &&
              deferredSchema.substr(parentIndexSchema.size()) == metaSchema);

// A scan file's rows go into the table without its primary key (only appended, while the key would file
// every row under its path as it comes); the key is built after them as a unique index on `path`, which is
// the very structure the key's own index has, and then declared in the table's text. The key's index keeps
// the name SQLite gives it, so a later reader finds it as if the table had been created with it.
constexpr std::string_view keyColumn = "path TEXT PRIMARY KEY,";
constexpr std::string_view unkeyedColumn = "path TEXT,";
static_assert(std::string_view(ScanIndexDatabase::schema).find(keyColumn) != std::string_view::npos);
constexpr std::string_view keyIndex = "sqlite_autoindex_nodes_1";
constexpr std::string_view keyIndexSchema = "CREATE UNIQUE INDEX nodes_key ON nodes(path); ";

} // namespace

std::string shortestDecimal(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

ScanIndexDatabase::Failure::Failure(const QString& detail, const std::filesystem::path& file, bool diskFull)
    : BrimvaleError(
          QStringLiteral("Scan index: ") + detail +
          (file.empty() ? QString() : QStringLiteral(" (%1)").arg(QFile::decodeName(file.c_str())))),
      m_detail(detail), m_diskFull(diskFull)
{}

// ---- Statement

ScanIndexDatabase::Statement::Statement(const ScanIndexDatabase& database, std::string_view sql)
    : m_database(database)
{
    if (!database.m_db)
        database.fail();
    const int result =
        sqlite3_prepare_v2(database.m_db, sql.data(), static_cast<int>(sql.size()), &m_statement, nullptr);
    if (result != SQLITE_OK) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        database.fail();
    }
    // Text without a statement prepares without error; the library's message would then read "not an error".
    if (!m_statement)
        throw Failure(QStringLiteral("The statement text is empty."));
}

ScanIndexDatabase::Statement::~Statement()
{
    sqlite3_finalize(m_statement);
}

void ScanIndexDatabase::Statement::reset()
{
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

void ScanIndexDatabase::Statement::bind(int position, const Value& value)
{
    std::visit(
        [&](const auto& held) {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>)
                bindNull(position);
            else if constexpr (std::is_same_v<T, std::int64_t>)
                bindInt64(position, held);
            else if constexpr (std::is_same_v<T, double>)
                bindDouble(position, held);
            else
                bindText(position, held);
        },
        value);
}

void ScanIndexDatabase::Statement::bindText(int position, std::string_view text)
{
    // SQLITE_TRANSIENT: SQLite copies the bytes before the call returns, so the caller's buffer may go.
    if (sqlite3_bind_text(m_statement, position, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        m_database.fail();
}

void ScanIndexDatabase::Statement::bindInt64(int position, std::int64_t value)
{
    if (sqlite3_bind_int64(m_statement, position, value) != SQLITE_OK)
        m_database.fail();
}

void ScanIndexDatabase::Statement::bindDouble(int position, double value)
{
    if (sqlite3_bind_double(m_statement, position, value) != SQLITE_OK)
        m_database.fail();
}

void ScanIndexDatabase::Statement::bindNull(int position)
{
    if (sqlite3_bind_null(m_statement, position) != SQLITE_OK)
        m_database.fail();
}

void ScanIndexDatabase::Statement::bindAll(const std::vector<Value>& values)
{
    for (std::size_t i = 0; i < values.size(); ++i)
        bind(static_cast<int>(i + 1), values[i]);
}

bool ScanIndexDatabase::Statement::step()
{
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    m_database.fail();
}

std::string_view ScanIndexDatabase::Statement::columnText(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    if (!text)
        return {};
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column))};
}

std::int64_t ScanIndexDatabase::Statement::columnInt64(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

double ScanIndexDatabase::Statement::columnDouble(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

bool ScanIndexDatabase::Statement::columnIsNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

// ---- ScanIndexDatabase

std::filesystem::path ScanIndexDatabase::defaultIndexPath()
{
    return xdgDataHome() / "Brimvale" / "latest-scan.sqlite";
}

std::filesystem::path ScanIndexDatabase::companionFile(const std::filesystem::path& indexFile,
                                                       std::string_view prefix)
{
    const auto uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    return indexFile.parent_path() / (std::string(prefix) + uuid + ".sqlite");
}

ScanIndexDatabase::ScanIndexDatabase(const std::filesystem::path& file, bool create, Writing writing)
    : m_file(file)
{
    // SQLite's memory statistics take a global mutex around every allocation; nothing here reads them, and a
    // scan makes millions of allocations. The setting only takes effect before the library's first use.
    static std::once_flag configured;
    std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });

    if (create) {
        if (file.has_parent_path())
            createFolders(file.parent_path(), 0700);
        // The file is made with its final permissions before SQLite opens it, so no other user can open it in
        // the moment between creation and a later chmod; an existing file is narrowed to 0600 as well. An
        // empty file is a valid empty database.
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            throw SystemError::aboutFile(errno, file);
        const bool narrowed = ::fchmod(fd, 0600) == 0;
        const int chmodError = errno;
        struct stat status
        {};
        m_deferSchema = narrowed && ::fstat(fd, &status) == 0 && status.st_size == 0;
        // A new file's descriptor stays open to start the write-back of its pages early (completeSchema). It
        // is closed only after SQLite's connection: closing any descriptor of a file drops every POSIX lock
        // the process holds on it, SQLite's included.
        if (m_deferSchema)
            m_writeBackFd = fd;
        else
            ::close(fd);
        if (!narrowed)
            throw SystemError::aboutFile(chmodError, file);
    }

    // NOMUTEX: a connection is never used by two threads at once, so SQLite's own locking would only cost.
    const int flags =
        (create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    // A new scan file may have its pages written behind the connection's back (see WriteBehindVfs.h).
    const char* vfs = m_deferSchema && writing == Writing::scanFile ? writebehind::vfsName() : nullptr;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, flags, vfs) != SQLITE_OK) {
        const QString message =
            db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("Could not open database");
        sqlite3_close(db);
        closeWriteBack();
        throw Failure(message, file);
    }
    m_db = db;
    sqlite3_busy_timeout(m_db, 3000);

    if (create) {
        try {
            const bool scanFile = m_deferSchema && writing == Writing::scanFile && allowsScanFileWriting();
            exec(schema);
            if (scanFile) {
                query("SELECT sql FROM sqlite_schema WHERE type='table' AND name='nodes'",
                      [&](const Statement& row) { m_keyedTable = row.columnText(0); });
                std::string unkeyed = m_keyedTable;
                const auto column = unkeyed.find(keyColumn);
                if (column == std::string::npos)
                    throw Failure(QStringLiteral("The index table has an unexpected form."), m_file);
                unkeyed.replace(column, keyColumn.size(), unkeyedColumn);
                // Everything goes, so that what is created again takes its place in the schema's order:
                // the table, its key, the index on `parent`, the meta table and its key. The key (as a
                // unique index) and the index on `parent` are kept up to date while the rows go in: a walk
                // writes a folder at a time, so each row lands where the one before did, and the writer
                // does it while the walk is still going instead of after it.
                exec("DROP INDEX nodes_parent; DROP TABLE meta; DROP TABLE nodes; " + unkeyed + "; " +
                     std::string(keyIndexSchema) + std::string(parentIndexSchema));
                m_keyKeptUpToDate = true;
            } else if (m_deferSchema) {
                // Inside the scan's transaction: an uncommitted scan still leaves the whole empty schema.
                exec("DROP INDEX nodes_parent; DROP TABLE meta;");
            }
            if (sqlite3_prepare_v2(m_db, "INSERT OR REPLACE INTO nodes VALUES(?,?,?,?,?,?,?)", -1, &m_insert,
                                   nullptr) != SQLITE_OK ||
                !m_insert)
                fail();
        } catch (...) {
            sqlite3_finalize(m_insert);
            sqlite3_close(m_db);
            closeWriteBack();
            throw;
        }
    }
}

ScanIndexDatabase::~ScanIndexDatabase()
{
    sqlite3_finalize(m_insertMany);
    sqlite3_finalize(m_insert);
    sqlite3_close(m_db);
    closeWriteBack();
}

void ScanIndexDatabase::closeWriteBack()
{
    if (m_writeBackFd >= 0)
        ::close(m_writeBackFd);
    m_writeBackFd = -1;
}

QString ScanIndexDatabase::currentMessage() const
{
    if (!m_db)
        return QStringLiteral("Database closed");
    return QString::fromUtf8(sqlite3_errmsg(m_db));
}

void ScanIndexDatabase::fail() const
{
    const int code = m_db ? sqlite3_extended_errcode(m_db) : SQLITE_OK;
    const int system = m_db ? sqlite3_system_errno(m_db) : 0;
    const bool diskFull = (code & 0xff) == SQLITE_FULL ||
                          ((code & 0xff) == SQLITE_IOERR && (system == ENOSPC || system == EDQUOT));
    throw Failure(currentMessage(), m_file, diskFull);
}

bool ScanIndexDatabase::bindRow(sqlite3_stmt* statement, int first, const NodeRow& row)
{
    const std::string_view path = row.path;
    const auto slash = path.rfind('/');
    std::string_view parent;
    std::string_view name;
    if (slash == std::string_view::npos) {
        name = path; // a relative single component: no folder above it can be named
    } else if (path == "/") {
        parent = path;
        name = path;
    } else {
        parent = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
    // SQLITE_STATIC: the texts are read only by the step that follows, while the caller's rows are alive;
    // copying them first (as the transient marker would) costs three allocations for every row of a scan.
    const auto bindText = [&](int position, std::string_view text) {
        return sqlite3_bind_text(statement, position, text.data(), static_cast<int>(text.size()),
                                 SQLITE_STATIC);
    };
    return bindText(first, path) == SQLITE_OK && bindText(first + 1, parent) == SQLITE_OK &&
           bindText(first + 2, name) == SQLITE_OK &&
           sqlite3_bind_int(statement, first + 3, row.isDirectory ? 1 : 0) == SQLITE_OK &&
           sqlite3_bind_int64(statement, first + 4, row.size) == SQLITE_OK &&
           sqlite3_bind_int64(statement, first + 5, row.logicalSize) == SQLITE_OK &&
           (row.modified ? sqlite3_bind_double(statement, first + 6, *row.modified)
                         : sqlite3_bind_null(statement, first + 6)) == SQLITE_OK;
}

void ScanIndexDatabase::insertNode(std::string_view path, bool isDirectory, std::int64_t size,
                                   std::int64_t logicalSize, std::optional<double> modified)
{
    std::string standardized;
    if (!isStandardAbsolute(path)) {
        standardized = standardizedPath(std::string(path)).native();
        path = standardized;
    }
    const NodeRow row{path, isDirectory, size, logicalSize, modified};
    insertNodes({&row, 1});
}

void ScanIndexDatabase::insertNodes(std::span<const NodeRow> rows)
{
    // Without the insert statement (a reading connection, or a scan already committed) no library call has
    // failed, so the connection's message would read "not an error".
    if (!m_db)
        fail();
    if (!m_insert)
        throw Failure(QStringLiteral("The index is not open for writing."));
    constexpr int columns = 7;
    // Most of a row's cost outside the B-trees is the statement's own start and end (reset, cursor opening,
    // halt); one statement for many rows pays that once. "INSERT OR REPLACE ... VALUES (...),(...)" handles
    // its rows one after the other, so the table ends as row-by-row inserts would leave it.
    if (rows.size() >= rowsPerStatement && !m_insertMany) {
        std::string sql = "INSERT OR REPLACE INTO nodes VALUES(?,?,?,?,?,?,?)";
        for (std::size_t i = 1; i < rowsPerStatement; ++i)
            sql += ",(?,?,?,?,?,?,?)";
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &m_insertMany, nullptr) != SQLITE_OK || !m_insertMany)
            fail();
    }
    while (!rows.empty()) {
        const bool many = rows.size() >= rowsPerStatement;
        sqlite3_stmt* statement = many ? m_insertMany : m_insert;
        const std::size_t count = many ? rowsPerStatement : 1;
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        bool bound = true;
        for (std::size_t i = 0; i < count && bound; ++i)
            bound = bindRow(statement, static_cast<int>(i) * columns + 1, rows[i]);
        if (!bound || sqlite3_step(statement) != SQLITE_DONE)
            fail();
        rows = rows.subspan(count);
    }
}

// Sets a new scan file's connection up for writing fast, as far as the library allows; false where the
// primary key cannot be built after the rows. Nothing reads the file before it is complete, so its journal
// never has to outlive the process: a failed scan deletes the file. The journal is kept in memory rather
// than turned off, because a statement that fails must still be undone: without any journal a failed
// CREATE UNIQUE INDEX leaves a damaged file behind (see buildKeyIndex). It costs next to nothing, as the
// pages a new file gains during the transaction are never journaled.
bool ScanIndexDatabase::allowsScanFileWriting()
{
    // The library's defensive mode, where a build turns it on, refuses both the journal setting and the
    // schema rewrite; this connection is the only one to the file and runs only our own statements.
    int defensive = 1;
    int writable = 0;
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 0, &defensive);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_WRITABLE_SCHEMA, 1, &writable);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_WRITABLE_SCHEMA, 0, nullptr);
    if (defensive != 0 || writable != 1)
        return false;
    exec("PRAGMA journal_mode=MEMORY;");
    // Nobody reads the file before its commit, and a failed scan deletes it: a write that fails later than
    // it was asked for fails the scan all the same.
    writebehind::startWritingBehind(m_db, m_writeBackFd);
    return true;
}

// Builds the unique index on `path` that becomes a scan file's key. A path the walk wrote twice (a name the
// kernel listed twice because the folder changed while it was read) makes the build fail; then the earlier
// rows of every repeated path go, so the later row stands, as "INSERT OR REPLACE" into the keyed table would
// have left it, and the index is built again.
void ScanIndexDatabase::buildKeyIndex()
{
    // Most of the build is sorting the paths, which the library spreads over worker threads when allowed:
    // a quarter off a whole disk's build (0.32 s to 0.24 s), for a few megabytes while it runs. The index
    // it writes is the same.
    const unsigned cores = std::thread::hardware_concurrency();
    exec("PRAGMA threads=" + std::to_string(std::clamp(cores, 1u, 4u)) + ";");
    const std::string build(keyIndexSchema);
    if (sqlite3_exec(m_db, build.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
        return;
    if (sqlite3_extended_errcode(m_db) != SQLITE_CONSTRAINT_UNIQUE)
        fail();
    exec("DELETE FROM nodes WHERE rowid NOT IN (SELECT max(rowid) FROM nodes GROUP BY path);");
    exec(build);
}

// Declares a scan file's primary key once the unique index on `path` is built: that index becomes the key's
// index, and the table's text the one the schema batch wrote, with its key.
void ScanIndexDatabase::declarePrimaryKey()
{
    std::int64_t version = 0;
    query("PRAGMA schema_version", [&](const Statement& row) { version = row.columnInt64(0); });
    int enabled = 0;
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_WRITABLE_SCHEMA, 1, &enabled);
    struct Disable
    {
        sqlite3* db;
        ~Disable() { sqlite3_db_config(db, SQLITE_DBCONFIG_WRITABLE_SCHEMA, 0, nullptr); }
    } disable{m_db};
    if (enabled != 1)
        throw Failure(QStringLiteral("The index key could not be declared."), m_file);
    exec("UPDATE sqlite_schema SET sql=?1 WHERE type='table' AND name='nodes'", {m_keyedTable});
    // A key built after the rows takes the schema row of the index on `parent`, made before it, and that
    // index the row after: the order the schema batch gives them.
    struct SchemaRow
    {
        std::int64_t rowid = 0;
        std::int64_t rootPage = 0;
        std::string sql;
    };
    std::optional<SchemaRow> key;
    std::optional<SchemaRow> parent;
    query("SELECT rowid,name,rootpage,sql FROM sqlite_schema WHERE type='index' AND tbl_name='nodes' AND "
          "name IN ('nodes_key','nodes_parent')",
          [&](const Statement& row) {
              (row.columnText(1) == "nodes_key" ? key : parent) =
                  SchemaRow{row.columnInt64(0), row.columnInt64(2), std::string(row.columnText(3))};
          });
    if (!key)
        throw Failure(QStringLiteral("The index key could not be declared."), m_file);
    if (parent && parent->rowid < key->rowid)
        std::swap(key->rowid, parent->rowid);
    exec("UPDATE sqlite_schema SET name=?1,rootpage=?2,sql=NULL WHERE rowid=?3",
         {std::string(keyIndex), key->rootPage, key->rowid});
    if (parent)
        exec("UPDATE sqlite_schema SET name='nodes_parent',rootpage=?1,sql=?2 WHERE rowid=?3",
             {parent->rootPage, parent->sql, parent->rowid});
    // A new schema version makes the connection read the schema again, now with the key.
    exec("PRAGMA schema_version=" + std::to_string(version + 1) + ";");
    std::int64_t keys = 0;
    query("SELECT count(*) FROM pragma_index_list('nodes') WHERE origin='pk' AND name=?1",
          {std::string(keyIndex)}, [&](const Statement& row) { keys = row.columnInt64(0); });
    if (keys != 1)
        throw Failure(QStringLiteral("The index key could not be declared."), m_file);
    m_keyedTable.clear();
}

void ScanIndexDatabase::completeSchema()
{
    if (!m_deferSchema)
        return;
    // The rows' pages are mostly in the file already (SQLite's cache holds only a few megabytes). Starting
    // their write-back to the disk now leaves the commit's sync little to wait for; the call blocks until the
    // pages are queued (tens of milliseconds for a large scan), so a thread of its own makes it while the
    // index is built. A hint only: whatever it does or fails to do, the file's content is the same.
    std::thread writeBack;
    if (m_writeBackFd >= 0) {
        try {
            writeBack =
                std::thread([fd = m_writeBackFd] { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); });
        } catch (const std::system_error&) {
        }
    }
    struct Join
    {
        std::thread& thread;
        ~Join()
        {
            if (thread.joinable())
                thread.join();
        }
    } join{writeBack};
    // The key's index first: the schema lists it right after the table.
    if (m_keyedTable.empty()) {
        exec(deferredSchema);
    } else {
        if (!m_keyKeptUpToDate)
            buildKeyIndex();
        exec(metaSchema); // the index on `parent` is there already
    }
    if (!m_keyedTable.empty())
        declarePrimaryKey();
    m_deferSchema = false;
}

void ScanIndexDatabase::stopKeepingKey()
{
    if (!m_keyKeptUpToDate)
        return;
    // Its pages go to the file's free list, and the key built at the end takes them again.
    exec("DROP INDEX nodes_key;");
    m_keyKeptUpToDate = false;
}

void ScanIndexDatabase::writeMeta(const std::filesystem::path& root, bool skipHidden, std::int64_t errorCount,
                                  const QDateTime& date)
{
    completeSchema();
    exec("INSERT OR REPLACE INTO meta VALUES('root',?),('date',?),('skipHidden',?),('errors',?)",
         {standardizedPath(root).native(),
          shortestDecimal(static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0),
          std::string(skipHidden ? "1" : "0"), std::to_string(errorCount)});
    exec("COMMIT;");
    sqlite3_finalize(m_insert);
    m_insert = nullptr;
    sqlite3_finalize(m_insertMany);
    m_insertMany = nullptr;
}

void ScanIndexDatabase::exec(std::string_view sql)
{
    if (!m_db)
        fail();
    const std::string text(sql);
    if (sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        fail();
}

void ScanIndexDatabase::exec(std::string_view sql, const std::vector<Value>& values)
{
    Statement statement(*this, sql);
    statement.bindAll(values);
    while (statement.step()) {
    }
}

std::map<std::string, std::string> ScanIndexDatabase::readMeta()
{
    std::map<std::string, std::string> meta;
    query("SELECT key,value FROM meta", [&](const Statement& row) {
        meta.insert_or_assign(std::string(row.columnText(0)), std::string(row.columnText(1)));
    });
    return meta;
}

void ScanIndexDatabase::query(std::string_view sql, const std::function<void(const Statement&)>& row)
{
    query(sql, {}, row);
}

void ScanIndexDatabase::query(std::string_view sql, const std::vector<Value>& values,
                              const std::function<void(const Statement&)>& row)
{
    Statement statement(*this, sql);
    statement.bindAll(values);
    while (statement.step())
        row(statement);
}

} // namespace brimvale
