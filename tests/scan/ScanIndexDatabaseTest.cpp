#include "scan/ScanIndexDatabase.h"

#include "IndexInspection.h"
#include "support/TempHome.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimeZone>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <set>
#include <sqlite3.h>
#include <sys/stat.h>
#include <tuple>

using Index = brimvale::ScanIndexDatabase;
namespace test = brimvale::test;

namespace {

struct Row
{
    std::string path, parent, name;
    std::int64_t directory, size, logical;
    std::optional<double> modified;
    bool operator==(const Row&) const = default;
};

std::vector<Row> readRows(const std::filesystem::path& file)
{
    Index database(file, false);
    std::vector<Row> rows;
    database.query("SELECT * FROM nodes ORDER BY path", [&](const Index::Statement& row) {
        rows.push_back({std::string(row.columnText(0)), std::string(row.columnText(1)),
                        std::string(row.columnText(2)), row.columnInt64(3), row.columnInt64(4),
                        row.columnInt64(5),
                        row.columnIsNull(6) ? std::nullopt : std::optional<double>(row.columnDouble(6))});
    });
    return rows;
}

// Everything a reader can see of an index: the schema table, every row with its rowid and each value's
// type, both indexes walked in their own order, the meta rows and the integrity check.
std::vector<std::string> dumpIndex(const std::filesystem::path& file)
{
    std::vector<std::string> lines;
    Index database(file, false);
    for (const char* sql :
         {"SELECT type,name,tbl_name,quote(sql) FROM sqlite_schema ORDER BY rowid",
          "SELECT rowid,quote(path),quote(parent),quote(name),quote(directory),quote(size),quote(logical),"
          "typeof(modified),printf('%!.17g',modified) FROM nodes ORDER BY rowid",
          "SELECT rowid,hex(path) FROM nodes INDEXED BY sqlite_autoindex_nodes_1 ORDER BY path",
          "SELECT rowid,hex(parent) FROM nodes INDEXED BY nodes_parent ORDER BY parent,rowid",
          "SELECT rowid,key,value FROM meta ORDER BY key", "PRAGMA integrity_check"}) {
        database.query(sql, [&](const Index::Statement& row) {
            std::string line;
            for (int column = 0; column < sqlite3_column_count(row.handle()); ++column)
                line += std::string(row.columnText(column)) + "|";
            lines.push_back(line);
        });
    }
    return lines;
}

// The first line where two dumps differ, or nothing: a failure names what differs, not all of both.
std::string firstDifference(const std::vector<std::string>& actual, const std::vector<std::string>& expected)
{
    for (std::size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
        const std::string left = i < actual.size() ? actual[i] : "(none)";
        const std::string right = i < expected.size() ? expected[i] : "(none)";
        if (left != right)
            return "line " + std::to_string(i) + ": " + left + "\n  expected: " + right;
    }
    return {};
}

} // namespace

class ScanIndexDatabase : public test::TempHomeTest
{
protected:
    std::filesystem::path indexFile() const
    {
        return tempHome.dataHome() / "Brimvale" / "latest-scan.sqlite";
    }
};

TEST_F(ScanIndexDatabase, CreatesThePrivateFileWithTheSchemaWordForWord)
{
    EXPECT_EQ(Index::defaultIndexPath(), indexFile());
    const auto sqlite3 = QStandardPaths::findExecutable("sqlite3");
    for (const auto writing : {Index::Writing::standard, Index::Writing::scanFile}) {
        SCOPED_TRACE(writing == Index::Writing::standard ? "standard" : "scan file");
        std::filesystem::remove(indexFile());
        {
            Index database(indexFile(), true, writing);
            database.writeMeta("/data", false, 0);
        }
        struct stat info
        {};
        ASSERT_EQ(::stat(indexFile().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        ASSERT_EQ(::stat(indexFile().parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);

        if (sqlite3.isEmpty())
            continue;
        QProcess process;
        process.start(sqlite3, {QString::fromStdString(indexFile().string()), ".schema"});
        ASSERT_TRUE(process.waitForFinished(10'000));
        EXPECT_EQ(process.readAllStandardOutput().toStdString(),
                  "CREATE TABLE nodes(path TEXT PRIMARY KEY,parent TEXT,name TEXT,directory INTEGER,size "
                  "INTEGER,logical INTEGER,modified REAL);\n"
                  "CREATE INDEX nodes_parent ON nodes(parent);\n"
                  "CREATE TABLE meta(key TEXT PRIMARY KEY,value TEXT);\n");
    }
    if (sqlite3.isEmpty())
        GTEST_SKIP() << "the sqlite3 command is not installed";
}

TEST_F(ScanIndexDatabase, StoresOddNamesByteForByteAndReplacesRepeatedPaths)
{
    const std::string odd = "/r/bad\xff\xfe name";
    {
        Index database(indexFile(), true);
        database.insertNode("/r/it's 100%_done", false, 4096, 10, 1'700'000'000.5);
        database.insertNode(odd, false, 1, 1, std::nullopt);
        database.insertNode("/r/dup", false, 1, 1, std::nullopt);
        database.insertNode("/r/dup", false, 2, 2, std::nullopt);
        database.insertNode("/r/./sub/../x/", true, 0, 0, std::nullopt); // standardised on the way in
        database.insertNode("/r", true, 4099, 0, std::nullopt);
        database.insertNode("/", true, 4099, 0, std::nullopt);
        database.writeMeta("/r/sub/..", true, 3);
    }
    const std::vector<Row> expected = {
        {"/", "/", "/", 1, 4099, 0, std::nullopt},
        {"/r", "/", "r", 1, 4099, 0, std::nullopt},
        {odd, "/r", "bad\xff\xfe name", 0, 1, 1, std::nullopt},
        {"/r/dup", "/r", "dup", 0, 2, 2, std::nullopt},
        {"/r/it's 100%_done", "/r", "it's 100%_done", 0, 4096, 10, 1'700'000'000.5},
        {"/r/x", "/r", "x", 1, 0, 0, std::nullopt},
    };
    EXPECT_EQ(readRows(indexFile()), expected);

    Index database(indexFile(), false);
    const auto meta = database.readMeta();
    ASSERT_EQ(meta.size(), 4u);
    EXPECT_EQ(meta.at("root"), "/r");
    EXPECT_EQ(meta.at("skipHidden"), "1");
    EXPECT_EQ(meta.at("errors"), "3");
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(std::stod(meta.at("date")), now, 60.0);

    // Values are bound, so quotes, percent signs and underscores are ordinary characters.
    std::vector<std::string> matched;
    database.query("SELECT name FROM nodes WHERE path=? OR (path>=? AND path<?) ORDER BY path",
                   {std::string("/r/it's 100%_done"), std::string("/r/it's 100%_done/"),
                    std::string("/r/it's 100%_done0")},
                   [&](const Index::Statement& row) { matched.emplace_back(row.columnText(0)); });
    EXPECT_EQ(matched, std::vector<std::string>{"it's 100%_done"});
}

TEST_F(ScanIndexDatabase, ManyRowsPerStatementLeaveTheTableAsOneRowAtATime)
{
    // Two full statements and a rest; paths repeated inside the first statement and across all three.
    static_assert(Index::rowsPerStatement == 64);
    std::vector<std::string> paths;
    for (int i = 0; i < 150; ++i)
        paths.push_back("/r/f" + std::to_string(i < 64 ? i % 40 : i % 97));
    paths.push_back("/r");
    const auto write = [&](const std::filesystem::path& file, bool batched) {
        Index database(file, true);
        std::vector<Index::NodeRow> rows;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            rows.push_back({paths[i], i + 1 == paths.size(), static_cast<std::int64_t>(i), 1,
                            i % 3 ? std::optional(i + 0.5) : std::nullopt});
        }
        if (batched)
            database.insertNodes(rows);
        for (const auto& row : rows) {
            if (!batched)
                database.insertNode(row.path, row.isDirectory, row.size, row.logicalSize, row.modified);
        }
        database.writeMeta("/r", false, 0);
    };
    const auto dump = [](const std::filesystem::path& file) {
        std::vector<std::string> lines;
        Index(file, false)
            .query("SELECT rowid,* FROM nodes ORDER BY rowid", [&](const Index::Statement& row) {
                std::string line;
                for (int column = 0; column < 8; ++column)
                    line += std::string(row.columnText(column)) + "|";
                lines.push_back(line);
            });
        return lines;
    };
    const auto oneByOne = tempHome.scratch() / "one.sqlite";
    write(oneByOne, false);
    write(indexFile(), true);
    const auto expected = dump(oneByOne);
    EXPECT_EQ(expected.size(), std::set<std::string>(paths.begin(), paths.end()).size());
    EXPECT_EQ(dump(indexFile()), expected);
}

TEST_F(ScanIndexDatabase, TheParentIndexBuiltAfterTheRowsIsInItsPlaceAndComplete)
{
    {
        Index database(indexFile(), true);
        for (int i = 0; i < 300; ++i)
            database.insertNode("/r/d" + std::to_string(i % 5) + "/f" + std::to_string(i), false, 1, 1,
                                std::nullopt);
        database.writeMeta("/r", false, 0);
    }
    Index database(indexFile(), false);
    std::vector<std::string> schema;
    database.query("SELECT type||' '||name FROM sqlite_schema ORDER BY rowid",
                   [&](const Index::Statement& row) { schema.emplace_back(row.columnText(0)); });
    EXPECT_EQ(schema,
              (std::vector<std::string>{"table nodes", "index sqlite_autoindex_nodes_1", "index nodes_parent",
                                        "table meta", "index sqlite_autoindex_meta_1"}));
    std::string check;
    database.query("PRAGMA integrity_check", [&](const Index::Statement& row) { check = row.columnText(0); });
    EXPECT_EQ(check, "ok") << "every index holds exactly the table's rows";
    std::int64_t count = 0;
    database.query("SELECT count(*) FROM nodes INDEXED BY nodes_parent WHERE parent='/r/d3'",
                   [&](const Index::Statement& row) { count = row.columnInt64(0); });
    EXPECT_EQ(count, 60);
}

TEST_F(ScanIndexDatabase, AScanFileReadsAsAStandardOneWithARealPrimaryKey)
{
    // Rows in no particular path order, and enough of them to fill many pages of both key structures.
    std::vector<std::string> paths;
    for (int i = 0; i < 3000; ++i)
        paths.push_back("/r/d" + std::to_string(i * 7919 % 13) + "/f" + std::to_string(i * 104729 % 3001));
    for (int d = 0; d < 13; ++d)
        paths.push_back("/r/d" + std::to_string(d));
    paths.push_back("/r");
    const auto write = [&](const std::filesystem::path& file, Index::Writing writing) {
        Index database(file, true, writing);
        std::vector<Index::NodeRow> rows;
        for (std::size_t i = 0; i < paths.size(); ++i)
            rows.push_back({paths[i], paths[i].find("/f") == std::string::npos, static_cast<std::int64_t>(i),
                            static_cast<std::int64_t>(i % 5),
                            i % 3 ? std::optional(i + 0.25) : std::nullopt});
        database.insertNodes(rows);
        EXPECT_EQ(std::filesystem::exists(file.native() + "-journal"), writing == Index::Writing::standard)
            << "a scan file keeps no rollback journal";
        database.writeMeta("/r", false, 0, QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc()));
    };
    const auto standard = tempHome.scratch() / "standard.sqlite";
    write(standard, Index::Writing::standard);
    write(indexFile(), Index::Writing::scanFile);
    const auto expected = dumpIndex(standard);
    EXPECT_EQ(expected.back(), "ok|");
    EXPECT_EQ(firstDifference(dumpIndex(indexFile()), expected), "");

    // The key is a primary key like any other: a repeated path replaces its row or is refused.
    Index database(indexFile(), false);
    database.exec("INSERT OR REPLACE INTO nodes VALUES('/r/d3','/r','d3',1,99,0,NULL)");
    EXPECT_THROW(database.exec("INSERT INTO nodes VALUES('/r','/','r',1,0,0,NULL)"), Index::Failure);
    std::int64_t count = 0;
    database.query("SELECT count(*) FROM nodes WHERE path='/r/d3'",
                   [&](const Index::Statement& row) { count = row.columnInt64(0); });
    EXPECT_EQ(count, 1);
}

TEST_F(ScanIndexDatabase, AScanFileHoldsWhatTheLibraryWritesForEveryShapeOfRow)
{
    // A scan file is written without the library: for each shape, it must read exactly as the file the
    // library writes for the same rows, down to the order of both indexes and each value's type.
    using Rows = std::vector<std::tuple<std::string, bool, std::int64_t, std::optional<double>>>;
    const std::string longName(250, 'n');
    Rows deep; // paths of up to 3,800 bytes: records and keys spill onto chains of overflow pages
    {
        std::string folder = "/r";
        for (int level = 0; level < 15; ++level) {
            folder += "/" + longName.substr(0, 240) + std::to_string(level);
            deep.emplace_back(folder + "/f", false, level, 1.5);
        }
        for (int level = 0; level < 15; ++level) {
            deep.emplace_back(folder, true, 0, std::nullopt);
            folder.resize(folder.rfind('/'));
        }
        deep.emplace_back("/r", true, 0, std::nullopt);
    }
    Rows many; // interior pages over interior pages, and indexes big enough to be written by several threads
    for (int i = 0; i < 6000; ++i)
        many.emplace_back("/m/" + longName.substr(0, 100 + i % 150) + "/" + std::to_string(i * 7919 % 6000),
                          i % 9 == 0, i, i % 4 ? std::optional(1.7e9 + i) : std::nullopt);
    Rows names; // names around the slash in byte order, bytes that are not UTF-8, the root itself
    for (const char* name :
         {"a", "a-b", "a.b", "a b", "a!", "a0", "A", "\xff\xfe", "\xc3\xa9", "a\x01", "ab"}) {
        names.emplace_back(std::string("/") + name, true, 1, std::nullopt);
        names.emplace_back(std::string("/") + name + "/x", false, 2, std::nullopt);
        names.emplace_back(std::string("/") + name + "/x-y", false, 3, std::nullopt);
        names.emplace_back(std::string("/") + name + "/x/z", false, 4, std::nullopt);
    }
    names.emplace_back("/", true, 10, std::nullopt);
    const double infinity = std::numeric_limits<double>::infinity();
    Rows values; // times a REAL column stores as integers and as reals, sizes of every stored width
    {
        const std::vector<std::optional<double>> times{0.0,
                                                       -0.0,
                                                       1.0,
                                                       -1.0,
                                                       0.5,
                                                       1.7e9,
                                                       1.7e9 + 0.25,
                                                       140737488355327.0,
                                                       140737488355328.0,
                                                       9.007199254740993e15,
                                                       -9.3e18,
                                                       9.3e18,
                                                       1e300,
                                                       -infinity,
                                                       infinity,
                                                       std::numeric_limits<double>::quiet_NaN(),
                                                       std::nullopt};
        const std::vector<std::int64_t> sizes{0,
                                              1,
                                              2,
                                              -1,
                                              127,
                                              128,
                                              -128,
                                              32767,
                                              32768,
                                              8388608,
                                              2147483648LL,
                                              1LL << 47,
                                              (1LL << 47) - 1,
                                              std::numeric_limits<std::int64_t>::max(),
                                              std::numeric_limits<std::int64_t>::min()};
        for (std::size_t i = 0; i < std::max(times.size(), sizes.size()); ++i)
            values.emplace_back("/v/" + std::to_string(i), false, sizes[i % sizes.size()],
                                times[i % times.size()]);
    }
    const std::vector<std::pair<const char*, Rows>> shapes{
        {"no rows", {}}, {"deep", deep}, {"many", many}, {"names", names}, {"values", values}};
    for (const auto& [shape, rows] : shapes) {
        SCOPED_TRACE(shape);
        const auto write = [&](const std::filesystem::path& file, Index::Writing writing) {
            std::filesystem::remove(file);
            Index database(file, true, writing);
            std::vector<Index::NodeRow> batch;
            for (const auto& [path, directory, size, modified] : rows)
                batch.push_back({path, directory, size, directory ? 0 : size / 3, modified});
            database.insertNodes(batch);
            database.writeMeta(rows.empty() ? "/" : std::get<0>(rows.back()), true, 7,
                               QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc()));
        };
        const auto standard = tempHome.scratch() / "standard.sqlite";
        write(standard, Index::Writing::standard);
        write(indexFile(), Index::Writing::scanFile);
        const auto expected = dumpIndex(standard);
        ASSERT_EQ(expected.back(), "ok|");
        EXPECT_EQ(firstDifference(dumpIndex(indexFile()), expected), "");
    }
}

TEST_F(ScanIndexDatabase, AScanFileKeepsTheLaterRowOfARepeatedPathAsAStandardFileDoes)
{
    // A name the kernel lists twice while its folder changes reaches the index twice; the later row stands,
    // whether the repeat follows at once or comes much later, and the file is whole.
    const auto write = [](const std::filesystem::path& file, Index::Writing writing) {
        Index database(file, true, writing);
        const std::vector<std::tuple<const char*, bool, std::int64_t, std::optional<double>>> rows{
            {"/r/a", false, 1, std::nullopt}, {"/r/b", false, 2, std::nullopt},
            {"/r/b", false, 3, 7.5},          {"/r/c", false, 4, std::nullopt},
            {"/r/a", false, 5, std::nullopt}, {"/r/b", true, 6, std::nullopt},
            {"/r", true, 12, std::nullopt}};
        for (const auto& [path, directory, size, modified] : rows)
            database.insertNode(path, directory, size, directory ? 0 : size, modified);
        database.writeMeta("/r", false, 0);
    };
    const auto standard = tempHome.scratch() / "standard.sqlite";
    write(standard, Index::Writing::standard);
    const std::vector<Row> expected{{"/r", "/", "r", 1, 12, 0, std::nullopt},
                                    {"/r/a", "/r", "a", 0, 5, 5, std::nullopt},
                                    {"/r/b", "/r", "b", 1, 6, 0, std::nullopt},
                                    {"/r/c", "/r", "c", 0, 4, 4, std::nullopt}};
    EXPECT_EQ(readRows(standard), expected);
    write(indexFile(), Index::Writing::scanFile);
    EXPECT_EQ(readRows(indexFile()), expected);
    EXPECT_EQ(schemaTable(indexFile()), schemaTable(standard));
    EXPECT_EQ(integrityCheck(indexFile()), "ok");
    EXPECT_EQ(Index(indexFile(), false).readMeta().at("root"), "/r");
    const auto rowids = [](const std::filesystem::path& file) {
        std::vector<std::int64_t> ids;
        Index(file, false).query("SELECT rowid FROM nodes ORDER BY rowid", [&](const Index::Statement& row) {
            ids.push_back(row.columnInt64(0));
        });
        return ids;
    };
    EXPECT_EQ(rowids(indexFile()), rowids(standard));
}

TEST_F(ScanIndexDatabase, AnUncommittedScanLeavesNoRows)
{
    {
        Index database(indexFile(), true);
        database.insertNode("/r/a", false, 1, 1, std::nullopt);
        // Released without writeMeta: SQLite rolls the open transaction back.
    }
    EXPECT_TRUE(readRows(indexFile()).empty());
    Index database(indexFile(), false);
    EXPECT_TRUE(database.readMeta().empty());
}

TEST_F(ScanIndexDatabase, FailuresCarryTheLibraryMessage)
{
    const auto missing = tempHome.scratch() / "missing.sqlite";
    try {
        Index database(missing, false);
        FAIL() << "opened a missing file";
    } catch (const Index::Failure& failure) {
        EXPECT_EQ(failure.message().toStdString(),
                  "Scan index: unable to open database file (" + missing.string() + ")")
            << "the failure names the file";
        EXPECT_EQ(failure.detail(), "unable to open database file");
    }
    EXPECT_FALSE(std::filesystem::exists(missing)) << "nothing is created without the create flag";

    // Where no library call failed, the library's message would be its text for success; a plain reason
    // stands in its place.
    const auto failureOf = [](const std::function<void()>& operation) {
        try {
            operation();
        } catch (const Index::Failure& failure) {
            return failure.message().toStdString();
        }
        return std::string("no failure");
    };

    Index database(indexFile(), true);
    EXPECT_EQ(failureOf([&] { database.exec("NOT SQL"); }),
              "Scan index: near \"NOT\": syntax error (" + indexFile().string() + ")");
    EXPECT_EQ(failureOf([&] { database.query("", [](const auto&) {}); }),
              "Scan index: The statement text is empty.");
    EXPECT_EQ(failureOf([&] { database.query("  ", [](const auto&) {}); }),
              "Scan index: The statement text is empty.");
    database.insertNode("/r", true, 0, 0, std::nullopt);
    EXPECT_THROW(
        database.query("SELECT path FROM nodes", [](const auto&) { throw std::runtime_error("handler"); }),
        std::runtime_error);
    database.writeMeta("/r", false, 0);
    EXPECT_EQ(failureOf([&] { database.insertNode("/r/late", false, 1, 1, std::nullopt); }),
              "Scan index: The index is not open for writing.")
        << "no row goes in after the meta write";

    Index reader(indexFile(), false);
    EXPECT_EQ(failureOf([&] { reader.insertNode("/r/x", false, 1, 1, std::nullopt); }),
              "Scan index: The index is not open for writing.");
}

TEST_F(ScanIndexDatabase, CompanionFilesSitBesideTheIndex)
{
    const auto scan = Index::companionFile(indexFile(), "scan-");
    EXPECT_EQ(scan.parent_path(), indexFile().parent_path());
    const auto name = QString::fromStdString(scan.filename().string());
    EXPECT_TRUE(
        QRegularExpression("^scan-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.sqlite$")
            .match(name)
            .hasMatch())
        << name.toStdString();
}
