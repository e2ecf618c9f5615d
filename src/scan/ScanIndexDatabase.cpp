#include "scan/ScanIndexDatabase.h"

#include "base/NormalizedSelection.h"
#include "platform/Volumes.h"
#include "platform/XdgFolders.h"
#include "scan/ScanFileWriter.h"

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

// The part of the schema batch that a new file's scan sets aside until its rows are in: the indexes and the
// meta table. Built in one sorted pass after the last row, an index costs a fraction of what keeping it up
// to date row by row does; dropping the meta table too and creating them all again in the batch's order
// gives them back their places in the schema, so the finished file reads exactly as if the batch had stayed
// as it was.
constexpr std::string_view deferredSchema =
    "CREATE INDEX IF NOT EXISTS nodes_parent ON nodes(parent,name); "
    "CREATE INDEX IF NOT EXISTS nodes_folder ON nodes(folder) WHERE folder IS NOT NULL; "
    "CREATE INDEX IF NOT EXISTS nodes_link ON nodes(device,inode) WHERE device IS NOT NULL; "
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY,value TEXT);";
static_assert(std::string_view(ScanIndexDatabase::schema).find(deferredSchema) != std::string_view::npos);
constexpr const char* dropDeferredSchema =
    "DROP INDEX nodes_parent; DROP INDEX nodes_folder; DROP INDEX nodes_link; DROP TABLE meta;";

// Of rows with the same name in one folder, all but the last: a name the kernel listed twice while its
// folder changed reached the index twice, and the later row stands, as a keyed insert would have left it.
constexpr const char* removeRepeatedNames =
    "DELETE FROM nodes WHERE rowid IN (SELECT a.rowid FROM nodes a WHERE EXISTS (SELECT 1 FROM nodes b "
    "WHERE b.parent=a.parent AND b.name=a.name AND b.rowid>a.rowid))";

const QString outdatedMessage = QStringLiteral("The saved scan was made by an earlier version of Brimvale.");

// Opens a connection to `file` (read-write, created with `create`) that waits up to 3 s for a lock; throws
// Failure with the library's message.
sqlite3* openConnection(const std::filesystem::path& file, bool create)
{
    // NOMUTEX: a connection is never used by two threads at once, so SQLite's own locking would only cost.
    const int flags =
        (create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        const QString message =
            db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("Could not open database");
        sqlite3_close(db);
        throw ScanIndexDatabase::Failure(message, file);
    }
    sqlite3_busy_timeout(db, 3000);
    return db;
}

// What the schema table of a new index holds, in its order, as the library itself writes it: taken once from
// an empty index in memory, so a scan file's schema rows are the library's very text.
const ScanFileWriter::Schema& scanFileSchema()
{
    static const ScanFileWriter::Schema made = [] {
        ScanFileWriter::Schema schema;
        sqlite3* db = nullptr;
        struct Close
        {
            sqlite3*& db;
            ~Close() { sqlite3_close(db); }
        } close{db};
        const auto failed = [&] {
            return ScanIndexDatabase::Failure(db ? QString::fromUtf8(sqlite3_errmsg(db))
                                                 : QStringLiteral("Could not open database"));
        };
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
                SQLITE_OK ||
            sqlite3_exec(db, ScanIndexDatabase::schema, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw failed();
        const auto each = [&](const char* sql, const std::function<void(sqlite3_stmt*)>& row) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
                throw failed();
            int result;
            while ((result = sqlite3_step(statement)) == SQLITE_ROW)
                row(statement);
            sqlite3_finalize(statement);
            if (result != SQLITE_DONE)
                throw failed();
        };
        const auto text = [](sqlite3_stmt* statement, int column) {
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            return std::string(bytes ? bytes : "",
                               static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
        };
        using Tree = ScanFileWriter::SchemaRow::Tree;
        const std::map<std::string, Tree> trees{{"nodes", Tree::nodes},
                                                {"nodes_parent", Tree::nodesParent},
                                                {"nodes_folder", Tree::nodesFolder},
                                                {"nodes_link", Tree::nodesLink},
                                                {"meta", Tree::meta},
                                                {"sqlite_autoindex_meta_1", Tree::metaKey}};
        each("SELECT type,name,tbl_name,sql FROM sqlite_schema ORDER BY rowid", [&](sqlite3_stmt* row) {
            ScanFileWriter::SchemaRow entry{text(row, 0), text(row, 1), text(row, 2), std::nullopt,
                                            Tree::nodes};
            if (sqlite3_column_type(row, 3) != SQLITE_NULL)
                entry.sql = text(row, 3);
            const auto tree = trees.find(entry.name);
            if (tree == trees.end())
                throw ScanIndexDatabase::Failure(QStringLiteral("The index schema has an unexpected form."));
            entry.tree = tree->second;
            schema.rows.push_back(std::move(entry));
        });
        if (schema.rows.size() != trees.size())
            throw ScanIndexDatabase::Failure(QStringLiteral("The index schema has an unexpected form."));
        each("PRAGMA schema_version", [&](sqlite3_stmt* row) {
            schema.cookie = static_cast<std::uint32_t>(sqlite3_column_int64(row, 0));
        });
        each("PRAGMA user_version", [&](sqlite3_stmt* row) {
            schema.userVersion = static_cast<std::uint32_t>(sqlite3_column_int64(row, 0));
        });
        schema.libraryVersion = static_cast<std::uint32_t>(sqlite3_libversion_number());
        return schema;
    }();
    return made;
}

} // namespace

std::string shortestDecimal(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

ScanIndexDatabase::Failure::Failure(const QString& detail, const std::filesystem::path& file, bool diskFull,
                                    bool atFreeSpaceFloor)
    : BrimvaleError(
          QStringLiteral("Scan index: ") + detail +
          (file.empty() ? QString() : QStringLiteral(" (%1)").arg(QFile::decodeName(file.c_str())))),
      m_detail(detail), m_diskFull(diskFull || atFreeSpaceFloor), m_atFloor(atFreeSpaceFloor)
{}

ScanIndexDatabase::EarlierFormat::EarlierFormat() : Failure(outdatedMessage) {}

BrimvaleError notEnoughSpaceForIndex(const std::filesystem::path& folder)
{
    return BrimvaleError(QStringLiteral("There is not enough free space on %1 to save the scan index.")
                             .arg(volumeName(folder)));
}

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

void ScanIndexDatabase::Statement::bindColumn(int position, const Statement& from, int column)
{
    if (sqlite3_bind_value(m_statement, position, sqlite3_column_value(from.m_statement, column)) !=
        SQLITE_OK)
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

std::uint64_t ScanIndexDatabase::freeSpaceFloor(std::uint64_t capacity)
{
    constexpr std::uint64_t mostKept = std::uint64_t{1} << 30;
    return std::min(capacity / 20, mostKept);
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
        if (!narrowed) {
            ::close(fd);
            throw SystemError::aboutFile(chmodError, file);
        }
        if (m_deferSchema && writing != Writing::standard) {
            // The library's connection opens once the file is complete (writeMeta).
            try {
                m_fileWriter =
                    std::make_unique<ScanFileWriter>(fd, scanFileSchema(), writing == Writing::scanFile);
            } catch (...) {
                ::close(fd);
                throw;
            }
            return;
        }
        ::close(fd);
    }

    m_db = openConnection(file, create);

    if (create) {
        try {
            exec(schema);
            // Inside the scan's transaction: an uncommitted scan still leaves the whole empty schema.
            if (m_deferSchema)
                exec(dropDeferredSchema);
            if (sqlite3_prepare_v2(m_db, "INSERT INTO nodes VALUES(?,?,?,?,?,?,?,?,?,?)", -1, &m_insert,
                                   nullptr) != SQLITE_OK ||
                !m_insert)
                fail();
        } catch (...) {
            sqlite3_finalize(m_insert);
            sqlite3_close(m_db);
            throw;
        }
    }
}

ScanIndexDatabase::~ScanIndexDatabase()
{
    sqlite3_finalize(m_insertMany);
    sqlite3_finalize(m_insert);
    sqlite3_close(m_db);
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

void ScanIndexDatabase::failToWrite(const dbpage::WriteError& failure) const
{
    // The library's own words for the same failures, so a scan file's failure reads like any other.
    throw Failure(failure.full ? QStringLiteral("database or disk is full")
                               : QStringLiteral("disk I/O error"),
                  m_file, failure.full, failure.atFloor);
}

bool ScanIndexDatabase::bindRow(sqlite3_stmt* statement, int first, const NodeRow& row)
{
    // SQLITE_STATIC: the name is read only by the step that follows, while the caller's row is alive;
    // copying it first (as the transient marker would) costs an allocation for every row of a scan.
    const auto bindOptional = [&](int position, const std::optional<std::int64_t>& value) {
        return value ? sqlite3_bind_int64(statement, position, *value)
                     : sqlite3_bind_null(statement, position);
    };
    const auto asStored = [](std::uint64_t value) { return static_cast<std::int64_t>(value); };
    return bindOptional(first, row.parent) == SQLITE_OK &&
           sqlite3_bind_text(statement, first + 1, row.name.data(), static_cast<int>(row.name.size()),
                             SQLITE_STATIC) == SQLITE_OK &&
           bindOptional(first + 2, row.folder) == SQLITE_OK &&
           sqlite3_bind_int64(statement, first + 3, row.size) == SQLITE_OK &&
           bindOptional(first + 4, row.folder         ? std::optional(row.ownSize)
                                   : row.symbolicLink ? std::optional(row.size)
                                                      : std::nullopt) == SQLITE_OK &&
           sqlite3_bind_int64(statement, first + 5, row.logicalSize) == SQLITE_OK &&
           (row.modified ? sqlite3_bind_double(statement, first + 6, *row.modified)
                         : sqlite3_bind_null(statement, first + 6)) == SQLITE_OK &&
           bindOptional(first + 7, row.link ? std::optional(asStored(row.link->device)) : std::nullopt) ==
               SQLITE_OK &&
           bindOptional(first + 8, row.link ? std::optional(asStored(row.link->inode)) : std::nullopt) ==
               SQLITE_OK &&
           bindOptional(first + 9, row.countedElsewhere ? std::optional<std::int64_t>(1) : std::nullopt) ==
               SQLITE_OK;
}

void ScanIndexDatabase::insertNode(const NodeRow& row)
{
    insertNodes({&row, 1});
}

void ScanIndexDatabase::insertNodes(std::span<const NodeRow> rows)
{
    if (m_fileWriter) {
        for (const NodeRow& row : rows) {
            try {
                m_fileWriter->add(row);
            } catch (const dbpage::WriteError& failure) {
                failToWrite(failure);
            }
        }
        return;
    }
    // Without the insert statement (a reading connection, or a scan already committed) no library call has
    // failed, so the connection's message would read "not an error".
    if (!m_db)
        fail();
    if (!m_insert)
        throw Failure(QStringLiteral("The index is not open for writing."));
    constexpr int columns = 10;
    // Most of a row's cost outside the B-trees is the statement's own start and end (reset, cursor opening,
    // halt); one statement for many rows pays that once. "INSERT ... VALUES (...),(...)" handles its rows
    // one after the other, so the table ends as row-by-row inserts would leave it.
    if (rows.size() >= rowsPerStatement && !m_insertMany) {
        std::string sql = "INSERT INTO nodes VALUES(?,?,?,?,?,?,?,?,?,?)";
        for (std::size_t i = 1; i < rowsPerStatement; ++i)
            sql += ",(?,?,?,?,?,?,?,?,?,?)";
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

void ScanIndexDatabase::completeSchema()
{
    if (m_fileWriter) {
        try {
            m_fileWriter->finishRows();
        } catch (const dbpage::WriteError& failure) {
            failToWrite(failure);
        }
        return;
    }
    if (!m_deferSchema)
        return;
    exec(deferredSchema);
    m_deferSchema = false;
}

void ScanIndexDatabase::writeMeta(const std::filesystem::path& root, bool skipHidden,
                                  const std::vector<UnreadableRow>& unreadable, const QDateTime& date)
{
    commitScan(root, skipHidden, static_cast<std::int64_t>(unreadable.size()), date);
    writeUnreadable(unreadable);
}

// The items not read go in after the commit, with the step that adds their table: the file is written
// page by page up to the commit in the format the rows' writer knows, and nobody opens it before the
// scanner puts it in place.
void ScanIndexDatabase::writeUnreadable(const std::vector<UnreadableRow>& unreadable)
{
    exec("BEGIN IMMEDIATE;");
    try {
        exec(unreadableSchema);
        Statement insert(*this, "INSERT INTO unreadable VALUES(?1,?2,?3)");
        for (const auto& row : unreadable) {
            insert.reset();
            if (row.parent)
                insert.bindInt64(1, *row.parent);
            else
                insert.bindNull(1);
            insert.bindText(2, row.name);
            insert.bindInt64(3, row.error);
            while (insert.step()) {
            }
        }
        exec("COMMIT;");
    } catch (...) {
        try {
            exec("ROLLBACK;");
        } catch (const BrimvaleError&) {
        }
        throw;
    }
}

bool ScanIndexDatabase::hasUnreadableTable()
{
    std::int64_t version = 0;
    query("PRAGMA user_version", [&](const Statement& row) { version = row.columnInt64(0); });
    return version >= 3;
}

void ScanIndexDatabase::writeMeta(const std::filesystem::path& root, bool skipHidden, std::int64_t errorCount,
                                  const QDateTime& date)
{
    commitScan(root, skipHidden, errorCount, date);
    writeUnreadable({});
}

void ScanIndexDatabase::commitScan(const std::filesystem::path& root, bool skipHidden,
                                   std::int64_t errorCount, const QDateTime& date)
{
    completeSchema();
    const std::string rootText = standardizedPath(root).native();
    const std::string dateText = shortestDecimal(static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0);
    const std::string skipHiddenText = skipHidden ? "1" : "0";
    const std::string errorsText = std::to_string(errorCount);
    if (m_fileWriter) {
        const std::vector<std::pair<std::string, std::string>> meta{
            {"root", rootText}, {"date", dateText}, {"skipHidden", skipHiddenText}, {"errors", errorsText}};
        std::vector<std::int64_t> repeated;
        try {
            repeated = m_fileWriter->commit(meta);
        } catch (const dbpage::WriteError& failure) {
            failToWrite(failure);
        }
        m_fileWriter.reset();
        m_db = openConnection(m_file, false);
        // A name the kernel listed twice while its folder changed reached the file twice: the earlier row
        // goes, so the later one stands, as with a standard file (removeRepeatedNames).
        if (!repeated.empty()) {
            exec("BEGIN IMMEDIATE;");
            Statement remove(*this, "DELETE FROM nodes WHERE rowid=?");
            for (const std::int64_t rowid : repeated) {
                remove.reset();
                remove.bindInt64(1, rowid);
                while (remove.step()) {
                }
            }
            exec("COMMIT;");
        }
        return;
    }
    exec(removeRepeatedNames);
    exec("INSERT OR REPLACE INTO meta VALUES('root',?),('date',?),('skipHidden',?),('errors',?)",
         {rootText, dateText, skipHiddenText, errorsText});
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

void ScanIndexDatabase::requireCurrentFormat()
{
    std::int64_t version = -1;
    query("PRAGMA user_version", [&](const Statement& row) { version = row.columnInt64(0); });
    if (version < oldestReadableFormat)
        throw EarlierFormat();
    if (version > formatVersion)
        throw Failure(QStringLiteral("The saved scan was made by a later version of Brimvale."));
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
