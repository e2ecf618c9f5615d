/*
 * Tests the scan index database by writing SQLite index files through the class in its standard
 * and scan-file modes, then reading them back to check rows, schema, file modes, meta and failure
 * messages. A write runs in a fixed order: open with the create flag, insert rows, then call
 * writeMeta, which commits. Closing without writeMeta rolls back, and no row goes in after it. The
 * helpers build file and folder rows and turn a file's visible contents into text lines, so files
 * written by the two modes can be compared line by line. Some tests run as an unprivileged user or
 * in a private mount namespace to limit threads or disk space.
 */
#include "scan/ScanIndexDatabase.h"

#include "IndexInspection.h"
#include "deletion/MountNamespace.h"
#include "support/RunAsNobody.h"
#include "support/TempHome.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimeZone>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <set>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <tuple>
#include <unistd.h>

using Index = brimvale::ScanIndexDatabase;
namespace test = brimvale::test;

namespace {

using Row = Index::NodeRow;

// A row of a file in folder `parent` (none for a row with no folder).
Row fileRow(std::optional<std::int64_t> parent, std::string_view name, std::int64_t size,
            std::optional<double> modified = std::nullopt)
{
    // Builds a file row with no folder number; the logical size is a third of the size, so a test
    // can tell the two apart.
    Row row;
    row.parent = parent;
    row.name = name;
    row.size = size;
    // Integer division truncates, so 4096 gives 1365, the value checked later as 4096 / 3, and -1
    // gives 0.
    row.logicalSize = size / 3;
    row.modified = modified;
    return row;
}

// A row of the folder `number` in folder `parent` (none for the root, whose name is its whole path).
Row folderRow(std::optional<std::int64_t> parent, std::string_view name, std::int64_t number,
              std::int64_t size, std::int64_t own = 4096)
{
    // Builds a folder row; `number` is the value other rows give as their parent, and `own`
    // defaults to one 4096-byte block.
    Row row;
    row.parent = parent;
    row.name = name;
    row.folder = number;
    row.size = size;
    row.ownSize = own;
    return row;
}

// Everything a reader can see of an index: the schema table, every row with its rowid and each value's type,
// each index walked in its own order, the meta rows, the format number and the integrity check.
std::vector<std::string> dumpIndex(const std::filesystem::path& file)
{
    // Opens without the create flag, so a missing file throws instead of being made empty.
    std::vector<std::string> lines;
    Index database(file, false);
    // quote() and typeof() expose each value's storage type, printf with %!.17g shows reals at
    // full precision, hex() shows name bytes that are not UTF-8 exactly, and INDEXED BY makes each
    // index's own entry order part of the dump.
    for (const char* sql :
         {"SELECT type,name,tbl_name,quote(sql) FROM sqlite_schema ORDER BY rowid",
          "SELECT rowid,quote(parent),quote(name),quote(folder),quote(size),quote(own),quote(logical),"
          "typeof(modified),printf('%!.17g',modified),quote(device),quote(inode),quote(elsewhere) FROM nodes "
          "ORDER BY rowid",
          "SELECT rowid,quote(parent),hex(name) FROM nodes INDEXED BY nodes_parent ORDER BY "
          "parent,name,rowid",
          "SELECT rowid,folder FROM nodes INDEXED BY nodes_folder WHERE folder IS NOT NULL ORDER BY "
          "folder,rowid",
          "SELECT rowid,device,inode FROM nodes INDEXED BY nodes_link WHERE device IS NOT NULL ORDER BY "
          "device,inode,rowid",
          "SELECT rowid,key,value FROM meta ORDER BY key", "PRAGMA user_version", "PRAGMA integrity_check"}) {
        // Each column's text is followed by '|', so a one-column result such as the integrity
        // check reads "ok|".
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
    // An empty string means the dumps match, which is what the tests compare against.
    return {};
}

// The rows of `file` as "path size" lines, in rowid order.
std::vector<std::string> pathsAndSizes(const std::filesystem::path& file)
{
    // Rows counted elsewhere gain an " elsewhere" suffix, so that flag is compared along with path
    // and size.
    std::vector<std::string> lines;
    for (const auto& row : indexRows(file))
        lines.push_back(row.path + " " + std::to_string(row.size) + (row.elsewhere ? " elsewhere" : ""));
    return lines;
}

} // namespace

// Fixture with a temporary home; the index file path must equal what Index::defaultIndexPath()
// gives, as the first test checks.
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
    // Both writing modes must produce the same header version, permissions and schema text.
    for (const auto writing : {Index::Writing::standard, Index::Writing::scanFile}) {
        SCOPED_TRACE(writing == Index::Writing::standard ? "standard" : "scan file");
        // Removing the file first makes the second mode create a new file instead of reopening the
        // first one's.
        std::filesystem::remove(indexFile());
        {
            // The inner scope closes the writer before the file is reopened for reading.
            Index database(indexFile(), true, writing);
            database.writeMeta("/data", false, 0);
        }
        std::int64_t version = 0;
        Index(indexFile(), false).query("PRAGMA user_version", [&](const Index::Statement& row) {
            version = row.columnInt64(0);
        });
        EXPECT_EQ(version, Index::formatVersion) << "the format is told in the file's header";
        struct stat info
        {};
        ASSERT_EQ(::stat(indexFile().c_str(), &info), 0);
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits, so only owner read and write may be set.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        ASSERT_EQ(::stat(indexFile().parent_path().c_str(), &info), 0);
        // The folder the index is created in must be private to its owner too.
        EXPECT_EQ(info.st_mode & 07777, 0700u);

        // Without the sqlite3 command only the schema text check is skipped; the version and mode
        // checks above still ran in both modes.
        if (sqlite3.isEmpty())
            continue;
        QProcess process;
        process.start(sqlite3, {QString::fromStdString(indexFile().string()), ".schema"});
        ASSERT_TRUE(process.waitForFinished(10'000));
        EXPECT_EQ(
            process.readAllStandardOutput().toStdString(),
            "CREATE TABLE nodes(parent INTEGER,name TEXT,folder INTEGER,size INTEGER,own INTEGER,logical "
            "INTEGER,modified REAL,device INTEGER,inode INTEGER,elsewhere INTEGER);\n"
            "CREATE INDEX nodes_parent ON nodes(parent,name);\n"
            "CREATE INDEX nodes_folder ON nodes(folder) WHERE folder IS NOT NULL;\n"
            "CREATE INDEX nodes_link ON nodes(device,inode) WHERE device IS NOT NULL;\n"
            "CREATE TABLE meta(key TEXT PRIMARY KEY,value TEXT);\n"
            "CREATE TABLE unreadable(parent INTEGER,name TEXT,error INTEGER);\n"
            "CREATE INDEX unreadable_parent ON unreadable(parent);\n");
    }
    // The skip is reported after the loop, so it covers only the schema text check.
    if (sqlite3.isEmpty())
        GTEST_SKIP() << "the sqlite3 command is not installed";
}

TEST_F(ScanIndexDatabase, StoresOddNamesByteForByteAndKeepsTheLaterOfARepeatedName)
{
    // A name whose bytes are not valid UTF-8 must come back unchanged.
    const std::string odd = "bad\xff\xfe name";
    {
        Index database(indexFile(), true);
        // The name holds a quote, a percent sign and an underscore, which would be special inside
        // unbound SQL text or a LIKE pattern.
        database.insertNode(fileRow(1, "it's 100%_done", 4096, 1'700'000'000.5));
        database.insertNode(fileRow(1, odd, 1));
        database.insertNode(fileRow(1, "dup", 1));
        database.insertNode(fileRow(1, "dup", 2));
        database.insertNode(folderRow(1, "x", 2, 4096));
        // The root row has no parent, carries folder number 1 and has its whole path as its name,
        // so the rows with parent 1 are its children.
        database.insertNode(folderRow(std::nullopt, "/r", 1, 12'291));
        // The root is given with "sub/..", and the meta below reads back "/r", so the stored root
        // is the normalised path.
        database.writeMeta("/r/sub/..", true, 3);
    }
    // "dup" appears once, with size 2 from its second write, in the place of that write in rowid
    // order.
    EXPECT_EQ(pathsAndSizes(indexFile()),
              (std::vector<std::string>{"/r/it's 100%_done 4096", "/r/" + odd + " 1", "/r/dup 2", "/r/x 4096",
                                        "/r 12291"}))
        << "of a name written twice in one folder the later row stands";
    const auto rows = indexRowsByPath(indexFile());
    // The half second survives, so modified is stored as a real and not truncated.
    EXPECT_EQ(rows.at("/r/it's 100%_done").modified, 1'700'000'000.5);
    EXPECT_EQ(rows.at("/r/it's 100%_done").logical, 4096 / 3);
    EXPECT_EQ(rows.at("/r/x").own, 4096);
    EXPECT_TRUE(rows.at("/r/x").directory);

    Index database(indexFile(), false);
    const auto meta = database.readMeta();
    // Exactly four meta keys are written: root, skipHidden, errors and date.
    ASSERT_EQ(meta.size(), 4u);
    EXPECT_EQ(meta.at("root"), "/r");
    EXPECT_EQ(meta.at("skipHidden"), "1");
    EXPECT_EQ(meta.at("errors"), "3");
    // The present time in seconds since the epoch; with no date argument, writeMeta stamps the
    // date itself, so it must fall within a minute of now.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(std::stod(meta.at("date")), now, 60.0);

    // Values are bound, so quotes, percent signs and underscores are ordinary characters.
    std::vector<std::string> matched;
    // Parameters ?1 and ?2 are bound from the list in order.
    database.query("SELECT name FROM nodes WHERE parent=?1 AND name=?2", {std::int64_t{1}, "it's 100%_done"},
                   [&](const Index::Statement& row) { matched.emplace_back(row.columnText(0)); });
    EXPECT_EQ(matched, std::vector<std::string>{"it's 100%_done"});
}

TEST_F(ScanIndexDatabase, ManyRowsPerStatementLeaveTheTableAsOneRowAtATime)
{
    // Two full statements and a rest; names repeated inside the first statement and across all three.
    static_assert(Index::rowsPerStatement == 64);
    // 150 names fill two statements of 64 rows and 22 more: f0 to f39, then f0 to f23 again inside
    // the first 64, then f64 to f96 and f0 to f52 across the later ones.
    std::vector<std::string> names;
    for (int i = 0; i < 150; ++i)
        names.push_back("f" + std::to_string(i < 64 ? i % 40 : i % 97));
    const auto write = [&](const std::filesystem::path& file, bool batched) {
        Index database(file, true);
        std::vector<Row> rows;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Every third row, i % 3 == 0, has no modified time, so NULL is written in batches
            // too.
            Row row = fileRow(1, names[i], static_cast<std::int64_t>(i),
                              i % 3 ? std::optional(i + 0.5) : std::nullopt);
            // Every seventh row gets a link identity on device 3, and rows with i % 14 == 7 are
            // counted elsewhere, so these columns vary across statement boundaries.
            if (i % 7 == 0)
                row.link = brimvale::FileIdentity{3, i / 2};
            row.countedElsewhere = i % 14 == 7;
            rows.push_back(row);
        }
        // The root goes last, after all its children.
        rows.push_back(folderRow(std::nullopt, "/r", 1, 0));
        // The batched file takes all rows in one insertNodes call, the other one row per
        // insertNode call, so only the batching differs between the two files.
        if (batched)
            database.insertNodes(rows);
        for (const auto& row : rows) {
            if (!batched)
                database.insertNode(row);
        }
        // A fixed date keeps the meta rows of the two files equal.
        database.writeMeta("/r", false, 0, QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc()));
    };
    const auto oneByOne = tempHome.scratch() / "one.sqlite";
    write(oneByOne, false);
    write(indexFile(), true);
    const auto expected = dumpIndex(oneByOne);
    // The distinct names are f0 to f52 and f64 to f96, 86 in all, plus the root: 87 rows, so each
    // repeat was collapsed into one row.
    EXPECT_EQ(indexRows(oneByOne).size(), std::set<std::string>(names.begin(), names.end()).size() + 1);
    // Batched writing must match one-by-one writing in every dumped line, rowids and index order
    // included.
    EXPECT_EQ(firstDifference(dumpIndex(indexFile()), expected), "");
}

TEST_F(ScanIndexDatabase, TheIndexesBuiltAfterTheRowsAreInTheirPlacesAndComplete)
{
    for (const auto writing : {Index::Writing::standard, Index::Writing::scanFile}) {
        std::filesystem::remove(indexFile());
        {
            Index database(indexFile(), true, writing);
            std::vector<std::string> names;
            for (int i = 0; i < 300; ++i)
                names.push_back("f" + std::to_string(i));
            for (int i = 0; i < 300; ++i) {
                // 300 files spread over folders 2 to 6, 60 in each.
                Row row = fileRow(2 + i % 5, names[static_cast<std::size_t>(i)], 1);
                // Rows with i % 3 == 0, 100 of them, link to device 1 with inodes 0, 3, …, 27, ten
                // rows per inode.
                if (i % 3 == 0)
                    row.link = brimvale::FileIdentity{1, static_cast<std::uint64_t>(i % 30)};
                database.insertNode(row);
            }
            for (int d = 0; d < 5; ++d)
                database.insertNode(folderRow(1, names[static_cast<std::size_t>(d)], 2 + d, 60));
            database.insertNode(folderRow(std::nullopt, "/r", 1, 300));
            database.writeMeta("/r", false, 0);
        }
        Index database(indexFile(), false);
        std::vector<std::string> schema;
        database.query("SELECT type||' '||name FROM sqlite_schema ORDER BY rowid",
                       [&](const Index::Statement& row) { schema.emplace_back(row.columnText(0)); });
        // The indexes are created after the rows, yet the schema table lists them in this fixed
        // order; sqlite_autoindex_meta_1 comes from meta's primary key.
        EXPECT_EQ(schema,
                  (std::vector<std::string>{"table nodes", "index nodes_parent", "index nodes_folder",
                                            "index nodes_link", "table meta", "index sqlite_autoindex_meta_1",
                                            "table unreadable", "index unreadable_parent"}));
        EXPECT_EQ(integrityCheck(indexFile()), "ok") << "every index holds exactly the table's rows";
        const auto count = [&](const char* sql) {
            std::int64_t found = 0;
            database.query(sql, [&](const Index::Statement& row) { found = row.columnInt64(0); });
            return found;
        };
        // Folder 4 holds the files with i % 5 == 2, 60 of them; the folders themselves sit in
        // folder 1.
        EXPECT_EQ(count("SELECT count(*) FROM nodes INDEXED BY nodes_parent WHERE parent=4"), 60);
        EXPECT_EQ(count("SELECT count(*) FROM nodes INDEXED BY nodes_folder WHERE folder IS NOT NULL"), 6);
        // Inode 3 on device 1 is shared by rows 3, 33, …, 273: 10 rows.
        EXPECT_EQ(count("SELECT count(*) FROM nodes INDEXED BY nodes_link WHERE device=1 AND inode=3"), 10);
    }
}

TEST_F(ScanIndexDatabase, AScanFileHoldsWhatTheLibraryWritesForEveryShapeOfRow)
{
    // A scan file is written without the library: for each shape, it must read exactly as the file the
    // library writes for the same rows, down to the order of every index and each value's type.
    struct Shape
    {
        std::vector<std::string> names; // kept in place for the rows
        std::vector<Row> rows;
    };
    const auto shapeOf = [](const std::function<void(Shape&)>& fill) {
        Shape shape;
        // Reserving more than any shape needs (6000 names at most) keeps the vector from
        // reallocating and moving the strings while rows are built.
        shape.names.reserve(20'000);
        fill(shape);
        return shape;
    };
    const std::string longName(250, 'n');
    const Shape deep = shapeOf([&](Shape& shape) {
        // A chain of folders, each with a file; long names spill records and keys onto overflow pages.
        for (int level = 0; level < 40; ++level)
            shape.names.push_back(longName.substr(0, 200 + level) + std::to_string(level));
        shape.names.push_back(std::string(6'000, 'z')); // longer than a page
        for (int level = 0; level < 40; ++level)
            shape.rows.push_back(
                fileRow(level + 2, shape.names[static_cast<std::size_t>(level)], level, 1.5));
        shape.rows.push_back(fileRow(41, shape.names[40], 7));
        // Folders are added from the deepest up, so every child row precedes its parent.
        for (int level = 39; level >= 0; --level)
            shape.rows.push_back(
                folderRow(level + 1, shape.names[static_cast<std::size_t>(level)], level + 2, 1));
        shape.rows.push_back(folderRow(std::nullopt, "/r", 1, 1));
    });
    const Shape many = shapeOf([&](Shape& shape) {
        // Interior pages over interior pages, and an index big enough to be written by several threads;
        // folders numbered far apart, so that their rows are not sorted by counting.
        for (int i = 0; i < 6000; ++i)
            shape.names.push_back(longName.substr(0, 20 + i % 150) + std::to_string(i * 7919 % 6000));
        for (int i = 0; i < 6000; ++i) {
            // Every ninth row goes to folder 2^40, the others to folders 1 to 13.
            const std::int64_t folder = i % 9 == 0 ? std::int64_t{1} << 40 : 1 + i % 13;
            Row row = fileRow(folder, shape.names[static_cast<std::size_t>(i)], i,
                              i % 4 ? std::optional(1.7e9 + i) : std::nullopt);
            if (i % 11 == 0)
                row.link = brimvale::FileIdentity{static_cast<std::uint64_t>(i % 3),
                                                  static_cast<std::uint64_t>(i % 100)};
            shape.rows.push_back(row);
        }
        shape.rows.push_back(folderRow(std::nullopt, "/m", 1, 0));
    });
    const Shape names = shapeOf([&](Shape& shape) {
        // Names around each other in byte order, bytes that are not UTF-8, an empty name, one folder's names
        // in another folder too.
        for (const char* name :
             {"a", "a-b", "a.b", "a b", "a!", "a0", "A", "\xff\xfe", "\xc3\xa9", "a\x01", "ab", "", "a/b"})
            shape.names.emplace_back(name);
        for (std::size_t i = 0; i < shape.names.size(); ++i) {
            // Each name goes into folder 1 in list order and into folder 2 in reverse order, so
            // the index order cannot follow insertion order.
            shape.rows.push_back(fileRow(1, shape.names[i], 2));
            shape.rows.push_back(fileRow(2, shape.names[shape.names.size() - 1 - i], 3));
        }
        // This folder row repeats the name "a" already written as a file in folder 1, so both
        // modes must settle that repeat the same way.
        shape.rows.push_back(folderRow(1, "a", 2, 1));
        shape.rows.push_back(folderRow(std::nullopt, "/", 1, 10));
    });
    const double infinity = std::numeric_limits<double>::infinity();
    const Shape values = shapeOf([&](Shape& shape) {
        // Times a REAL column stores as integers and as reals; sizes and identities of every stored width,
        // numbers above 2^63 included.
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
        // The longer list sets the count: 17 rows, with sizes cycling through their 15 entries.
        for (std::size_t i = 0; i < std::max(times.size(), sizes.size()); ++i)
            shape.names.push_back(std::to_string(i));
        for (std::size_t i = 0; i < shape.names.size(); ++i) {
            // The size doubles as the parent, so parents include negative numbers, zero and both
            // int64 limits.
            Row row = fileRow(sizes[i % sizes.size()], shape.names[i], sizes[i % sizes.size()],
                              times[i % times.size()]);
            // A negative size cast to an unsigned device gives a value above 2^63; inodes count
            // down from the largest uint64.
            row.link = brimvale::FileIdentity{static_cast<std::uint64_t>(sizes[(i + 3) % sizes.size()]),
                                              std::numeric_limits<std::uint64_t>::max() - i};
            row.countedElsewhere = i % 2;
            shape.rows.push_back(row);
        }
        // The root's folder number, size and own size are negative, so extreme values appear in
        // the folder column and its index too.
        shape.rows.push_back(folderRow(std::nullopt, "/v", std::numeric_limits<std::int64_t>::min(), -5, -1));
    });
    const std::vector<std::pair<const char*, const Shape*>> shapes{
        {"deep", &deep}, {"many", &many}, {"names", &names}, {"values", &values}};
    for (const auto& [name, shape] : shapes) {
        SCOPED_TRACE(name);
        const auto write = [&](const std::filesystem::path& file, Index::Writing writing) {
            std::filesystem::remove(file);
            Index database(file, true, writing);
            database.insertNodes(shape->rows);
            // The check runs before writeMeta, while the writing transaction is still open.
            EXPECT_EQ(std::filesystem::exists(file.native() + "-journal"),
                      writing == Index::Writing::standard)
                << "a scan file keeps no rollback journal";
            // Same fixed date for both files, so their meta rows match.
            database.writeMeta("/r", true, 7, QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc()));
        };
        const auto standard = tempHome.scratch() / "standard.sqlite";
        write(standard, Index::Writing::standard);
        write(indexFile(), Index::Writing::scanFile);
        const auto expected = dumpIndex(standard);
        // The standard file's dump ends with its integrity check, so "ok|" shows the reference
        // itself is whole before the scan file is compared with it.
        ASSERT_EQ(expected.back(), "ok|");
        EXPECT_EQ(firstDifference(dumpIndex(indexFile()), expected), "");
    }
    // No rows at all.
    for (const auto writing : {Index::Writing::standard, Index::Writing::scanFile}) {
        const auto file = tempHome.scratch() / (writing == Index::Writing::standard ? "empty-a" : "empty-b");
        Index(file, true, writing)
            .writeMeta("/", false, 0, QDateTime::fromSecsSinceEpoch(1, QTimeZone::utc()));
    }
    EXPECT_EQ(
        firstDifference(dumpIndex(tempHome.scratch() / "empty-b"), dumpIndex(tempHome.scratch() / "empty-a")),
        "");
}

TEST_F(ScanIndexDatabase, AScanFileWhoseIndexesCouldNotBeBuiltIsNeverCommitted)
{
    // When the threads that sort and write the indexes cannot be had (the user's limit on processes), the
    // scan fails, and so does every later step of it: the meta write must not commit a file without its
    // indexes, so the file never gets its header.
    std::filesystem::create_directories(indexFile().parent_path());
    test::runAsNobody({tempHome.root()}, [&] {
        Index database(indexFile(), true, Index::Writing::scanFile);
        database.insertNode(fileRow(1, "a", 1));
        database.insertNode(folderRow(std::nullopt, "/r", 1, 1));
        // Linux counts threads against RLIMIT_NPROC, so with a limit of one no helper thread can
        // be started.
        const rlimit noHelpers{1, 1}; // this thread only
        ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &noHelpers), 0);
        EXPECT_THROW(database.completeSchema(), std::system_error);
        // After completeSchema has failed, writeMeta must fail too and not commit the file.
        EXPECT_THROW(database.writeMeta("/r", false, 0), std::system_error);
    });
    // If the file is shorter than 16 bytes, the rest of the buffer stays zero, which still differs
    // from the SQLite header text.
    std::ifstream file(indexFile(), std::ios::binary);
    std::string header(16, '\0');
    file.read(header.data(), 16);
    EXPECT_NE(header.substr(0, 15), "SQLite format 3");
}

TEST_F(ScanIndexDatabase, AScanFileKeepsTheLaterRowOfARepeatedNameAsAStandardFileDoes)
{
    // A name the kernel lists twice while its folder changes reaches the index twice; the later row stands,
    // whether the repeat follows at once or comes much later, and the file is whole. The same name in
    // another folder is another item.
    const auto write = [](const std::filesystem::path& file, Index::Writing writing) {
        Index database(file, true, writing);
        // Folder 1 gets "a" twice (sizes 1 and 5) and "b" three times (two files, then folder 2);
        // "b" in folder 2 is a separate item.
        const std::vector<Row> rows{fileRow(1, "a", 1),      fileRow(1, "b", 2),
                                    fileRow(1, "b", 3, 7.5), fileRow(2, "b", 4),
                                    fileRow(1, "c", 4),      fileRow(1, "a", 5),
                                    folderRow(1, "b", 2, 6), folderRow(std::nullopt, "/r", 1, 16)};
        database.insertNodes(rows);
        database.writeMeta("/r", false, 0);
    };
    const auto standard = tempHome.scratch() / "standard.sqlite";
    write(standard, Index::Writing::standard);
    // "/r/b/b" is the file in folder 2, named under folder "b"; the folder row replaced both files
    // "b", and the second "a" follows "c" because its write came after it.
    const std::vector<std::string> expected{"/r/b/b 4", "/r/c 4", "/r/a 5", "/r/b 6", "/r 16"};
    EXPECT_EQ(pathsAndSizes(standard), expected);
    write(indexFile(), Index::Writing::scanFile);
    EXPECT_EQ(pathsAndSizes(indexFile()), expected);
    EXPECT_EQ(schemaTable(indexFile()), schemaTable(standard));
    EXPECT_EQ(integrityCheck(indexFile()), "ok");
    EXPECT_EQ(Index(indexFile(), false).readMeta().at("root"), "/r");
    const auto rowids = [](const std::filesystem::path& file) {
        std::vector<std::int64_t> ids;
        for (const auto& row : indexRows(file))
            ids.push_back(row.rowid);
        return ids;
    };
    // The surviving rows must have the same rowids in both modes, not just the same content.
    EXPECT_EQ(rowids(indexFile()), rowids(standard));
}

TEST_F(ScanIndexDatabase, AnIndexTakesRoomInProportionToItsRowsWhateverTheirDepth)
{
    // A chain of 100,000 folders, a file at the bottom, written as a scan writes it: each row names its
    // folder by number and itself by one name, so the file grows with the rows, not with their paths
    // (whole paths would take some 10 GB here).
    constexpr int depth = 100'000;
    {
        Index database(indexFile(), true, Index::Writing::scanFile);
        // The bottom file sits in folder depth+1, the deepest one.
        std::vector<Row> rows{fileRow(depth + 1, "bottom", 4096)};
        for (int level = depth; level >= 1; --level)
            rows.push_back(folderRow(level, "d", level + 1, 4096 * (depth - level + 2)));
        rows.push_back(folderRow(std::nullopt, "/chain", 1, 4096 * (depth + 2)));
        database.insertNodes(rows);
        database.writeMeta("/chain", false, 0);
    }
    const auto bytes = std::filesystem::file_size(indexFile());
    // The bound is 64 bytes per chain level, 6,400,000 bytes, for 100,002 rows.
    EXPECT_LT(bytes, std::uintmax_t{depth} * 64) << bytes << " bytes for " << depth + 2 << " rows";
    EXPECT_EQ(integrityCheck(indexFile()), "ok");
}

TEST_F(ScanIndexDatabase, WritingStopsBeforeTheVolumeFallsBelowItsFloorOfFreeSpace)
{
    // On a volume of 8 MiB the floor is 5 % of it (1 GiB only on volumes above 20 GiB). A scan file that
    // would take more stops as a full disk would, while that much is still free; a merge that would is
    // refused before it begins, and the live index stays as it was.
    EXPECT_EQ(Index::freeSpaceFloor(8u << 20), (8u << 20) / 20);
    // 100 GiB is above 20 GiB, so the floor is capped at 1 GiB.
    EXPECT_EQ(Index::freeSpaceFloor(std::uint64_t{100} << 30), std::uint64_t{1} << 30);
    const std::filesystem::path small = tempHome.scratch() / "Small Disk";
    std::filesystem::create_directories(small);
    // The mount happens in a private namespace, so the small volume is seen only by this callback.
    const auto outcome = test::inPrivateMountNamespace({}, [&] {
        if (::mount("brimvale-small", small.c_str(), "tmpfs", 0, "size=8m,mode=0700") != 0)
            ::_exit(77); // mounting is refused here
        std::string failures;
        const auto available = [&] {
            struct statvfs volume
            {};
            ::statvfs(small.c_str(), &volume);
            // f_bavail counts the blocks an unprivileged writer may use, which is the free space
            // the floor is checked against.
            return std::uint64_t{volume.f_bavail} * volume.f_frsize;
        };
        struct statvfs volume
        {};
        ::statvfs(small.c_str(), &volume);
        // The floor comes from the volume's total size, f_blocks times the fragment size.
        const std::uint64_t floor = Index::freeSpaceFloor(std::uint64_t{volume.f_blocks} * volume.f_frsize);

        std::optional<QString> failure;
        bool atFloor = false;
        const std::string name(100, 'n');
        try {
            Index database(small / "scan.sqlite", true, Index::Writing::scanFile);
            // 200,000 rows with 100-byte names are about 20 MB, far more than the volume holds.
            for (int i = 0; i < 200'000; ++i)
                database.insertNode(fileRow(1, name, i));
            database.writeMeta("/r", false, 0);
        } catch (const Index::Failure& caught) {
            failure = caught.message();
            // The failure must be both the floor's and a disk-full one, so a caller sees it as a
            // full disk.
            atFloor = caught.stoppedAtFreeSpaceFloor() && caught.isDiskFull();
        }
        test::expectIn(failures, failure.has_value(), "20 MB of rows went into an 8 MiB volume");
        test::expectIn(failures, atFloor,
                       "the failure is not the floor's: " + failure.value_or("").toStdString());
        // Writing must have stopped while at least the floor was still free.
        test::expectIn(failures, available() >= floor,
                       "free space fell to " + std::to_string(available()) + " bytes, below " +
                           std::to_string(floor));
        // The partial scan file is removed so its space is free for the merge part.
        std::filesystem::remove(small / "scan.sqlite");

        // A merge whose rows could take the volume below the floor never starts.
        const auto live = small / "live.sqlite";
        const auto refresh = small / "refresh.sqlite";
        {
            Index database(live, true, Index::Writing::scanFile);
            // The live index has root "/r" with a folder "a", which the refresh below replaces.
            database.insertNodes(
                std::vector<Row>{folderRow(1, "a", 2, 4096), folderRow(std::nullopt, "/r", 1, 8192)});
            database.writeMeta("/r", false, 0);
        }
        {
            Index database(refresh, true, Index::Writing::scanFile);
            std::vector<Row> rows;
            for (int i = 0; i < 5'000; ++i)
                rows.push_back(fileRow(1, name, 1));
            // The refresh is rooted at "/r/a" and holds 5,000 files with 100-byte names.
            rows.push_back(folderRow(std::nullopt, "/r/a", 1, 9096));
            database.insertNodes(rows);
            database.writeMeta("/r/a", false, 0);
        }
        const auto before = dumpIndex(live);
        // The amount the test assumes a merge may need: the floor plus three times the refresh
        // file's size.
        const std::uint64_t needed = floor + 3 * std::filesystem::file_size(refresh);
        // Filling happens only when more than that is free, in 4 KiB blocks, until free space is
        // at least 8 KiB below it or a write fails.
        if (available() > needed) {
            const int filler = ::open((small / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            const std::string block(4096, 'x');
            while (available() > needed - 8192 && ::write(filler, block.data(), block.size()) > 0) {
            }
            ::close(filler);
        }
        std::optional<QString> refused;
        try {
            // The merge is called on a live index opened without the create flag.
            Index(live, false).mergeIncoming(refresh);
        } catch (const brimvale::BrimvaleError& caught) {
            refused = caught.message();
        }
        // The refusal must name the volume by its folder name and come as a BrimvaleError, checked
        // here by its exact text.
        test::expectIn(
            failures,
            refused == QStringLiteral("There is not enough free space on Small Disk to save the scan index."),
            "the merge said: " + refused.value_or("(nothing)").toStdString());
        // A refused merge must leave the live index unchanged in every dumped line.
        test::expectIn(failures, dumpIndex(live) == before, "the live index changed");
        return failures;
    });
    // The callback's failure text is passed on as the skip reason.
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(ScanIndexDatabase, AnUncommittedScanLeavesNoRows)
{
    {
        Index database(indexFile(), true);
        database.insertNode(fileRow(1, "a", 1));
        // Released without writeMeta: SQLite rolls the open transaction back.
    }
    // The row inserted before closing is gone, and the meta is empty as well.
    EXPECT_TRUE(indexRows(indexFile()).empty());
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
        // The message joins the prefix, the library's text and the file path in parentheses;
        // detail() gives the library's text alone.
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
    // A syntax error carries the library's message and the file path.
    EXPECT_EQ(failureOf([&] { database.exec("NOT SQL"); }),
              "Scan index: near \"NOT\": syntax error (" + indexFile().string() + ")");
    // An empty or whitespace-only statement gets a plain reason and no path.
    EXPECT_EQ(failureOf([&] { database.query("", [](const auto&) {}); }),
              "Scan index: The statement text is empty.");
    EXPECT_EQ(failureOf([&] { database.query("  ", [](const auto&) {}); }),
              "Scan index: The statement text is empty.");
    database.insertNode(folderRow(std::nullopt, "/r", 1, 0));
    // An exception from the row handler comes out as it was thrown and is not wrapped in a
    // Failure.
    EXPECT_THROW(
        database.query("SELECT name FROM nodes", [](const auto&) { throw std::runtime_error("handler"); }),
        std::runtime_error);
    // The database can still be written after the handler threw, and writeMeta then commits the
    // root row.
    database.writeMeta("/r", false, 0);
    EXPECT_EQ(failureOf([&] { database.insertNode(fileRow(1, "late", 1)); }),
              "Scan index: The index is not open for writing.")
        << "no row goes in after the meta write";

    // An index opened without the create flag refuses inserts with the same message.
    Index reader(indexFile(), false);
    EXPECT_EQ(failureOf([&] { reader.insertNode(fileRow(1, "x", 1)); }),
              "Scan index: The index is not open for writing.");
}

TEST_F(ScanIndexDatabase, CompanionFilesSitBesideTheIndex)
{
    // The companion file is named from the prefix and lives in the index's folder.
    const auto scan = Index::companionFile(indexFile(), "scan-");
    EXPECT_EQ(scan.parent_path(), indexFile().parent_path());
    const auto name = QString::fromStdString(scan.filename().string());
    // The name must be the prefix, then uppercase hex in 8-4-4-4-12 groups, then ".sqlite".
    EXPECT_TRUE(
        QRegularExpression("^scan-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.sqlite$")
            .match(name)
            .hasMatch())
        << name.toStdString();
}
