/*
 * Runs the benchmark executable as a child process for each of its commands and checks the JSON
 * object it prints on standard output. runBench starts it with the given arguments, waits up to
 * two minutes, and expects exit code 0 and output that parses; countTree recounts a generated tree
 * with lstat so that scan totals are checked against a count of their own. Every test uses a
 * temporary home fixture whose scratch folder holds the trees, indexes and rounds the commands
 * create.
 */
#include "support/DiskUsageTool.h"
#include "support/StartedAs.h"
#include "support/TempHome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <numeric>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;

namespace {

// The checks are EXPECT, not ASSERT, so a failed run still returns whatever object parsed, empty
// when nothing did, and the test goes on.
QJsonObject runBench(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(BRIMVALE_BENCH_EXECUTABLE), arguments);
    EXPECT_TRUE(process.waitForFinished(120'000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const auto output = process.readAllStandardOutput();
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(output, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << output.toStdString();
    return document.object();
}

struct Totals
{
    qint64 files = 0;
    // recursive_directory_iterator never visits the root itself, so the root is counted here from
    // the start.
    qint64 directories = 1; // the root
    qint64 bytes = 0;       // allocated bytes of the files and of the folders' own blocks, as du counts them
    std::vector<qint64> fileBytes; // allocated bytes of each file, largest first
};

// Counted with the standard library and lstat, independently of the scanner (the generated tree has no file
// with several names).
Totals countTree(const fs::path& root)
{
    Totals totals;
    struct stat rootInfo
    {};
    EXPECT_EQ(::lstat(root.c_str(), &rootInfo), 0);
    // st_blocks counts 512-byte units, so this is the root folder's own allocated size.
    totals.bytes = static_cast<qint64>(rootInfo.st_blocks) * 512;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info
        {};
        EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0);
        // Anything that is not a folder counts as a file.
        if (S_ISDIR(info.st_mode))
            ++totals.directories;
        else
            totals.fileBytes.push_back(static_cast<qint64>(info.st_blocks) * 512);
        totals.bytes += static_cast<qint64>(info.st_blocks) * 512;
    }
    totals.files = static_cast<qint64>(totals.fileBytes.size());
    // Largest first, so the sum of the first n entries is the bytes of the n largest files.
    std::sort(totals.fileBytes.begin(), totals.fileBytes.end(), std::greater<>());
    return totals;
}

} // namespace

class BrimvaleBench : public test::TempHomeTest
{};

TEST_F(BrimvaleBench, ScanReportsTheTotalsOfAGeneratedTree)
{
    const auto root = tempHome.scratch() / "tree";
    // Sixty folders plus the root give the 61 directories checked below.
    const auto made = runBench(
        {"tree", QString::fromStdString(root.native()), "--files", "400", "--dirs", "60", "--seed", "7"});
    EXPECT_EQ(made.value("files").toInteger(), 400);
    EXPECT_EQ(made.value("directories").toInteger(), 61);
    const Totals expected = countTree(root);
    ASSERT_EQ(expected.files, 400);
    ASSERT_EQ(expected.directories, 61);
    // Compared with du only when the helper returned sizes; an empty result skips the check.
    if (const auto du = test::duFolderSizes(root); !du.empty()) {
        EXPECT_EQ(du.at(root.native()), expected.bytes);
    }

    const auto index = tempHome.scratch() / "index.sqlite";
    const auto scanned = runBench(
        {"scan", QString::fromStdString(root.native()), "--index", QString::fromStdString(index.native())});
    EXPECT_EQ(scanned.value("files").toInteger(), expected.files);
    EXPECT_EQ(scanned.value("directories").toInteger(), expected.directories);
    EXPECT_EQ(scanned.value("bytes").toInteger(), expected.bytes);
    EXPECT_EQ(scanned.value("errors").toInteger(), 0);
    // Without a budget every one of the 400 file nodes is retained.
    EXPECT_EQ(scanned.value("retainedFileNodes").toInteger(), 400);
    // The sum of the count largest file sizes.
    const auto largest = [&](std::size_t count) {
        return std::accumulate(expected.fileBytes.begin(), expected.fileBytes.begin() + count, qint64{0});
    };
    EXPECT_EQ(scanned.value("keptBytes").toInteger(), largest(400)) << "every file kept";
    EXPECT_GT(scanned.value("seconds").toDouble(), 0.0);
    EXPECT_GT(scanned.value("peakRssKiB").toInteger(), 0);
    EXPECT_TRUE(fs::exists(index));

    // With a budget of 25 only 25 file nodes are kept, yet the file count and the bytes stay
    // whole.
    const auto budgeted = runBench({"scan", QString::fromStdString(root.native()), "--budget", "25"});
    EXPECT_EQ(budgeted.value("files").toInteger(), expected.files) << "folded files still count";
    EXPECT_EQ(budgeted.value("retainedFileNodes").toInteger(), 25);
    EXPECT_EQ(budgeted.value("bytes").toInteger(), expected.bytes);
    // If the 25th largest file were as small as the smallest, any 25 files would pass the check
    // that follows.
    ASSERT_GT(expected.fileBytes[24], expected.fileBytes.back()) << "the tree has files of several sizes";
    EXPECT_EQ(budgeted.value("keptBytes").toInteger(), largest(25)) << "the 25 largest files kept";
}

TEST_F(BrimvaleBench, StartupDiskListsTheSystemPrefixesFirst)
{
    const auto disk = runBench({"startup-disk"});
    const auto prefixes = disk.value("excludedPrefixes").toArray();
    // The prefixes come in a fixed order: /proc first, /run fourth.
    ASSERT_GE(prefixes.size(), 4);
    EXPECT_EQ(prefixes.at(0).toString(), "/proc");
    EXPECT_EQ(prefixes.at(3).toString(), "/run");
    EXPECT_GT(disk.value("volumeCapacity").toInteger(), 0);
}

TEST_F(BrimvaleBench, ChartListCountsTheRowsAndSegmentsOfAScannedTree)
{
    const auto root = tempHome.scratch() / "tree";
    runBench(
        {"tree", QString::fromStdString(root.native()), "--files", "300", "--dirs", "40", "--seed", "3"});
    const auto figures = runBench({"chart-list", QString::fromStdString(root.native()), "--repeat", "1"});
    EXPECT_EQ(figures.value("retainedFileNodes").toInteger(), 300);
    // The list below the root holds a row for every one of the 300 files.
    EXPECT_EQ(figures.value("listRows").toInteger(), 300) << "every file below the root";
    // Drawn segments are a subset of all the segments.
    EXPECT_GE(figures.value("chartSegments").toInteger(), figures.value("chartDrawnSegments").toInteger());
    EXPECT_GE(figures.value("chartDrawnSegments").toInteger(), 1);
    for (const char* figure :
         {"listSubtreeRowsMs", "listSortByNameMs", "chartFirstPaintMs", "chartHoverRepaintMs"})
        EXPECT_GE(figures.value(figure).toDouble(-1), 0.0) << figure;
}

TEST_F(BrimvaleBench, AICleanEmptiesTheSafePlacesOfASyntheticHomeIntoItsOwnTrash)
{
    const auto home = tempHome.scratch() / "ai-home";
    // Builds a synthetic home with 40 files, from seed 5, for the cleaning run that follows.
    runBench({"ai-home", QString::fromStdString(home.native()), "--files", "40", "--seed", "5"});
    const auto tally = runBench({"ai-clean", "safe", "--home", QString::fromStdString(home.native())});
    const auto moved = tally.value("movedCount").toInteger();
    EXPECT_GT(moved, 0);
    EXPECT_GT(tally.value("movedBytes").toInteger(), 0);
    // Each candidate counts once, however many entries of its folder went to the Trash.
    EXPECT_EQ(moved, tally.value("candidates").toInteger());
    qint64 trashed = 0;
    // The Trash of the synthetic home itself, below its .local/share.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home / ".local/share/Trash/files"))
        ++trashed;
    // At least as many entries as candidates, since one candidate can send several entries.
    EXPECT_GE(trashed, moved);
    EXPECT_TRUE(tally.value("notes").toArray().isEmpty());
}

TEST_F(BrimvaleBench, CleanupDeletionRemovesTheCacheAndItsCopyAndCountsTheProgress)
{
    // 2,500 files at 2,500 per folder make a single folder.
    const auto figures = runBench({"cleanup-deletion", "--files", "2500", "--per-folder", "2500", "--repeat",
                                   "1", "--in", QString::fromStdString(tempHome.scratch().native())});
    EXPECT_EQ(figures.value("files").toInteger(), 2500);
    EXPECT_GT(figures.value("rmSeconds").toDouble(), 0);
    EXPECT_GT(figures.value("cleanupSeconds").toDouble(), 0);
    // One folder of 2,500 files: the overlay moves inside it, never by more than the step it reports.
    EXPECT_GE(figures.value("progressUpdates").toInteger(), 3);
    EXPECT_LT(figures.value("largestProgressStep").toDouble(), 0.5);
    // Every round removes the folder it made, leaving the scratch folder empty.
    EXPECT_TRUE(fs::is_empty(tempHome.scratch())) << "every round's folder is gone";
}

TEST_F(BrimvaleBench, ReviewSheetFindsEveryItemInTheTrash)
{
    const auto figures = runBench({"review-sheet", "--items", "300", "--repeat", "1", "--in",
                                   QString::fromStdString(tempHome.scratch().native())});
    EXPECT_EQ(figures.value("items").toInteger(), 300);
    // Each of the 300 items is found as a row in the Trash.
    EXPECT_EQ(figures.value("trashedRows").toInteger(), 300);
    EXPECT_GT(figures.value("showSeconds").toDouble(), 0);
    EXPECT_GT(figures.value("trashLookSeconds").toDouble(), 0);
}

TEST_F(BrimvaleBench, CleanupScanTellsWhatARunningToolHolds)
{
    const auto home = tempHome.home();
    // Two cache folders: one that the running tool started below holds, one that nothing holds.
    test::writeFile(home / ".cache/claude-cli-nodejs/x/mcp.log", std::string(20'000, 'x'));
    test::writeFile(home / ".cache/thumbnails/large/a.png", std::string(20'000, 'x'));
    const test::StartedAs claude("claude"); // argv[0] "claude": Claude Code runs
    ASSERT_TRUE(claude.isRunning());
    const auto result =
        runBench({QStringLiteral("cleanup-scan"), QStringLiteral("--home"),
                  QString::fromStdString(home.native()), QStringLiteral("--threads"), QStringLiteral("1")});
    std::map<QString, QJsonObject> items;
    // Items from every category, keyed by name; a later item of the same name replaces an earlier
    // one.
    for (const auto category : result.value("categories").toArray())
        for (const auto item : category.toObject().value("items").toArray())
            items[item.toObject().value("name").toString()] = item.toObject();
    ASSERT_TRUE(items.count(QStringLiteral("claude-cli-nodejs")));
    EXPECT_EQ(items[QStringLiteral("claude-cli-nodejs")].value("lockedBy").toString(),
              QStringLiteral("Claude Code"));
    ASSERT_TRUE(items.count(QStringLiteral("thumbnails")));
    // An item nothing holds has no lockedBy key at all.
    EXPECT_FALSE(items[QStringLiteral("thumbnails")].contains("lockedBy"));
}

TEST_F(BrimvaleBench, RemoveChainTakesAChainAwayAsRmDoesAndMovesOneToTheTrash)
{
    const auto in = QString::fromStdString(tempHome.scratch().native());
    // A chain of 1,500 nested folders, removed in two rounds.
    const auto both = runBench({"remove-chain", "--depth", "1500", "--repeat", "2", "--in", in});
    EXPECT_EQ(both.value("depth").toInteger(), 1500);
    EXPECT_GT(both.value("measuredBytes").toInteger(), 1500 * 512) << "every folder's own blocks";
    EXPECT_GT(both.value("removeSeconds").toDouble(), 0);
    EXPECT_GT(both.value("rmSeconds").toDouble(), 0);
    EXPECT_GT(both.value("ratio").toDouble(), 0);
    EXPECT_GT(both.value("removePeakRssKiB").toInteger(), 0);
    // Each of ours, the start-up finisher and the Trash beside rm -rf in the same rounds.
    const auto all =
        runBench({"remove-chain", "--depth", "1500", "--repeat", "1", "--tool", "all", "--in", in});
    for (const char* figure :
         {"removeSeconds", "finisherSeconds", "trashSeconds", "rmSeconds", "ratio", "finisherRatio",
          "trashRatio", "removePeakRssKiB", "finisherPeakRssKiB", "trashPeakRssKiB"})
        EXPECT_GT(all.value(QLatin1String(figure)).toDouble(), 0) << figure;
    const auto trash =
        runBench({"remove-chain", "--depth", "1500", "--repeat", "1", "--tool", "trash", "--in", in});
    EXPECT_GT(trash.value("trashSeconds").toDouble(), 0);
    // With only the Trash as tool, rm is not run and reports no figure.
    EXPECT_FALSE(trash.contains("rmSeconds"));
    EXPECT_TRUE(fs::is_empty(tempHome.scratch())) << "every round's folder is gone";
}

// The watched root holds the chain's 300 folders below its top, the top and the crowded folder; once each is
// removed, the folder that held it (the root) is the one changed folder.
TEST_F(BrimvaleBench, ShellRemovalWatchesAChainAndACrowdedFolderGoAndCountsTheRootChanged)
{
    const auto in = QString::fromStdString(tempHome.scratch().native());
    const auto figures = runBench({"shell-removal", "--depth", "300", "--files", "2000", "--in", in});
    // 300 chain folders, the chain's top, the crowded folder and the root make 303.
    EXPECT_EQ(figures.value("watchedFolders").toInteger(), 303);
    EXPECT_EQ(figures.value("totalFolders").toInteger(), 303);
    for (const char* removal : {"chain", "flat"}) {
        SCOPED_TRACE(removal);
        const auto removed = figures.value(QLatin1String(removal)).toObject();
        // Each removal is reported as one change.
        EXPECT_EQ(removed.value("count").toInteger(), 1);
        const auto dirty = removed.value("dirty").toArray();
        ASSERT_EQ(dirty.size(), 1);
        // The one changed folder is the root, whose name ends in /scanned.
        EXPECT_TRUE(dirty.first().toString().endsWith(QStringLiteral("/scanned")))
            << dirty.first().toString().toStdString();
        EXPECT_GE(removed.value("reports").toInteger(), 1);
        EXPECT_GT(removed.value("stallMs").toDouble(), 0);
        EXPECT_GT(removed.value("peakRssKiB").toInteger(), 0);
    }
    EXPECT_TRUE(fs::is_empty(tempHome.scratch())) << "the temporary home is gone";
}

TEST_F(BrimvaleBench, MarksReviewsAndDeletesEveryMarkOfALoadedTree)
{
    // 3,000 nodes with 40 marks, in two rounds.
    const auto figures = runBench({"marks", "--nodes", "3000", "--marks", "40", "--repeat", "2"});
    EXPECT_EQ(figures.value("nodes").toInteger(), 3000);
    EXPECT_EQ(figures.value("reviewedItems").toInteger(), 40);
    // A marked folder takes the marks inside it along: those are neither deleted nor failed on their own.
    EXPECT_GT(figures.value("deletedItems").toInteger(), 0);
    // No more deletions than marks, since a marked folder takes the marks inside it along.
    EXPECT_LE(figures.value("deletedItems").toInteger(), 40);
    for (const char* figure : {"markSeconds", "reviewSeconds", "reviewCpuSeconds", "reviewReadySeconds",
                               "confirmSeconds", "confirmCpuSeconds", "deletionSeconds"})
        EXPECT_GE(figures.value(figure).toDouble(-1), 0.0) << figure;
}

TEST_F(BrimvaleBench, ProjectsPrintEachProjectsGitStateAndInsightTitles)
{
    // Four projects under a home's Developer folder: a clean repository, one with a changed file, one whose
    // ".git" is no repository, and one without Git.
    const fs::path developer = tempHome.scratch() / "home" / "Developer";
    // Runs git in the given folder and requires it to finish within a minute with exit code 0.
    const auto git = [](const fs::path& folder, const QStringList& arguments) {
        QProcess process;
        process.setWorkingDirectory(QString::fromStdString(folder.native()));
        process.start(QStringLiteral("git"),
                      QStringList{"-c", "user.email=t@example.org", "-c", "user.name=t"} + arguments);
        ASSERT_TRUE(process.waitForFinished(60'000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    };
    for (const char* name : {"clean", "changes"}) {
        test::writeFile(developer / name / "CLAUDE.md", "# rules\n");
        git(developer / name, {"init", "-q"});
        git(developer / name, {"add", "."});
        git(developer / name, {"commit", "-q", "-m", "first"});
    }
    // Changing the file after the commit leaves a tracked change pending.
    test::writeFile(developer / "changes" / "CLAUDE.md", "# rules, changed\n");
    test::writeFile(developer / "unreadable" / "CLAUDE.md", "# rules\n");
    // A ".git" folder left empty is no repository.
    fs::create_directories(developer / "unreadable" / ".git");
    test::writeFile(developer / "none" / "CLAUDE.md", "# rules\n");
    test::writeFile(developer / "none" / "package.json", "{}\n");

    const auto figures =
        runBench({"projects", "--home", QString::fromStdString((tempHome.scratch() / "home").native())});
    using Titles = std::vector<std::string>;
    std::map<std::string, std::pair<std::string, Titles>> seen;
    for (const auto& value : figures.value("projects").toArray()) {
        const auto project = value.toObject();
        Titles titles;
        for (const auto& title : project.value("insightTitles").toArray())
            titles.push_back(title.toString().toStdString());
        // Projects are keyed by the last component of their path.
        seen[fs::path(project.value("path").toString().toStdString()).filename().string()] = {
            project.value("gitState").toString().toStdString(), titles};
    }
    const std::map<std::string, std::pair<std::string, Titles>> expected = {
        {"clean", {"clean", {"Project footprint looks controlled"}}},
        {"changes", {"changes", {"Tracked changes are pending"}}},
        {"unreadable", {"unreadable", {"Git state could not be read"}}},
        {"none", {"none", {"No Git protection detected"}}},
    };
    EXPECT_EQ(seen, expected);
}
