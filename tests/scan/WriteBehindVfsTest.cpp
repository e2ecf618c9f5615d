#include "scan/WriteBehindVfs.h"

#include "support/TempHome.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace test = brimvale::test;
namespace writebehind = brimvale::writebehind;

namespace {

// One connection to a new file, through the write-behind layer or the library's own.
class Connection
{
public:
    Connection(const std::filesystem::path& file, bool behind)
    {
        m_fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(m_fd, 0);
        const char* vfs = behind ? writebehind::vfsName() : nullptr;
        EXPECT_TRUE(!behind || vfs);
        EXPECT_EQ(sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs),
                  SQLITE_OK);
        EXPECT_EQ(writebehind::startWritingBehind(m_db, m_fd), behind);
    }
    ~Connection()
    {
        sqlite3_close(m_db);
        ::close(m_fd); // after the connection: closing a descriptor drops the process's locks on the file
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int exec(const std::string& sql) { return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr); }
    int errorCode() const { return sqlite3_extended_errcode(m_db); }
    std::string integrity()
    {
        std::string result;
        sqlite3_exec(
            m_db, "PRAGMA integrity_check",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) += values[0];
                return 0;
            },
            &result, nullptr);
        return result;
    }

private:
    int m_fd = -1;
    sqlite3* m_db = nullptr;
};

// A transaction whose pages far outgrow a tiny cache, so pages are written out, read back and written
// again while it runs; with a failing statement in the middle, which the library undoes page by page.
void writeScatteredRows(Connection& connection)
{
    ASSERT_EQ(connection.exec("PRAGMA cache_size=8; PRAGMA journal_mode=MEMORY; BEGIN;"
                              "CREATE TABLE t(k TEXT PRIMARY KEY, v BLOB);"),
              SQLITE_OK);
    std::uint32_t state = 12345;
    for (int i = 0; i < 3000; ++i) {
        state = state * 1664525u + 1013904223u;
        ASSERT_EQ(connection.exec("INSERT INTO t VALUES('" + std::to_string(state) + "-" + std::to_string(i) +
                                  "', zeroblob(" + std::to_string(state % 300) + "))"),
                  SQLITE_OK);
        if (i == 1500) {
            EXPECT_EQ(connection.exec("INSERT INTO t SELECT k || 'x', v FROM t UNION ALL "
                                      "SELECT k, v FROM (SELECT k, v FROM t LIMIT 1)"),
                      SQLITE_CONSTRAINT);
        }
    }
    ASSERT_EQ(connection.exec("DELETE FROM t WHERE rowid % 7 = 0; COMMIT;"), SQLITE_OK);
}

} // namespace

class WriteBehindVfs : public test::TempHomeTest
{};

TEST_F(WriteBehindVfs, WritesTheSameBytesAsTheLibrarysOwnLayer)
{
    const auto plain = tempHome.scratch() / "plain.sqlite";
    const auto behind = tempHome.scratch() / "behind.sqlite";
    std::filesystem::create_directories(tempHome.scratch());
    {
        Connection connection(plain, false);
        writeScatteredRows(connection);
    }
    {
        Connection connection(behind, true);
        writeScatteredRows(connection);
        EXPECT_EQ(connection.integrity(), "ok");
    }
    const auto bytes = test::readFile(behind);
    EXPECT_GT(bytes.size(), 100u * 4096u) << "the transaction must outgrow the cache";
    EXPECT_TRUE(bytes == test::readFile(plain)) << "the files differ";
}

TEST_F(WriteBehindVfs, AWriteThatFailsLaterStillFailsTheTransaction)
{
    std::filesystem::create_directories(tempHome.scratch());
    const auto file = tempHome.scratch() / "limited.sqlite";
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    int result = SQLITE_OK;
    int errorCode = SQLITE_OK;
    {
        Connection connection(file, true);
        rlimit limited = saved;
        limited.rlim_cur = 64 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limited);
        // The pages past the limit are written by the helper: the library learns of the failure at a later
        // write, a read or the commit's sync, never not at all, and as the library's own layer says it: a
        // file size limit is a failed write, not a full disk.
        result =
            connection.exec("PRAGMA cache_size=8; PRAGMA journal_mode=MEMORY; BEGIN;"
                            "CREATE TABLE t(k INTEGER PRIMARY KEY, v BLOB);"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
                            " INSERT INTO t SELECT i, zeroblob(1000) FROM n;"
                            "COMMIT;");
        errorCode = connection.errorCode();
        ::setrlimit(RLIMIT_FSIZE, &saved);
    }
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(result, SQLITE_IOERR) << sqlite3_errstr(result);
    EXPECT_EQ(errorCode, SQLITE_IOERR_WRITE);
}
