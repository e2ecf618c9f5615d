/*
 * Checks a page-level reader of SQLite files against the library itself. Each test builds a
 * database with sqlite3, finds the leaf pages of table t from its root page with tableLeaves,
 * decodes their rows with readTableRows, and turns every row into one string with rowText, so that
 * they can be compared with the rows a SELECT returns. The first test does this for trees of many
 * shapes, and for the leaves read in two runs. The second damages single fields of a good file's
 * pages and header, and expects the walk, the row read or fileShapeOf to refuse each one.
 */
#include "scan/DatabasePageReader.h"

#include "support/TempHome.h"

#include <array>
#include <bit>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <span>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

namespace dbpage = brimvale::dbpage;
namespace fs = std::filesystem;

namespace {

// A failed statement fails the test with the library's message; an ASSERT in a helper returns only
// from the helper, so the calling test goes on.
void run(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

/// A row as text, the value kinds included, so that a row decoded from the pages and the library's reading
/// of it compare as one string.
std::string rowText(std::int64_t rowid, std::span<const dbpage::StoredValue> values)
{
    std::string text = std::to_string(rowid);
    for (const auto& value : values) {
        switch (value.kind) {
        case dbpage::StoredValue::Kind::null:
            text += "|null";
            break;
        case dbpage::StoredValue::Kind::integer:
            text += "|i" + std::to_string(value.integer);
            break;
        case dbpage::StoredValue::Kind::real:
            // The double's bit pattern rather than its printed value, so that two reals which
            // to_string would round alike still differ.
            text += "|r" + std::to_string(std::bit_cast<std::uint64_t>(value.real));
            break;
        case dbpage::StoredValue::Kind::text:
            // The bytes go in as they are, so a text and a blob with the same bytes stay apart
            // only through their "t" and "b" marks.
            text += "|t" + std::string(value.bytes);
            break;
        case dbpage::StoredValue::Kind::blob:
            text += "|b" + std::string(value.bytes);
            break;
        }
    }
    return text;
}

/// The library's reading of every row of table t, in rowid order.
std::vector<std::string> libraryRows(sqlite3* db)
{
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT rowid,a,b,c FROM t ORDER BY rowid", -1, &statement, nullptr),
              SQLITE_OK);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::array<dbpage::StoredValue, 3> values;
        for (int column = 0; column < 3; ++column) {
            auto& value = values[static_cast<std::size_t>(column)];
            // Column 0 is the rowid, so value column n is read from result column n + 1.
            switch (sqlite3_column_type(statement, column + 1)) {
            case SQLITE_INTEGER:
                value.kind = dbpage::StoredValue::Kind::integer;
                value.integer = sqlite3_column_int64(statement, column + 1);
                break;
            case SQLITE_FLOAT:
                value.kind = dbpage::StoredValue::Kind::real;
                value.real = sqlite3_column_double(statement, column + 1);
                break;
            case SQLITE_TEXT:
            case SQLITE_BLOB:
                value.kind = sqlite3_column_type(statement, column + 1) == SQLITE_TEXT
                                 ? dbpage::StoredValue::Kind::text
                                 : dbpage::StoredValue::Kind::blob;
                // The view points into the statement's own memory, which holds only until the next
                // step; rowText copies the bytes before that.
                value.bytes = {static_cast<const char*>(sqlite3_column_blob(statement, column + 1)),
                               static_cast<std::size_t>(sqlite3_column_bytes(statement, column + 1))};
                break;
            // A NULL leaves the value as it was constructed.
            default:
                break;
            }
        }
        rows.push_back(rowText(sqlite3_column_int64(statement, 0), values));
    }
    sqlite3_finalize(statement);
    return rows;
}

/// A file read with pread, for files no connection writes meanwhile.
struct OpenFile
{
    explicit OpenFile(const fs::path& file) : fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() { ::close(fd); }

    dbpage::ReadAt reader() const
    {
        return [this](void* buffer, std::size_t bytes, std::int64_t offset) {
            // Anything short of the full count, a short read near the end of the file included,
            // reports failure.
            return ::pread(fd, buffer, bytes, offset) == static_cast<ssize_t>(bytes);
        };
    }

    std::optional<dbpage::FileShape> shape(std::int64_t pageCount) const
    {
        // The first 100 bytes of an SQLite file are its database header, which fileShapeOf reads.
        std::array<std::uint8_t, 100> header{};
        if (::pread(fd, header.data(), header.size(), 0) != 100)
            return std::nullopt;
        // The page count comes from the library and the file's length from its end offset, so
        // fileShapeOf can check one against the other.
        return dbpage::fileShapeOf(header, pageCount, ::lseek(fd, 0, SEEK_END));
    }

    int fd;
};

std::int64_t single(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    // Stays -1 when the statement yields no row.
    std::int64_t value = -1;
    if (sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

// Where a table's tree starts: the file's shape and the page number of its root.
struct Table
{
    dbpage::FileShape shape;
    std::uint32_t root = 0;
};

Table tableOf(sqlite3* db, const OpenFile& file)
{
    // A header that fileShapeOf refuses fails the test, and the default shape is used in its
    // place.
    const auto shape = file.shape(single(db, "PRAGMA page_count"));
    EXPECT_TRUE(shape);
    return {shape.value_or(dbpage::FileShape{}),
            static_cast<std::uint32_t>(single(db, "SELECT rootpage FROM sqlite_schema WHERE name='t'"))};
}

/// The rows of `leaves` as read from the pages: nothing when the read fails.
std::optional<std::vector<std::string>> pageRows(const OpenFile& file, const dbpage::FileShape& shape,
                                                 std::span<const std::uint32_t> leaves,
                                                 std::size_t columns = 3)
{
    std::vector<std::string> rows;
    const auto found =
        dbpage::readTableRows(file.reader(), shape, leaves, columns,
                              [&](std::int64_t rowid, std::span<const dbpage::StoredValue> values) {
                                  rows.push_back(rowText(rowid, values));
                                  // Returns true after every row, so that all the rows of the
                                  // given leaves are collected.
                                  return true;
                              });
    if (!found)
        return std::nullopt;
    // The count that readTableRows reports must match the number of rows the callback saw.
    EXPECT_EQ(found->rows, static_cast<std::int64_t>(rows.size()));
    return rows;
}

} // namespace

TEST(DatabasePageReader, ReadsTheRowsTheLibraryReadsInEveryShapeOfTree)
{
    brimvale::test::TempHome home;
    fs::create_directories(home.scratch());
    const struct
    {
        const char* name;
        int pageSize;
        int reserved;
        int rows;
        int textLength; // long texts spill to overflow pages
        bool holes;     // rows deleted and more added: leaves out of file order, free pages
    } cases[] = {
        {"empty", 4096, 0, 0, 10, false},
        {"one leaf", 4096, 0, 12, 10, false},
        {"interior pages over interior pages", 512, 0, 4000, 20, false},
        {"overflow chains, reserved bytes", 1024, 40, 300, 3000, false},
        {"holes", 4096, 0, 6000, 60, true},
        {"large pages", 65536, 0, 3000, 100, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case has a file of its own, named by its index, so the third case writes t-2.db.
        const fs::path path =
            home.scratch() / (std::string("t-") + std::to_string(&testCase - cases) + ".db");
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        int reserved = testCase.reserved;
        // Reserved bytes at the end of every page shrink the space that cells may use. They are
        // set before the first write, together with the page size, which SQLite takes only while
        // the database is still empty.
        ASSERT_EQ(sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserved), SQLITE_OK);
        run(db, "PRAGMA page_size=" + std::to_string(testCase.pageSize) + "; CREATE TABLE t(a,b,c); BEGIN;");
        // Every kind of value and every stored width of an integer, in turn.
        run(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                    std::to_string(testCase.rows) +
                    ") INSERT INTO t SELECT CASE i%9 WHEN 0 THEN NULL WHEN 1 THEN i WHEN 2 THEN -i*1000 "
                    "WHEN 3 THEN i*100000 WHEN 4 THEN -i*10000000000 WHEN 5 THEN 9223372036854775807-i "
                    "WHEN 6 THEN i/7.0 WHEN 7 THEN 0 ELSE 1 END, "
                    "substr(printf('%0" +
                    std::to_string(testCase.textLength) + "d', i), 1, " +
                    std::to_string(testCase.textLength) +
                    "), CASE WHEN i%4=0 THEN x'00ff10' ELSE 'n'||char(233)||i END FROM n;");
        // Deleting and adding rows again leaves pages free, and places newer leaves at later pages
        // out of key order.
        if (testCase.holes)
            run(db, "DELETE FROM t WHERE rowid%3=0 OR (rowid BETWEEN 1000 AND 2500); INSERT INTO t SELECT "
                    "a,b||'x',c FROM t WHERE rowid<700;");
        run(db, "COMMIT;");
        // The file is read only after COMMIT, so every page the reader sees is the one the
        // connection committed.
        const OpenFile file(path);
        const Table table = tableOf(db, file);
        const auto leaves = dbpage::tableLeaves(file.reader(), table.shape, table.root);
        ASSERT_TRUE(leaves);
        const std::vector<std::string> expected = libraryRows(db);
        EXPECT_EQ(pageRows(file, table.shape, *leaves), expected);
        // Leaves read in runs, as threads read them, give the same rows run after run.
        std::vector<std::string> joined;
        // For 10 leaves, the first run is 3 leaves and the second 7; with fewer than 3 leaves, the
        // first run is empty.
        const std::size_t third = leaves->size() / 3;
        for (const auto& run : {std::span(*leaves).first(third), std::span(*leaves).subspan(third)}) {
            const auto rows = pageRows(file, table.shape, run);
            ASSERT_TRUE(rows);
            joined.insert(joined.end(), rows->begin(), rows->end());
        }
        EXPECT_EQ(joined, expected);
        // Every record holds three values, so reading with room for only two must fail.
        EXPECT_FALSE(pageRows(file, table.shape, *leaves, 2) || (leaves->empty() && expected.empty()))
            << "a record with more values than asked for fails";
        sqlite3_close(db);
    }
}

TEST(DatabasePageReader, RefusesPagesThatAreNotWhatTheFormatSays)
{
    brimvale::test::TempHome home;
    fs::create_directories(home.scratch());
    const fs::path pristine = home.scratch() / "pristine.db";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(pristine.c_str(), &db), SQLITE_OK);
        // 400 rows on 512-byte pages spread over several leaves below an interior root, as the
        // later check of at least 3 leaves requires.
        run(db, "PRAGMA page_size=512; CREATE TABLE t(a,b,c); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                "SELECT i+1 FROM n WHERE i<400) INSERT INTO t SELECT i, 'row '||i, NULL FROM n;");
        sqlite3_close(db);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(pristine.c_str(), &db), SQLITE_OK);
    const OpenFile original(pristine);
    const Table table = tableOf(db, original);
    const auto leaves = dbpage::tableLeaves(original.reader(), table.shape, table.root);
    // The connection is closed before any damaged copy is written, so only the reader touches
    // those files.
    sqlite3_close(db);
    ASSERT_TRUE(leaves);
    ASSERT_GE(leaves->size(), 3u);
    const std::size_t pageSize = table.shape.pageSize;
    // Pages are numbered from 1. On 512-byte pages, page 3 offset 8 is byte 1032.
    const auto at = [&](std::uint32_t page, std::size_t offset) { return (page - 1) * pageSize + offset; };
    // The SQLite format stores its integers big-endian, high byte first.
    const auto put16 = [](std::string& bytes, std::size_t offset, std::uint32_t value) {
        bytes[offset] = static_cast<char>(value >> 8);
        bytes[offset + 1] = static_cast<char>(value);
    };
    const auto put32 = [&](std::string& bytes, std::size_t offset, std::uint32_t value) {
        put16(bytes, offset, value >> 16);
        put16(bytes, offset + 2, value & 0xffff);
    };
    const std::uint32_t firstLeaf = (*leaves)[0];
    const std::uint32_t root = table.root;
    const struct
    {
        const char* name;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"an index page for the root", [&](std::string& bytes) { bytes[at(root, 0)] = 0x0A; }},
        {"a child beyond the file",
         [&](std::string& bytes) { put32(bytes, at(root, 8), table.shape.pageCount + 1); }},
        {"a child that is the root", [&](std::string& bytes) { put32(bytes, at(root, 8), root); }},
        {"a child that is page 1", [&](std::string& bytes) { put32(bytes, at(root, 8), 1); }},
        {"a leaf listed twice", [&](std::string& bytes) { put32(bytes, at(root, 8), firstLeaf); }},
        {"a cell pointer into the header", [&](std::string& bytes) { put16(bytes, at(root, 12), 4); }},
        {"more cells than a page holds", [&](std::string& bytes) { put16(bytes, at(root, 3), 1000); }},
        {"a leaf with no cells", [&](std::string& bytes) { put16(bytes, at(firstLeaf, 3), 0); }},
        {"an interior page where a leaf belongs",
         [&](std::string& bytes) { bytes[at(firstLeaf, 0)] = 0x05; }},
        {"rowids out of order",
         [&](std::string& bytes) {
             // A leaf's header is 8 bytes, so the cell pointers start at offset 8; swapping the
             // first two puts the second rowid first.
             const std::string first = bytes.substr(at(firstLeaf, 8), 2);
             bytes.replace(at(firstLeaf, 8), 2, bytes.substr(at(firstLeaf, 10), 2));
             bytes.replace(at(firstLeaf, 10), 2, first);
         }},
        {"a cell past the page's end",
         [&](std::string& bytes) { put16(bytes, at(firstLeaf, 8), pageSize - 1); }},
        {"a record longer than its cell",
         [&](std::string& bytes) {
             // The first cell pointer of the first leaf, read high byte first, gives where its
             // cell begins.
             const std::size_t cell =
                 at(firstLeaf, (static_cast<unsigned char>(bytes[at(firstLeaf, 8)]) << 8) |
                                   static_cast<unsigned char>(bytes[at(firstLeaf, 9)]));
             bytes[cell] = 0x7f; // the payload's size, with no overflow page to hold the rest
         }},
    };
    // The good file is read once, and each case damages a copy of it, so the damages never
    // combine.
    const std::string bytes = brimvale::test::readFile(pristine);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::string damaged = bytes;
        testCase.damage(damaged);
        const fs::path path = home.scratch() / "damaged.db";
        brimvale::test::writeFile(path, damaged);
        const OpenFile file(path);
        // The shape from the good file is used, so only the damaged page can cause a refusal.
        const auto found = dbpage::tableLeaves(file.reader(), table.shape, root);
        // Either the walk of the tree or the reading of its rows must refuse the damage.
        EXPECT_FALSE(found && pageRows(file, table.shape, *found));
    }

    // A header the reader does not take: a write-ahead log, UTF-16 text, or fewer bytes than pages.
    std::array<std::uint8_t, 100> header{};
    std::memcpy(header.data(), bytes.data(), header.size());
    const std::int64_t size = static_cast<std::int64_t>(bytes.size());
    // The good header with the true page count and file length is accepted.
    EXPECT_TRUE(dbpage::fileShapeOf(header, table.shape.pageCount, size));
    // One page more than the file's length holds is refused.
    EXPECT_FALSE(dbpage::fileShapeOf(header, table.shape.pageCount + 1, size));
    auto wal = header;
    // Header bytes 18 and 19 are the write and read format versions, and 2 marks a write-ahead
    // log.
    wal[18] = wal[19] = 2;
    EXPECT_FALSE(dbpage::fileShapeOf(wal, table.shape.pageCount, size));
    auto utf16 = header;
    // The text encoding is the four bytes at offset 56, and 2 in the last of them means UTF-16
    // little-endian.
    utf16[59] = 2;
    EXPECT_FALSE(dbpage::fileShapeOf(utf16, table.shape.pageCount, size));
}
