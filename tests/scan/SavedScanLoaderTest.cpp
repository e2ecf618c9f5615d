#include "scan/SavedScanLoader.h"

#include "IndexInspection.h"
#include "SmallStack.h"
#include "scan/DatabasePageReader.h"
#include "scan/DiskScanner.h"
#include "scan/SavedTreeReader.h"
#include "scan/ScanIndexDatabase.h"
#include "support/DiskUsageTool.h"
#include "support/TempHome.h"

#include <QTimeZone>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sqlite3.h>
#include <sstream>
#include <unistd.h>

using Index = brimvale::ScanIndexDatabase;
using brimvale::FileNode;
using brimvale::FileNodePtr;
using brimvale::ScanResult;
namespace fs = std::filesystem;
namespace test = brimvale::test;

namespace {

struct Entry
{
    std::string path;
    bool directory;
    std::int64_t size;
    std::optional<double> modified = std::nullopt;
};

/// Writes an index the way a scan does: rows in one transaction, then the meta rows. Folder sizes are given
/// as the sums of their children.
void writeIndex(const fs::path& file, const std::string& root, const std::vector<Entry>& entries,
                std::int64_t errors = 0)
{
    Index database(file, true);
    PathIndexWriter writer(database, root);
    for (const auto& entry : entries)
        writer.add(
            {entry.path, entry.directory, entry.size, entry.directory ? 0 : entry.size + 1, entry.modified});
    database.writeMeta(root, false, errors);
}

/// "name size [children]" for a whole tree, children in their order, so one comparison checks the shape,
/// the order, the names and the sizes; another name of a file counted elsewhere is marked "(elsewhere)".
std::string describe(const FileNode& node)
{
    std::ostringstream out;
    out << node.name().toStdString() << ' ' << node.size();
    if (node.isAggregate())
        out << " x" << node.representedFileCount();
    if (node.isCountedElsewhere())
        out << " (elsewhere)";
    if (!node.children().empty()) {
        out << " [";
        for (std::size_t i = 0; i < node.children().size(); ++i)
            out << (i ? ", " : "") << describe(*node.children()[i]);
        out << ']';
    }
    return out.str();
}

/// Every row and meta value of an index, for "nothing changed" comparisons.
std::string dump(const fs::path& file)
{
    std::ostringstream out;
    for (const auto& [path, row] : indexRowsByPath(file))
        out << path << '|' << row.directory << '|' << row.size << '|' << row.own << '|' << row.logical << '|'
            << (row.modified ? std::to_string(*row.modified) : std::string("null")) << '|' << row.linked
            << row.elsewhere << '\n';
    Index database(file, false);
    for (const auto& [key, value] : database.readMeta())
        out << key << '=' << value << '\n';
    return out.str();
}

void setMeta(const fs::path& file, const std::string& key, const std::optional<std::string>& value)
{
    Index database(file, false);
    if (value)
        database.exec("INSERT OR REPLACE INTO meta VALUES(?1,?2)", {key, *value});
    else
        database.exec("DELETE FROM meta WHERE key=?1", {key});
}

std::int64_t folderSize(const fs::path& file, const std::string& path)
{
    return indexedSize(file, path);
}

/// Every node of a tree as "path kind size logical", sorted, for comparing two trees built differently.
std::vector<std::string> flatten(const FileNodePtr& root)
{
    std::vector<std::string> lines;
    std::vector<FileNodePtr> pending{root};
    while (!pending.empty()) {
        const FileNodePtr node = pending.back();
        pending.pop_back();
        const char* kind = node->isDirectory() ? "dir" : node->isAggregate() ? "aggregate" : "file";
        lines.push_back(node->path() + ' ' + kind + ' ' + std::to_string(node->size()) + ' ' +
                        std::to_string(node->logicalSize()) + (node->modifiedAt() ? " dated" : "") +
                        (node->isCountedElsewhere() ? " elsewhere" : "") +
                        (node->isDirectory() ? " own " + std::to_string(node->ownSize()) : std::string()));
        pending.insert(pending.end(), node->children().begin(), node->children().end());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

ScanResult scanFolder(const fs::path& root, const std::optional<fs::path>& index)
{
    brimvale::DiskScanner scanner(index);
    return scanner.scan(root, brimvale::DiskScanOptions{}, std::stop_token());
}

// /r holds a (three files), b (one file) and an empty folder; 190 bytes in all.
const std::vector<Entry> sampleTree = {
    {"/r/a/f1", false, 100, 1'700'000'000.5},
    {"/r/a/f2", false, 50},
    {"/r/a/f3", false, 10},
    {"/r/a", true, 160},
    {"/r/b/g", false, 30},
    {"/r/b", true, 30},
    {"/r/empty", true, 0},
    {"/r", true, 190},
};

} // namespace

class SavedScanLoader : public test::TempHomeTest
{
protected:
    fs::path indexFile() const { return tempHome.dataHome() / "Brimvale" / "latest-scan.sqlite"; }
    fs::path refreshFile() const { return tempHome.dataHome() / "Brimvale" / "refresh-1.sqlite"; }

    /// The refresh file merged into the index, then the whole index read back, as a refresh does.
    ScanResult mergeAndLoad()
    {
        loader.merge(indexFile(), {refreshFile()});
        return loader.load(indexFile(), std::nullopt, brimvale::SavedScanLoader::fileLimit);
    }

    void expectFailure(const std::function<void()>& operation, const QString& message)
    {
        try {
            operation();
            ADD_FAILURE() << "no failure, expected " << message.toStdString();
        } catch (const Index::Failure& failure) {
            EXPECT_EQ(failure.message(), message);
        }
    }

    brimvale::SavedScanLoader loader;
};

TEST_F(SavedScanLoader, LoadsTheLargestFilesAndFoldsTheRestPerFolder)
{
    writeIndex(indexFile(), "/r", sampleTree);
    const struct
    {
        std::int64_t limit;
        const char* tree;
    } cases[] = {
        {100, "r 190 [a 160 [f1 100, f2 50, f3 10], b 30 [g 30], empty 0]"},
        {2,
         "r 190 [a 160 [f1 100, f2 50, Other indexed files (1) 10 x1], b 30 [Other indexed files (1) 30 x1], "
         "empty 0]"},
        {0, "r 190 [a 160 [Other indexed files (3) 160 x3], b 30 [Other indexed files (1) 30 x1], empty 0]"},
        {-5, "r 190 [a 160 [Other indexed files (3) 160 x3], b 30 [Other indexed files (1) 30 x1], empty 0]"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.limit);
        const ScanResult result = loader.load(indexFile(), std::nullopt, testCase.limit);
        EXPECT_EQ(describe(*result.rootNode), testCase.tree);
        EXPECT_EQ(result.totalSize, 190);
        EXPECT_EQ(result.totalFiles, 4);
        EXPECT_EQ(result.totalDirectories, 4);
        EXPECT_EQ(result.rootPath, fs::path("/r"));
        EXPECT_EQ(result.scanDuration, 0);
        EXPECT_TRUE(result.errors.empty());
        EXPECT_FALSE(result.id.isNull());
    }

    const ScanResult result = loader.load(indexFile(), std::nullopt, 100);
    const FileNodePtr a = result.rootNode->children()[0];
    EXPECT_EQ(a->parent(), result.rootNode);
    const FileNodePtr f1 = a->children()[0];
    EXPECT_EQ(f1->parent(), a);
    EXPECT_EQ(f1->logicalSize(), 101);
    EXPECT_EQ(f1->modifiedAt(), QDateTime::fromMSecsSinceEpoch(1'700'000'000'500, QTimeZone::utc()));
    EXPECT_FALSE(a->children()[1]->modifiedAt());

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    std::vector<Entry> many{{"/r", true, 12'345}};
    for (int i = 0; i < 12'345; ++i)
        many.push_back({"/r/f" + std::to_string(i), false, 1});
    // The limit cuts through files of equal size: exactly `limit` files are loaded all the same.
    const auto ties = tempHome.scratch() / "ties.sqlite";
    writeIndex(ties, "/t",
               {{"/t/x/a", false, 10},
                {"/t/x/b", false, 10},
                {"/t/y/c", false, 10},
                {"/t/y/d", false, 5},
                {"/t/x", true, 20},
                {"/t/y", true, 15},
                {"/t", true, 35}});
    const auto tied = loader.load(ties, std::nullopt, 2);
    EXPECT_EQ(tied.totalFiles, 4);
    EXPECT_EQ(describe(*tied.rootNode), "t 35 [x 20 [a 10, b 10], y 15 [Other indexed files (2) 15 x2]]")
        << "ties go to the rows that come first";
    EXPECT_EQ(loader.load(ties, std::nullopt, 3).rootNode->collectFiles().size(), 3u);
    // Larger files arriving late push earlier ones out again.
    const auto growing = tempHome.scratch() / "growing.sqlite";
    writeIndex(growing, "/g",
               {{"/g/f1", false, 1},
                {"/g/f2", false, 2},
                {"/g/f3", false, 3},
                {"/g/f4", false, 4},
                {"/g/f5", false, 5},
                {"/g", true, 15}});
    EXPECT_EQ(describe(*loader.load(growing, std::nullopt, 2).rootNode),
              "g 15 [Other indexed files (3) 6 x3, f5 5, f4 4]");

    const auto manyFiles = tempHome.scratch() / "many.sqlite";
    writeIndex(manyFiles, "/r", many);
    EXPECT_EQ(describe(*loader.load(manyFiles, std::nullopt, 0).rootNode),
              "r 12345 [Other indexed files (12,345) 12345 x12345]");
}

TEST_F(SavedScanLoader, ReadsTheSavedDateAndErrorCountLeniently)
{
    writeIndex(indexFile(), "/r", sampleTree);
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc());
    const struct
    {
        std::optional<std::string> date;
        QDateTime expected;
    } dates[] = {
        {"1718000000.25", QDateTime::fromMSecsSinceEpoch(1'718'000'000'250, QTimeZone::utc())},
        {"+12", QDateTime::fromMSecsSinceEpoch(12'000, QTimeZone::utc())},
        {std::nullopt, epoch},
        {"yesterday", epoch},
        {" 1718000000", epoch},
        {"1718000000 ", epoch},
        {"", epoch},
    };
    for (const auto& testCase : dates) {
        SCOPED_TRACE(testCase.date.value_or("(missing)"));
        setMeta(indexFile(), "date", testCase.date);
        EXPECT_EQ(loader.load(indexFile(), std::nullopt, 100).scanDate, testCase.expected);
    }

    for (const std::optional<std::string>& noErrors :
         {std::optional<std::string>("0"), std::optional<std::string>(), std::optional<std::string>("three"),
          std::optional<std::string>("-2"), std::optional<std::string>("-9223372036854775808"),
          std::optional<std::string>("9223372036854775808"), std::optional<std::string>("1e3")}) {
        setMeta(indexFile(), "errors", noErrors);
        EXPECT_TRUE(loader.load(indexFile(), std::nullopt, 100).errors.empty())
            << noErrors.value_or("(missing)");
    }
    setMeta(indexFile(), "errors", "+9223372036854775807");
    ASSERT_EQ(loader.load(indexFile(), std::nullopt, 100).errors.size(), 1u);
    setMeta(indexFile(), "errors", "3");
    const auto result = loader.load(indexFile(), std::nullopt, 100);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].path, fs::path("/r"));
    EXPECT_EQ(result.errors[0].message(),
              "Scan index: Saved scan has 3 inaccessible entries. Rescan to review current errors.");
}

TEST_F(SavedScanLoader, LoadsAFocusFolderWithTheIndexFacts)
{
    // Siblings whose names begin like the focus sort on both sides of "a/" and must stay out of it; a quote,
    // a percent sign and an underscore are plain characters.
    std::vector<Entry> entries = {
        {"/r/a/x", false, 7}, {"/r/a/it's 100%_", true, 5}, {"/r/a/it's 100%_/y", false, 5},
        {"/r/a", true, 12},   {"/r/a b/z", false, 1},       {"/r/a b", true, 1},
        {"/r/a-x", true, 0},  {"/r/a.d", true, 0},          {"/r/a0", true, 0},
        {"/r", true, 13},
    };
    writeIndex(indexFile(), "/r", entries, 2);
    setMeta(indexFile(), "date", "1000");

    const auto result = loader.load(indexFile(), fs::path("/r/./a/"), 1);
    EXPECT_EQ(describe(*result.rootNode), "a 12 [x 7, it's 100%_ 5 [Other indexed files (1) 5 x1]]");
    EXPECT_EQ(result.rootPath, fs::path("/r/a"));
    EXPECT_FALSE(result.rootNode->parent());
    EXPECT_EQ(result.scanDate, QDateTime::fromMSecsSinceEpoch(1'000'000, QTimeZone::utc()));
    EXPECT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.totalFiles, 2);
    EXPECT_EQ(result.totalDirectories, 2);

    EXPECT_EQ(describe(*loader.load(indexFile(), fs::path("/r/a/it's 100%_"), 10).rootNode),
              "it's 100%_ 5 [y 5]");
    expectFailure([&] { loader.load(indexFile(), fs::path("/r/missing"), 10); },
                  "Scan index: The folder is not in the saved scan.");
}

TEST_F(SavedScanLoader, LoadsTheStartupDiskRoot)
{
    writeIndex(indexFile(), "/",
               {{"/etc/hosts", false, 4}, {"/etc", true, 4}, {"/top", false, 2}, {"/", true, 6}});
    const auto result = loader.load(indexFile(), std::nullopt, 100);
    EXPECT_EQ(describe(*result.rootNode), "Computer 6 [etc 4 [hosts 4], top 2]");
    EXPECT_EQ(result.totalDirectories, 2);
    EXPECT_TRUE(result.volumeCapacity.has_value());
}

TEST_F(SavedScanLoader, StopsLoadingWhenCancelled)
{
    writeIndex(indexFile(), "/r", sampleTree);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(loader.load(indexFile(), std::nullopt, 100, stop.get_token()), brimvale::CancellationError);
}

TEST_F(SavedScanLoader, AnIndexWithoutRootCannotBeLoadedMergedOrCut)
{
    writeIndex(indexFile(), "/r", sampleTree);
    writeIndex(refreshFile(), "/r/a", {{"/r/a", true, 0}});
    setMeta(indexFile(), "root", std::nullopt);
    const auto before = dump(indexFile());
    const QString message = "Scan index: The saved scan has no root.";
    expectFailure([&] { loader.load(indexFile(), std::nullopt, 100); }, message);
    expectFailure([&] { mergeAndLoad(); }, message);
    expectFailure([&] { loader.removeFolder(indexFile(), "/r/a"); }, message);
    expectFailure([&] { loader.removeFolders(indexFile(), {"/r/a"}); }, message);
    EXPECT_EQ(dump(indexFile()), before);

    EXPECT_THROW(loader.load(tempHome.scratch() / "missing.sqlite", std::nullopt, 100), Index::Failure);
    EXPECT_FALSE(fs::exists(tempHome.scratch() / "missing.sqlite"));
}

TEST_F(SavedScanLoader, RemovesAFolderAndResumsItsAncestors)
{
    writeIndex(indexFile(), "/r",
               {{"/r/a/deep/f", false, 40},
                {"/r/a/deep/g", false, 2},
                {"/r/a/deep", true, 42},
                {"/r/a/h", false, 8},
                {"/r/a", true, 50},
                {"/r/ab/f", false, 5},
                {"/r/ab", true, 5},
                {"/r", true, 55}});
    const auto untouched = dump(indexFile());
    expectFailure([&] { loader.removeFolder(indexFile(), "/r"); },
                  "Scan index: The scanned root cannot be removed.");
    expectFailure([&] { loader.removeFolder(indexFile(), "/elsewhere/x"); },
                  "Scan index: The folder lies outside the saved scan.");
    expectFailure([&] { loader.removeFolder(indexFile(), "/r2"); },
                  "Scan index: The folder lies outside the saved scan.");
    EXPECT_EQ(dump(indexFile()), untouched);

    loader.removeFolder(indexFile(), "/r/a/deep/");
    EXPECT_EQ(folderSize(indexFile(), "/r/a/deep"), -1) << "the row is gone";
    EXPECT_EQ(folderSize(indexFile(), "/r/a/deep/f"), -1);
    EXPECT_EQ(folderSize(indexFile(), "/r/a"), 8);
    EXPECT_EQ(folderSize(indexFile(), "/r"), 13);
    EXPECT_EQ(describe(*loader.load(indexFile(), std::nullopt, 100).rootNode),
              "r 13 [a 8 [h 8], ab 5 [f 5]]");

    loader.removeFolder(indexFile(), "/r/a");
    EXPECT_EQ(describe(*loader.load(indexFile(), std::nullopt, 100).rootNode), "r 5 [ab 5 [f 5]]");
}

TEST_F(SavedScanLoader, RemovesABatchOfFoldersAtOnceAndPassesOverWhatIsNotBelowTheRoot)
{
    writeIndex(indexFile(), "/r",
               {{"/r/a/deep/f", false, 40},
                {"/r/a/deep/g", false, 2},
                {"/r/a/deep", true, 42},
                {"/r/a/h", false, 8},
                {"/r/a", true, 50},
                {"/r/ab/f", false, 5},
                {"/r/ab", true, 5},
                {"/r/c", false, 1},
                {"/r", true, 56}});
    // A file and its folder's sibling file, a whole folder, one path twice and one inside a removed folder;
    // the root, paths outside it and one the index never held change nothing.
    loader.removeFolders(indexFile(), {"/r/a/deep/f", "/r/ab", "/r/ab/f", "/r/a/h", "/r/a/deep/f/", "/r",
                                       "/elsewhere/x", "/r2", "/r/never"});
    EXPECT_EQ(describe(*loader.load(indexFile(), std::nullopt, 100).rootNode),
              "r 3 [a 2 [deep 2 [g 2]], c 1]");
    EXPECT_EQ(folderSize(indexFile(), "/r/a/deep"), 2) << "every folder above a removed path is summed again";
    EXPECT_EQ(folderSize(indexFile(), "/r"), 3);

    const auto unchanged = dump(indexFile());
    loader.removeFolders(indexFile(), {});
    loader.removeFolders(indexFile(), {"/r", "/elsewhere"});
    EXPECT_EQ(dump(indexFile()), unchanged);
}

TEST_F(SavedScanLoader, MergesARefreshedFolderAndResumsEveryAncestor)
{
    writeIndex(indexFile(), "/r",
               {{"/r/a/b/old", false, 40},
                {"/r/a/b", true, 40},
                {"/r/a/keep", false, 8},
                {"/r/a", true, 48},
                {"/r/c", false, 2},
                {"/r", true, 50}},
               4);
    writeIndex(refreshFile(), "/r/a/b",
               {{"/r/a/b/new", false, 100},
                {"/r/a/b/sub/x", false, 1},
                {"/r/a/b/sub", true, 1},
                {"/r/a/b", true, 101}},
               3);
    const auto result = mergeAndLoad();
    EXPECT_EQ(describe(*result.rootNode), "r 111 [a 109 [b 101 [new 100, sub 1 [x 1]], keep 8], c 2]");
    EXPECT_EQ(folderSize(indexFile(), "/r/a"), 109);
    EXPECT_EQ(folderSize(indexFile(), "/r"), 111);
    EXPECT_EQ(result.totalSize, 111);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].message(),
              "Scan index: Saved scan has 7 inaccessible entries. Rescan to review current errors.");
    EXPECT_GT(result.scanDate, QDateTime::currentDateTimeUtc().addSecs(-60)) << "the merge rewrites the date";
    EXPECT_TRUE(fs::exists(refreshFile())) << "removing the refresh file is the caller's task";
}

TEST_F(SavedScanLoader, MergesSeveralRefreshedFoldersInOneTransactionOrNone)
{
    writeIndex(indexFile(), "/r", sampleTree, 4);
    const auto before = dump(indexFile());
    const auto second = tempHome.dataHome() / "Brimvale" / "refresh-2.sqlite";
    const auto third = tempHome.dataHome() / "Brimvale" / "refresh-3.sqlite";
    writeIndex(refreshFile(), "/r/a",
               {{"/r/a/f1", false, 70}, {"/r/a/sub/x", false, 5}, {"/r/a/sub", true, 5}, {"/r/a", true, 75}},
               1);
    writeIndex(second, "/r/b", {{"/r/b", true, 0}}, 2);
    writeIndex(third, "/r/new", {{"/r/new/n", false, 3}, {"/r/new", true, 3}});

    // A file that fails while the batch is copied, after the folders before it were merged, fails the
    // whole batch: nothing of it stays.
    const auto broken = tempHome.dataHome() / "Brimvale" / "refresh-4.sqlite";
    writeIndex(broken, "/r/empty", {{"/r/empty/n", false, 1}, {"/r/empty", true, 1}});
    Index(broken, false).exec("ALTER TABLE nodes DROP COLUMN elsewhere");
    EXPECT_THROW(loader.merge(indexFile(), {refreshFile(), second, broken}), Index::Failure);
    EXPECT_EQ(dump(indexFile()), before);

    loader.merge(indexFile(), {refreshFile(), second, third});
    const auto result = loader.load(indexFile(), std::nullopt, 100);
    EXPECT_EQ(describe(*result.rootNode), "r 78 [a 75 [f1 70, sub 5 [x 5]], new 3 [n 3], empty 0, b 0]");
    EXPECT_EQ(folderSize(indexFile(), "/r"), 78);
    EXPECT_EQ(result.totalFiles, 3);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].message(),
              "Scan index: Saved scan has 7 inaccessible entries. Rescan to review current errors.")
        << "each folder's count added to the old total";
}

TEST_F(SavedScanLoader, MergesARefreshOfTheRootByReplacingEverything)
{
    writeIndex(indexFile(), "/r", sampleTree, 4);
    setMeta(indexFile(), "skipHidden", "1");
    writeIndex(refreshFile(), "/r", {{"/r/only", false, 9}, {"/r", true, 9}}, 1);
    const auto result = mergeAndLoad();
    EXPECT_EQ(describe(*result.rootNode), "r 9 [only 9]");
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].message(),
              "Scan index: Saved scan has 1 inaccessible entry. Rescan to review current errors.");
    Index database(indexFile(), false);
    const auto meta = database.readMeta();
    EXPECT_EQ(meta.at("root"), "/r");
    EXPECT_EQ(meta.at("skipHidden"), "1");
    EXPECT_EQ(meta.at("errors"), "1");
}

TEST_F(SavedScanLoader, AFailedMergeLeavesTheIndexAsItWasAndDetached)
{
    writeIndex(indexFile(), "/r", sampleTree, 4);
    const auto before = dump(indexFile());

    // The refresh of /r/a lacks a column its rows are copied with: the copy fails after the folder's rows
    // were deleted, inside the transaction.
    writeIndex(refreshFile(), "/r/a", {{"/r/a/n", false, 1}, {"/r/a", true, 1}});
    Index(refreshFile(), false).exec("ALTER TABLE nodes DROP COLUMN elsewhere");
    Index database(indexFile(), false);
    EXPECT_THROW(database.mergeIncoming(refreshFile()), Index::Failure);
    EXPECT_NE(sqlite3_get_autocommit(database.handle()), 0) << "no transaction is left open";
    std::vector<std::string> attached;
    database.query("SELECT name FROM pragma_database_list",
                   [&](const Index::Statement& row) { attached.emplace_back(row.columnText(0)); });
    EXPECT_EQ(attached, std::vector<std::string>{"main"});
    EXPECT_EQ(dump(indexFile()), before);

    // A refresh outside the root is refused before anything is attached.
    writeIndex(tempHome.scratch() / "outside.sqlite", "/r2", {{"/r2", true, 0}});
    expectFailure([&] { database.mergeIncoming(tempHome.scratch() / "outside.sqlite"); },
                  "Scan index: The folder lies outside the saved scan.");
    // A refresh file that does not exist fails with the library's message.
    EXPECT_THROW(database.mergeIncoming(tempHome.scratch() / "absent.sqlite"), Index::Failure);
    EXPECT_EQ(dump(indexFile()), before);

    // The connection is still good for a merge whose file name holds a quote.
    const auto quoted = tempHome.scratch() / "it's refresh.sqlite";
    writeIndex(quoted, "/r/b", {{"/r/b", true, 0}});
    database.mergeIncoming(quoted);
    EXPECT_EQ(folderSize(indexFile(), "/r"), 160);
}

TEST_F(SavedScanLoader, RemovesOnlyTheIndexFile)
{
    writeIndex(indexFile(), "/r", sampleTree);
    test::writeFile(indexFile().parent_path() / "other", "x");
    loader.removeIndex(indexFile());
    EXPECT_FALSE(fs::exists(indexFile()));
    EXPECT_TRUE(fs::exists(indexFile().parent_path() / "other"));
    EXPECT_NO_THROW(loader.removeIndex(indexFile()));
    fs::create_directories(tempHome.scratch() / "folder/inside");
    EXPECT_THROW(loader.removeIndex(tempHome.scratch() / "folder"), brimvale::SystemError);
    EXPECT_TRUE(fs::exists(tempHome.scratch() / "folder/inside"));
}

TEST_F(SavedScanLoader, ScanThenLoadGivesTheSameTree)
{
    const auto root = tempHome.scratch() / "tree";
    test::writeFile(root / "big.bin", std::string(300'000, 'b'));
    test::writeFile(root / ".hidden", "h");
    test::writeFile(root / "a/it's 100%_done.txt", std::string(9'000, 'q'));
    test::writeFile(root / "a/b/c/deep.txt", "deep");
    test::writeFile(root / "a/b/empty.txt", "");
    fs::create_directories(root / "empty folder");
    fs::create_symlink("a", root / "link");

    const ScanResult scanned = scanFolder(root, indexFile());
    const ScanResult loaded = loader.load(indexFile(), std::nullopt, brimvale::SavedScanLoader::fileLimit);
    EXPECT_EQ(loaded.totalSize, scanned.totalSize);
    EXPECT_EQ(loaded.totalFiles, scanned.totalFiles);
    EXPECT_EQ(loaded.totalDirectories, scanned.totalDirectories);
    EXPECT_EQ(loaded.rootPath, root);
    EXPECT_EQ(flatten(loaded.rootNode), flatten(scanned.rootNode));
    EXPECT_EQ(loaded.scanDate.toSecsSinceEpoch(), scanned.scanDate.toSecsSinceEpoch());

    // With a budget the totals hold as well: the files left out live on in one node per folder.
    const ScanResult budgeted = loader.load(indexFile(), std::nullopt, 2);
    EXPECT_EQ(budgeted.totalSize, scanned.totalSize);
    EXPECT_EQ(budgeted.totalFiles, scanned.totalFiles);
    EXPECT_EQ(budgeted.totalDirectories, scanned.totalDirectories);
}

TEST_F(SavedScanLoader, MergingARealRefreshMatchesAFreshScan)
{
    const auto root = tempHome.scratch() / "tree";
    test::writeFile(root / "a/b/old.txt", std::string(50'000, 'o'));
    test::writeFile(root / "a/b/kept.txt", "kept");
    test::writeFile(root / "a/sibling.txt", std::string(20'000, 's'));
    test::writeFile(root / "top.txt", "top");
    scanFolder(root, indexFile());

    fs::remove(root / "a/b/old.txt");
    test::writeFile(root / "a/b/new/inside.txt", std::string(120'000, 'n'));
    scanFolder(root / "a/b", refreshFile());
    const ScanResult merged = mergeAndLoad();

    const ScanResult fresh = scanFolder(root, std::nullopt);
    EXPECT_EQ(merged.totalSize, fresh.totalSize);
    EXPECT_EQ(merged.totalFiles, fresh.totalFiles);
    EXPECT_EQ(merged.totalDirectories, fresh.totalDirectories);
    EXPECT_EQ(flatten(merged.rootNode), flatten(fresh.rootNode));
    EXPECT_EQ(folderSize(indexFile(), root.native()), fresh.totalSize);
}

namespace {

/// Every folder of a tree by path with its size, as du lists them.
std::map<std::string, std::int64_t> folderSizes(const FileNodePtr& root)
{
    std::map<std::string, std::int64_t> sizes;
    std::vector<const FileNode*> pending{root.get()};
    while (!pending.empty()) {
        const FileNode* node = pending.back();
        pending.pop_back();
        if (!node->isDirectory())
            continue;
        sizes[node->path()] = node->size();
        for (const auto& child : node->children())
            pending.push_back(child.get());
    }
    return sizes;
}

void link(const fs::path& existing, const fs::path& name)
{
    fs::create_directories(name.parent_path());
    fs::create_hard_link(existing, name);
}

} // namespace

TEST_F(SavedScanLoader, EveryFolderCountsAsDuCountsItThroughAScanALoadARefreshAndARemoval)
{
    // A file with several names counts once, at the first name the walk meets, and every folder counts its
    // own blocks: at each step, every folder of the tree (scanned, or loaded from the index) has the size
    // `du -B1` gives it.
    if (test::duFolderSizes(tempHome.scratch()).empty())
        GTEST_SKIP() << "du cannot be run here";
    const auto twoFolders = [](const fs::path& root) {
        test::writeFile(root / "a" / "x", std::string(80'000, 'x'));
        link(root / "a" / "x", root / "b" / "x");
        test::writeFile(root / "b" / "own", std::string(5'000, 'o'));
    };
    struct Case
    {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool skipHidden = false;
        /// Changes the tree and names the folder to refresh.
        std::function<fs::path(const fs::path&)> refresh = {};
        /// Removes names from the tree and gives them, for the index to forget, with the names (below the
        /// root) that count their file after it. Which of two names the walk meets first is the kernel's
        /// listing order: the index says which one counts.
        std::function<std::pair<std::vector<fs::path>, std::vector<std::string>>(
            const fs::path&, const std::map<std::string, IndexRow>&)>
            remove = {};
    };
    // Of a/x and b/x, the name that counts the file and the other.
    const auto names = [](const fs::path& root, const std::map<std::string, IndexRow>& rows) {
        const bool aCounts = !rows.at((root / "a" / "x").native()).elsewhere;
        return std::pair<std::string, std::string>(aCounts ? "a" : "b", aCounts ? "b" : "a");
    };
    const Case cases[] = {
        {"names in one folder",
         [](const fs::path& root) {
             test::writeFile(root / "a" / "x", std::string(80'000, 'x'));
             link(root / "a" / "x", root / "a" / "x2");
             link(root / "a" / "x", root / "a" / "x3");
             test::writeFile(root / "a" / "y", std::string(3'000, 'y'));
         }},
        {"names in two folders", twoFolders},
        {"a name added in a folder refreshed alone", twoFolders, false,
         [](const fs::path& root) {
             link(root / "a" / "x", root / "b" / "again");
             return root / "b";
         }},
        {"the folder holding the counting name refreshed alone", twoFolders, false,
         [](const fs::path& root) {
             test::writeFile(root / "a" / "new", std::string(9'000, 'n'));
             return root / "a";
         }},
        {"the counting name removed",
         twoFolders,
         false,
         {},
         [&](const fs::path& root, const auto& rows) {
             const auto [counting, other] = names(root, rows);
             fs::remove(root / counting / "x");
             return std::pair(std::vector<fs::path>{root / counting / "x"},
                              std::vector<std::string>{other + "/x"});
         }},
        {"another name removed",
         twoFolders,
         false,
         {},
         [&](const fs::path& root, const auto& rows) {
             const auto [counting, other] = names(root, rows);
             fs::remove(root / other / "x");
             return std::pair(std::vector<fs::path>{root / other / "x"}, std::vector<std::string>{});
         }},
        {"a folder holding the counting name removed",
         twoFolders,
         false,
         {},
         [&](const fs::path& root, const auto& rows) {
             const auto [counting, other] = names(root, rows);
             fs::remove_all(root / counting);
             return std::pair(std::vector<fs::path>{root / counting}, std::vector<std::string>{other + "/x"});
         }},
        {"folders' own blocks",
         [](const fs::path& root) {
             for (int i = 0; i < 400; ++i)
                 test::writeFile(root / "wide" / (std::string(60, 'w') + std::to_string(i)), "");
             fs::create_directories(root / "empty" / "inside" / "deeper");
         }},
        {"hidden items left out",
         [](const fs::path& root) {
             test::writeFile(root / ".hidden" / "x", std::string(80'000, 'x'));
             link(root / ".hidden" / "x", root / "seen" / "x");
             test::writeFile(root / "seen" / ".dot", std::string(7'000, 'd'));
         },
         true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const fs::path root = tempHome.scratch() / "tree";
        fs::remove_all(root);
        fs::create_directories(root);
        testCase.make(root);
        std::vector<std::string> duOptions;
        brimvale::DiskScanOptions options;
        if (testCase.skipHidden) {
            options.skipHiddenFiles = true;
            duOptions.push_back("--exclude=.*");
        }
        const ScanResult scanned = brimvale::DiskScanner(indexFile()).scan(root, options, std::stop_token());
        const auto du = test::duFolderSizes(root, duOptions);
        EXPECT_EQ(folderSizes(scanned.rootNode), du);
        EXPECT_EQ(scanned.totalSize, du.at(root.native()));
        const ScanResult loaded =
            loader.load(indexFile(), std::nullopt, brimvale::SavedScanLoader::fileLimit);
        EXPECT_EQ(folderSizes(loaded.rootNode), du) << "loaded from the index";
        EXPECT_EQ(flatten(loaded.rootNode), flatten(scanned.rootNode));

        if (testCase.refresh) {
            const fs::path folder = testCase.refresh(root);
            brimvale::DiskScanner(refreshFile()).scan(folder, options, std::stop_token());
            const ScanResult merged = mergeAndLoad();
            EXPECT_EQ(folderSizes(merged.rootNode), test::duFolderSizes(root, duOptions)) << "refreshed";
        }
        if (testCase.remove) {
            const auto [removed, expected] = testCase.remove(root, indexRowsByPath(indexFile()));
            const auto removal = loader.removeFolders(indexFile(), removed);
            std::vector<std::string> nowCounted;
            for (const auto& name : removal.nowCounted)
                nowCounted.push_back(name.path.lexically_relative(root).native());
            EXPECT_EQ(nowCounted, expected);
            const ScanResult after =
                loader.load(indexFile(), std::nullopt, brimvale::SavedScanLoader::fileLimit);
            EXPECT_EQ(folderSizes(after.rootNode), test::duFolderSizes(root, duOptions))
                << "after the removal";
        }
    }
}

TEST_F(SavedScanLoader, ScansIndexesLoadsRefreshesAndFreesAChainDeeperThanSmallStacksHold)
{
    // 3,000 levels of "d" with a file at the bottom, and every thread on a 256 KiB stack: anything that
    // recursed once per level would overflow it, as 35,000 levels overflow the default stack. A path of
    // 6,000 bytes; the index stays near 40 MB.
    constexpr int depth = 3'000;
    constexpr int refreshedLevel = 1'000; // a path the kernel still takes whole, as the root of a refresh
    const auto root = tempHome.scratch() / "chain";
    makeFolderChain(root, depth, [](int fd, int level) {
        if (level == depth) {
            const int file = ::openat(fd, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_EQ(::write(file, "abc", 3), 3);
            ::close(file);
        }
    });
    fs::path refreshed = root;
    for (int level = 1; level <= refreshedLevel; ++level)
        refreshed /= "d";

    runWithSmallThreadStacks([&] {
        std::optional<ScanResult> scanned = scanFolder(root, indexFile());
        ASSERT_TRUE(scanned->errors.empty()) << scanned->errors.front().message().toStdString();
        EXPECT_EQ(scanned->totalDirectories, depth + 1);
        EXPECT_EQ(scanned->totalFiles, 1);

        // The whole index (read from its pages) and one deep folder of it (through the library's statements).
        std::optional<ScanResult> loaded = loader.load(indexFile(), std::nullopt, 100);
        EXPECT_EQ(flatten(loaded->rootNode), flatten(scanned->rootNode));
        std::optional<ScanResult> focused = loader.load(indexFile(), refreshed, 100);
        EXPECT_EQ(focused->rootNode->path(), refreshed.native());
        EXPECT_EQ(focused->totalDirectories, depth - refreshedLevel + 1);
        FileNodePtr atLevel = scanned->rootNode;
        for (int level = 1; level <= refreshedLevel; ++level)
            atLevel = atLevel->children().front();
        EXPECT_EQ(focused->totalSize, atLevel->size()) << "the bottom file and the folders' own blocks";

        // A file added at the refreshed level, merged from a scan of that folder alone.
        test::writeFile(refreshed / "added", std::string(10'000, 'a'));
        scanFolder(refreshed, refreshFile());
        std::optional<ScanResult> merged = mergeAndLoad();
        std::optional<ScanResult> fresh = scanFolder(root, std::nullopt);
        EXPECT_EQ(merged->totalFiles, 2);
        EXPECT_EQ(merged->totalSize, fresh->totalSize);
        EXPECT_EQ(flatten(merged->rootNode), flatten(fresh->rootNode));
        EXPECT_EQ(folderSize(indexFile(), root.native()), fresh->totalSize);

        // Every tree is released here, on the small stack.
        scanned.reset();
        loaded.reset();
        focused.reset();
        merged.reset();
        fresh.reset();
    });
    removeFolderChain(root, depth);
}

TEST_F(SavedScanLoader, SubtreesMatchNoSiblingWhoseNameSharesTheirPrefix)
{
    // "-" and "." sort before "/", "0" right after it, and "\xff" is no UTF-8: none of these siblings of /r/a
    // (nor anything below them) belongs to /r/a's subtree. The same for an index of "/".
    for (const std::string root : {"/r", "/"}) {
        SCOPED_TRACE(root);
        const std::string base = root == "/" ? "" : root;
        const std::vector<Entry> entries = {
            {base + "/a/f", false, 1},
            {base + "/a/\xff", false, 2},
            {base + "/a", true, 3},
            {base + "/a-b/f", false, 4},
            {base + "/a-b", true, 4},
            {base + "/a.b", false, 8},
            {base + "/a0/f", false, 16},
            {base + "/a0", true, 16},
            {base + "/a\xff/f", false, 32},
            {base + "/a\xff", true, 32},
            {root, true, 63},
        };
        writeIndex(indexFile(), root, entries);
        const auto focused = loader.load(indexFile(), base + "/a", 100);
        EXPECT_EQ(focused.totalFiles, 2);
        EXPECT_EQ(focused.totalSize, 3);

        writeIndex(refreshFile(), base + "/a", {{base + "/a/new", false, 64}, {base + "/a", true, 64}});
        const auto merged = mergeAndLoad();
        EXPECT_EQ(merged.totalSize, 124) << "only /a's rows were replaced";
        EXPECT_EQ(merged.totalFiles, 5);

        loader.removeFolder(indexFile(), base + "/a");
        const auto cut = loader.load(indexFile(), std::nullopt, 100);
        EXPECT_EQ(cut.totalSize, 60);
        EXPECT_EQ(cut.totalFiles, 4);
        EXPECT_EQ(folderSize(indexFile(), base + "/a\xff/f"), 32);
        fs::remove(indexFile());
        fs::remove(refreshFile());
    }
}

TEST_F(SavedScanLoader, TakesRowsAsRecordedAndLeavesOutWhatLeadsNowhere)
{
    // Rows another writer (or damage) may leave: a file whose folder has no row, folders whose parents run
    // in a ring or name themselves, names that are no path component, and a folder number written twice,
    // the later row standing. Only what leads up to the root joins the tree, and nothing holds itself alive.
    writeIndex(indexFile(), "/r", {});
    {
        Index database(indexFile(), false);
        const char* rows[] = {
            "NULL,'/r',1,190,0,0,NULL",
            "2,'f1',NULL,100,NULL,101,1700000000.5",
            "2,'g',NULL,40,NULL,41,NULL",
            "2,'bad/name',NULL,9,NULL,9,NULL",
            "99,'orphan',NULL,7,NULL,8,NULL",
            "1,'a',2,145,5,0,NULL",
            "3,'x',NULL,5,NULL,6,NULL",
            "1,'b',3,5,0,0,NULL",
            "2,'d',4,0,0,0,NULL",
            "8,'p',7,3,0,0,NULL",
            "7,'q',8,3,0,0,NULL",
            "7,'in a ring',NULL,3,NULL,3,NULL",
            "10,'self',10,3,0,0,NULL",
            "1,'',11,0,0,0,NULL",
            "1,'again',3,5,0,0,NULL",
        };
        for (const char* row : rows)
            database.exec(
                std::string("INSERT INTO nodes(parent,name,folder,size,own,logical,modified) VALUES(") + row +
                ")");
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const struct
    {
        std::int64_t limit;
        const char* tree;
        std::int64_t files;
    } cases[] = {
        {100, "r 190 [a 145 [f1 100, g 40, d 0], again 5 [x 5]]", 3},
        {2, "r 190 [a 145 [f1 100, g 40, d 0], again 5 [Other indexed files (1) 5 x1]]", 3},
        {1,
         "r 190 [a 145 [f1 100, Other indexed files (1) 40 x1, d 0], again 5 [Other indexed files (1) 5 x1]]",
         3},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.limit);
        const ScanResult result = loader.load(indexFile(), std::nullopt, testCase.limit);
        EXPECT_EQ(describe(*result.rootNode), testCase.tree);
        EXPECT_EQ(result.totalFiles, testCase.files);
        EXPECT_EQ(result.totalDirectories, 4);
    }
    const ScanResult full = loader.load(indexFile(), std::nullopt, 100);
    const FileNodePtr a = full.rootNode->children()[0];
    EXPECT_EQ(a->path(), "/r/a");
    EXPECT_EQ(a->ownSize(), 512) << "own blocks are kept in whole blocks";
    EXPECT_EQ(a->children()[1]->path(), "/r/a/g");
    EXPECT_EQ(a->children()[0]->logicalSize(), 101);
    EXPECT_EQ(full.rootNode->children()[1]->children()[0]->parent(), full.rootNode->children()[1]);

    // A focus on a file gives that file alone, when it makes the limit.
    const ScanResult file = loader.load(indexFile(), fs::path("/r/a/g"), 1);
    EXPECT_EQ(describe(*file.rootNode), "g 40");
    EXPECT_EQ(file.totalFiles, 1);
    expectFailure([&] { loader.load(indexFile(), fs::path("/r/a/g"), 0); },
                  "Scan index: The folder is not in the saved scan.");
    EXPECT_EQ(describe(*loader.load(indexFile(), fs::path("/r/again"), 10).rootNode), "again 5 [x 5]")
        << "the later row of a folder number stands";
}

TEST_F(SavedScanLoader, AnIndexAnEarlierVersionWroteIsRefusedAndLeftAsItIs)
{
    // The earlier format named every row by its whole path; such an index is reported, never read as one
    // of this format, and nothing is written to it.
    {
        Index database(indexFile(), true);
        database.writeMeta("/r", false, 0);
    }
    {
        Index database(indexFile(), false);
        database.exec("DROP TABLE nodes; PRAGMA user_version=0; CREATE TABLE nodes(path TEXT PRIMARY KEY,"
                      "parent TEXT,name TEXT,directory INTEGER,size INTEGER,logical INTEGER,modified REAL); "
                      "INSERT INTO nodes VALUES('/r','/','r',1,10,0,NULL),('/r/a','/r','a',0,10,10,NULL);");
    }
    const std::string before = test::readFile(indexFile());
    writeIndex(refreshFile(), "/r", {{"/r", true, 0}});
    const QString message = "Scan index: The saved scan was made by an earlier version of Brimvale.";
    expectFailure([&] { loader.load(indexFile(), std::nullopt, 100); }, message);
    expectFailure([&] { mergeAndLoad(); }, message);
    expectFailure([&] { loader.removeFolders(indexFile(), {"/r/a"}); }, message);
    EXPECT_THROW(loader.load(indexFile(), std::nullopt, 100), brimvale::ScanIndexDatabase::EarlierFormat)
        << "told apart from a damaged index";
    EXPECT_EQ(test::readFile(indexFile()), before);

    // One of a later format is not called earlier.
    Index(indexFile(), false).exec("PRAGMA user_version=4;");
    const std::string later = test::readFile(indexFile());
    expectFailure([&] { loader.load(indexFile(), std::nullopt, 100); },
                  "Scan index: The saved scan was made by a later version of Brimvale.");
    EXPECT_EQ(test::readFile(indexFile()), later);
}

namespace {

/// Rows in the order a scan writes them, many enough that a whole load is read in stretches on several
/// connections: 1,000 folders of 110 files each under /r (a file names a folder without a row), sizes
/// repeating so that equal sizes meet at every stretch's edge, then the number of /r/d3 written again (the
/// later row stands) and the root last, so that most folders meet their parent's row in another stretch.
/// `seed` shifts the sizes and is the saved error count.
void writeLargeIndex(const fs::path& file, int seed)
{
    writeIndex(file, "/r", {}, seed);
    Index database(file, false);
    database.exec("BEGIN;");
    database.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<110999) "
                  "INSERT INTO nodes(parent,name,folder,size,own,logical,modified) SELECT "
                  "CASE WHEN i%111=110 THEN 1 WHEN i=55555 THEN 5000 ELSE 2+i/111 END, "
                  "CASE WHEN i%111=110 THEN 'd'||(i/111) ELSE 'f'||(i%111) END, "
                  "CASE WHEN i%111=110 THEN 2+i/111 ELSE NULL END, "
                  "CASE WHEN i%111=110 THEN 0 ELSE (i*7919+?1)%1000 END, "
                  "CASE WHEN i%111=110 THEN 0 ELSE NULL END, i%997, "
                  "CASE WHEN i%3=0 THEN NULL ELSE 1700000000+i END FROM n",
                  {std::int64_t{seed}});
    database.exec("INSERT INTO nodes(parent,name,folder,size,own,logical) VALUES(1,'again',5,0,0,0),"
                  "(NULL,'/r',1,0,0,0);");
    database.exec("COMMIT;");
}

/// The rowid of the root's row of `database`.
std::int64_t rootRowid(Index& database)
{
    std::int64_t rowid = 0;
    database.query("SELECT rowid FROM nodes WHERE parent IS NULL AND name='/r' ORDER BY rowid DESC LIMIT 1",
                   [&](const Index::Statement& row) { rowid = row.columnInt64(0); });
    return rowid;
}

/// A copy of `file` with a write-ahead log, which a load reads in one go on one connection.
fs::path walCopy(const fs::path& file)
{
    const fs::path copy = file.parent_path() / ("wal-" + file.filename().native());
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    Index(copy, false).exec("PRAGMA journal_mode=WAL;");
    return copy;
}

} // namespace

TEST_F(SavedScanLoader, ALargeIndexReadInStretchesGivesTheTreeOfOneRead)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    writeLargeIndex(indexFile(), 0);
    const fs::path oneRead = walCopy(indexFile());
    for (const std::int64_t limit : {0, 1, 30'000, 200'000}) {
        SCOPED_TRACE(limit);
        const ScanResult stretches = loader.load(indexFile(), std::nullopt, limit);
        const ScanResult whole = loader.load(oneRead, std::nullopt, limit);
        EXPECT_EQ(describe(*stretches.rootNode), describe(*whole.rootNode));
        EXPECT_EQ(flatten(stretches.rootNode), flatten(whole.rootNode));
        EXPECT_EQ(stretches.totalFiles, 109'999);
        EXPECT_EQ(stretches.totalDirectories, 1'001);
    }
    const ScanResult loaded = loader.load(indexFile(), std::nullopt, 30'000);
    EXPECT_EQ(loaded.rootNode->children().size(), 1'000u);
    EXPECT_EQ(loaded.totalFiles, 109'999) << "the file of a folder without a row stays out";
    std::int64_t again = 0;
    for (const auto& child : loaded.rootNode->children()) {
        if (child->path() == "/r/again") {
            ++again;
            EXPECT_EQ(child->name().toStdString(), "again");
            EXPECT_FALSE(child->children().empty()) << "the files go to the row that stands";
        }
        EXPECT_EQ(child->parent(), loaded.rootNode);
    }
    EXPECT_EQ(again, 1);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(loader.load(indexFile(), std::nullopt, 100, stop.get_token()), brimvale::CancellationError);
}

class SavedTreeReader : public test::TempHomeTest
{
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        fs::create_directories(tempHome.scratch());
    }
};

TEST_F(SavedTreeReader, AStretchOnAnotherConnectionCountsOnlyFromTheSameFile)
{
    // The index's path is given to another index while the read holds the first one open: the stretches
    // read on connections of their own would find the other file, so the first connection reads them.
    const fs::path file = tempHome.scratch() / "index.sqlite";
    const fs::path other = tempHome.scratch() / "other.sqlite";
    writeLargeIndex(file, 0);
    writeLargeIndex(other, 1);
    const fs::path expected = walCopy(file);
    brimvale::SavedScanLoader loader;
    const std::string tree = describe(*loader.load(expected, std::nullopt, 30'000).rootNode);

    Index database(file, false);
    database.exec("BEGIN;");
    database.readMeta();
    const brimvale::SavedTreeQuery query{"/r", rootRowid(database)};
    fs::rename(other, file);
    EXPECT_EQ(describe(*brimvale::readSavedTree(database, query, 30'000, {})), tree);
}

namespace {

/// A scan index as a scan writes it, page by page, large enough to be read in several stretches: folders of
/// `files` files each under /r, sizes repeating so that equal sizes meet across stretches, dates missing,
/// whole and fractional, a few names long enough to spill to overflow pages and one that is not UTF-8, files
/// with several names, a file whose folder has no row, a second top folder that the load leaves out, the root
/// last.
void writeScanIndex(const fs::path& file, int folders, int files)
{
    Index database(file, true, Index::Writing::scanFile);
    std::deque<std::string> names;
    std::vector<Index::NodeRow> rows;
    const auto add = [&](std::optional<std::int64_t> parent, std::string name,
                         std::optional<std::int64_t> folder, std::int64_t size,
                         std::optional<double> modified) {
        names.push_back(std::move(name));
        Index::NodeRow row;
        row.parent = parent;
        row.name = names.back();
        row.folder = folder;
        row.size = size;
        row.ownSize = folder ? 4096 : 0;
        row.logicalSize = size + 3;
        row.modified = modified;
        rows.push_back(row);
    };
    add(999'999, "outside", std::nullopt, 999'999, std::nullopt);
    for (int folder = 0; folder < folders; ++folder) {
        for (int i = 0; i < files; ++i) {
            const int n = folder * files + i;
            std::string leaf = "f" + std::to_string(i);
            if (n % 5'003 == 7)
                leaf += std::string(5'000 + n % 300, 'x');
            if (n == 11)
                leaf += "\xff\xfe";
            const std::optional<double> modified =
                n % 3 == 0 ? std::nullopt : std::optional<double>(1.7e9 + n + (n % 2 ? 0.25 : 0));
            add(n == 4'321 ? 888'888 : 2 + folder, leaf, std::nullopt, (n * 7'919) % 1'000, modified);
            if (n % 17 == 0) {
                rows.back().link = brimvale::FileIdentity{1, static_cast<std::uint64_t>(n % 170)};
                rows.back().countedElsewhere = n >= 170;
            }
        }
        add(1, "d" + std::to_string(folder), 2 + folder, 0, std::nullopt);
    }
    add(std::nullopt, "/r0", 777'777, 5, std::nullopt);
    add(std::nullopt, "/r", 1, 0, std::nullopt);
    database.insertNodes(rows);
    database.writeMeta("/r", false, 0);
}

/// The load of the whole of /r: read from the pages where it can be, or through the library's statements.
brimvale::SavedTreeQuery wholeQuery(Index& database, bool fromPages)
{
    return brimvale::SavedTreeQuery{"/r", rootRowid(database), std::nullopt, fromPages};
}

} // namespace

TEST_F(SavedTreeReader, ReadsAScanIndexFromItsPagesAsTheLibraryReadsIt)
{
    const fs::path file = tempHome.scratch() / "index.sqlite";
    writeScanIndex(file, 1'000, 130);
    // A folder row the library rewrites after the commit: its pages now lie elsewhere in the file.
    Index(file, false).exec("UPDATE nodes SET name='renamed' WHERE folder=19");

    Index database(file, false);
    database.exec("BEGIN;");
    for (const std::int64_t limit : {0, 1, 30'000, 200'000}) {
        SCOPED_TRACE(limit);
        const auto pages = brimvale::readSavedTreeFromPages(database, wholeQuery(database, true), limit, {});
        ASSERT_TRUE(pages && *pages) << "read from the pages";
        const FileNodePtr library = brimvale::readSavedTree(database, wholeQuery(database, false), limit, {});
        EXPECT_EQ(describe(**pages), describe(*library));
        EXPECT_EQ(flatten(*pages), flatten(library));
    }
    const FileNodePtr tree =
        *brimvale::readSavedTreeFromPages(database, wholeQuery(database, true), 200'000, {});
    EXPECT_EQ(tree->children().size(), 1'000u) << "/r0 and the file outside stay out";
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(
        brimvale::readSavedTreeFromPages(database, wholeQuery(database, true), 100, stop.get_token()),
        brimvale::CancellationError);
}

TEST_F(SavedTreeReader, LeavesAnIndexItCannotReadToTheLibrary)
{
    // Each index here is read through the library: the tree, or the failure, is the library's own.
    const fs::path pristine = tempHome.scratch() / "pristine.sqlite";
    writeScanIndex(pristine, 1'000, 130);
    const fs::path file = tempHome.scratch() / "index.sqlite";
    const auto damageLastLeaves = [&] {
        // A leaf among the table's last, which a helper thread reads: its page type made an index's.
        Index database(file, false);
        std::int64_t root = 0;
        database.query("SELECT rootpage FROM sqlite_schema WHERE name='nodes'",
                       [&](const Index::Statement& row) { root = row.columnInt64(0); });
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        const brimvale::dbpage::ReadAt read = [&](void* buffer, std::size_t size, std::int64_t offset) {
            return ::pread(fd, buffer, size, offset) == static_cast<ssize_t>(size);
        };
        const auto shape =
            brimvale::dbpage::FileShape{4096, 4096, static_cast<std::uint32_t>(fs::file_size(file) / 4096)};
        const auto leaves = brimvale::dbpage::tableLeaves(read, shape, static_cast<std::uint32_t>(root));
        ASSERT_TRUE(leaves && leaves->size() > 10);
        const char type = 0x0A;
        ASSERT_EQ(::pwrite(fd, &type, 1, (std::int64_t{(*leaves)[leaves->size() - 3]} - 1) * 4096), 1);
        ::close(fd);
    };
    const struct
    {
        const char* name;
        std::function<void()> make;
        std::optional<QString> failure;
    } cases[] = {
        {"a write-ahead log", [&] { Index(file, false).exec("PRAGMA journal_mode=WAL;"); }, std::nullopt},
        {"a size stored as text",
         [&] { Index(file, false).exec("UPDATE nodes SET size='12 bytes' WHERE rowid=700"); }, std::nullopt},
        {"a table of another definition",
         [&] {
             Index(file, false)
                 .exec("ALTER TABLE nodes RENAME TO keyed; CREATE TABLE nodes AS SELECT * FROM "
                       "keyed; DROP TABLE keyed;");
         },
         std::nullopt},
        {"a damaged leaf in the last stretch", damageLastLeaves,
         QStringLiteral("Scan index: database disk image is malformed")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::copy_file(pristine, file, fs::copy_options::overwrite_existing);
        testCase.make();
        {
            Index database(file, false);
            database.exec("BEGIN;");
            EXPECT_FALSE(brimvale::readSavedTreeFromPages(database, wholeQuery(database, true), 30'000, {}));
        }
        if (testCase.failure) {
            try {
                brimvale::SavedScanLoader().load(file, std::nullopt, 30'000);
                ADD_FAILURE() << "loaded";
            } catch (const Index::Failure& failure) {
                EXPECT_EQ(failure.message(),
                          *testCase.failure + " (" + QString::fromStdString(file.native()) + ')');
            }
            continue;
        }
        Index database(file, false);
        database.exec("BEGIN;");
        EXPECT_EQ(describe(*brimvale::readSavedTree(database, wholeQuery(database, true), 30'000, {})),
                  describe(*brimvale::readSavedTree(database, wholeQuery(database, false), 30'000, {})));
    }
}

TEST_F(SavedTreeReader, DamagedPagesGiveTheLibrarysTreeOrAreLeftToIt)
{
    // Bytes of a small index are changed at random, most in the table's pages and their headers: whenever
    // the tree is read from the pages, it must be the tree the library reads from the same file.
    const fs::path pristine = tempHome.scratch() / "pristine.sqlite";
    writeScanIndex(pristine, 60, 40);
    const std::string bytes = test::readFile(pristine);
    std::int64_t root = 0;
    Index(pristine, false)
        .query("SELECT rootpage FROM sqlite_schema WHERE name='nodes'",
               [&](const Index::Statement& row) { root = row.columnInt64(0); });
    const auto tablePages = static_cast<std::size_t>(root); // the leaves, then the root
    const fs::path file = tempHome.scratch() / "index.sqlite";
    Index pristineDatabase(pristine, false);
    const brimvale::SavedTreeQuery pagesQuery = wholeQuery(pristineDatabase, true);
    const brimvale::SavedTreeQuery libraryQuery = wholeQuery(pristineDatabase, false);
    std::mt19937 random(46);
    int fromPages = 0;
    int leftToTheLibrary = 0;
    for (int round = 0; round < 400; ++round) {
        std::string damaged = bytes;
        const int changes = 1 + static_cast<int>(random() % 3);
        for (int change = 0; change < changes; ++change) {
            const std::size_t page = 1 + random() % (tablePages - 1);
            // Half of the changes hit a page's header and first cell pointers, where the structure is.
            const std::size_t offset = random() % 2 ? random() % 24 : random() % 4096;
            damaged[page * 4096 + offset] = static_cast<char>(random() % 3 ? random() : random() % 8);
        }
        test::writeFile(file, damaged);
        SCOPED_TRACE(round);
        Index database(file, false);
        database.exec("BEGIN;");
        std::optional<FileNodePtr> pages;
        try {
            pages = brimvale::readSavedTreeFromPages(database, pagesQuery, 500, {});
        } catch (const Index::Failure&) {
            // The library's own look at the table (its largest rowid) failed, as it does before any load.
        }
        if (!pages) {
            ++leftToTheLibrary;
            continue;
        }
        ++fromPages;
        try {
            const FileNodePtr library = brimvale::readSavedTree(database, libraryQuery, 500, {});
            ASSERT_EQ(*pages == nullptr, library == nullptr);
            if (library) {
                ASSERT_EQ(describe(**pages), describe(*library));
                ASSERT_EQ(flatten(*pages), flatten(library));
            }
        } catch (const Index::Failure& failure) {
            ADD_FAILURE() << "read from the pages where the library fails: "
                          << failure.message().toStdString();
        }
    }
    EXPECT_GT(fromPages, 0);
    EXPECT_GT(leftToTheLibrary, 0);
}

namespace {

void runSql(const fs::path& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(result, SQLITE_OK) << message;
}

std::uint32_t pageNumberAt(const std::string& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

/// The tree of `file` read from its pages, compared with the library's reading of the same file: the same
/// tree, or the pages left to the library (and so the library's failure, if it fails).
void expectPagesReadAsTheLibrary(const fs::path& file, const std::function<void(Index&)>& prepare = {})
{
    constexpr std::int64_t limit = 500;
    Index database(file, false);
    if (prepare)
        prepare(database);
    database.exec("BEGIN;");
    const auto pages = brimvale::readSavedTreeFromPages(database, wholeQuery(database, true), limit, {});
    FileNodePtr library;
    try {
        library = brimvale::readSavedTree(database, wholeQuery(database, false), limit, {});
    } catch (const Index::Failure& failure) {
        EXPECT_FALSE(pages) << "read from the pages where the library fails: "
                            << failure.message().toStdString();
        return;
    }
    if (!pages)
        return;
    ASSERT_EQ(*pages == nullptr, library == nullptr);
    if (!library)
        return;
    // Where the two first differ, with a little around it: the trees here hold names of thousands of bytes.
    const auto difference = [](const std::string& a, const std::string& b) {
        const auto at =
            static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
        const std::size_t from = at < 40 ? 0 : at - 40;
        return "from the pages: ..." + a.substr(from, 80) + "\nthe library's: ..." + b.substr(from, 80);
    };
    const std::string fromPages = describe(**pages);
    const std::string libraryTree = describe(*library);
    EXPECT_TRUE(fromPages == libraryTree) << difference(fromPages, libraryTree);
    const auto pagesFlat = flatten(*pages);
    const auto libraryFlat = flatten(library);
    EXPECT_TRUE(pagesFlat == libraryFlat);
}

} // namespace

TEST_F(SavedTreeReader, AFileWithAPointerMapIsReadAsTheLibraryFollowsIt)
{
    // In a file that keeps a pointer map (auto-vacuum), the library may find an overflow page from the map
    // rather than from the page before it: where the chain and the map disagree, the pages must still give
    // the library's tree or be left to it.
    const fs::path file = tempHome.scratch() / "index.sqlite";
    writeScanIndex(file, 3, 10);
    ASSERT_NO_FATAL_FAILURE(runSql(file, "PRAGMA auto_vacuum=FULL; VACUUM;"));
    const std::string header = test::readFile(file).substr(0, 100);
    const std::size_t pageSize =
        (static_cast<unsigned char>(header[16]) << 8) | static_cast<unsigned char>(header[17]);
    ASSERT_NE(pageNumberAt(header, 52), 0u) << "auto-vacuum";
    // Two files whose names span several overflow pages each.
    const std::string aName(3 * pageSize, 'a');
    const std::string bName(3 * pageSize, 'b');
    ASSERT_NO_FATAL_FAILURE(runSql(file, "INSERT INTO nodes VALUES(2,'" + aName +
                                             "',NULL,111,NULL,300,1700000000.5,"
                                             "NULL,NULL,NULL);INSERT INTO nodes VALUES(3,'" +
                                             bName + "',NULL,99,NULL,300,NULL,NULL,NULL,NULL);"));
    expectPagesReadAsTheLibrary(file);

    // The first overflow page of a's row points on to a page of b's name; the map still names a's own.
    std::string bytes = test::readFile(file);
    const auto pagesHolding = [&](char letter) {
        std::vector<std::uint32_t> found;
        for (std::size_t page = 2; page * pageSize <= bytes.size(); ++page) {
            const std::size_t start = (page - 1) * pageSize;
            if (bytes.compare(start + 4, pageSize - 4, std::string(pageSize - 4, letter)) == 0)
                found.push_back(static_cast<std::uint32_t>(page));
        }
        return found;
    };
    const auto aPages = pagesHolding('a');
    const auto bPages = pagesHolding('b');
    ASSERT_FALSE(aPages.empty());
    ASSERT_FALSE(bPages.empty());
    for (std::size_t i = 0; i < 4; ++i)
        bytes[(aPages.front() - 1) * pageSize + i] = static_cast<char>(bPages.front() >> (24 - 8 * i));
    test::writeFile(file, bytes);
    expectPagesReadAsTheLibrary(file);
}

TEST_F(SavedTreeReader, APayloadSizeIsReadAsTheLibraryReadsIt)
{
    // The library reads a cell's payload size with seven bits of each of up to nine bytes (a general varint
    // gives the ninth all eight), and the row is damage to it where the record says otherwise.
    const fs::path file = tempHome.scratch() / "index.sqlite";
    writeScanIndex(file, 3, 10);
    // A file row last in the table, its record of 165 bytes: 12 of header, a 1-byte parent, the name, a
    // 1-byte size and logical size, the rest NULL.
    const std::string name(150, 'n');
    ASSERT_NO_FATAL_FAILURE(
        runSql(file, "INSERT INTO nodes VALUES(2,'" + name + "',NULL,5,NULL,6,NULL,NULL,NULL,NULL);"));
    expectPagesReadAsTheLibrary(file);

    // Its cell, the last one written in the page, again before where it was with its size as nine bytes:
    // 165 as a general varint reads, 37 (165 less the ninth byte's top bit) as the library reads it.
    std::string bytes = test::readFile(file);
    const std::size_t pageSize =
        (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
    // The name stands in the table's leaf and in the index on (parent, name): the leaf's is the record's.
    std::size_t found = bytes.find(name);
    while (found != std::string::npos && bytes[found / pageSize * pageSize] != '\x0d')
        found = bytes.find(name, found + 1);
    ASSERT_NE(found, std::string::npos);
    const std::size_t record = found - 13;
    const std::size_t cell = record - 3; // the size in two bytes, the rowid in one
    ASSERT_EQ(bytes.substr(cell, 2), std::string("\x81\x25"));
    const std::size_t page = cell / pageSize * pageSize;
    const auto get16 = [&](std::size_t at) {
        return static_cast<std::size_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                        static_cast<unsigned char>(bytes[at + 1]));
    };
    const auto put16 = [&](std::size_t at, std::size_t value) {
        bytes[at] = static_cast<char>(value >> 8);
        bytes[at + 1] = static_cast<char>(value);
    };
    ASSERT_EQ(bytes[page], '\x0d');
    ASSERT_EQ(get16(page + 5), cell - page) << "the cell is the lowest in its page";
    const std::size_t cells = get16(page + 3);
    ASSERT_GE(cell - page, 8 + 2 * cells + 7) << "room for seven more bytes before it";
    std::size_t pointer = page + 8;
    while (get16(pointer) != cell - page)
        pointer += 2;
    ASSERT_LT(pointer, page + 8 + 2 * cells);
    const std::string moved = std::string(8, '\x80') + '\xa5' + bytes.substr(cell + 2, 1 + 165);
    bytes.replace(cell - 7, moved.size(), moved);
    put16(pointer, cell - 7 - page);
    put16(page + 5, cell - 7 - page);
    test::writeFile(file, bytes);
    expectPagesReadAsTheLibrary(file);
}

TEST_F(SavedTreeReader, AValueLongerThanTheLibraryTakesIsLeftToIt)
{
    // The library refuses a text longer than its limit (a billion bytes unless the connection sets less):
    // the load fails then, and the pages must not give a tree instead.
    const fs::path file = tempHome.scratch() / "index.sqlite";
    writeScanIndex(file, 3, 10); // a name of 5,007 bytes among them
    expectPagesReadAsTheLibrary(
        file, [](Index& database) { sqlite3_limit(database.handle(), SQLITE_LIMIT_LENGTH, 5'000); });
}
