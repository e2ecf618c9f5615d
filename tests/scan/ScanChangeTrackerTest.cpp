#include "scan/ScanChangeTracker.h"

#include "support/TempHome.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <set>
#include <thread>

using brimvale::FileSystemEvent;
namespace fs = std::filesystem;
namespace test = brimvale::test;
using namespace std::chrono_literals;

namespace {

// Real file changes reach the tracker after the stream's latency of one second; the wait's limit is
// generous and nothing asserts on the time taken.
bool waitFor(const std::function<bool()>& predicate, int milliseconds = 20000)
{
    return brimvale::test::waitUntil(predicate, milliseconds);
}

std::vector<fs::path> sorted(std::vector<fs::path> paths)
{
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace

class ScanChangeTracker : public test::TempHomeTest
{
protected:
    void start(const fs::path& root, bool mark = false)
    {
        tracker.start(root, mark, [this](std::size_t count) { counts.push_back(count); });
    }

    /// Starts on a real folder and waits until its watches are in place.
    void startWatching(const fs::path& root)
    {
        start(root);
        ASSERT_NE(tracker.stream(), nullptr);
        ASSERT_TRUE(tracker.stream()->waitUntilWatching(10s));
    }

    void feed(std::initializer_list<const char*> paths, std::uint32_t flags = FileSystemEvent::itemModified)
    {
        std::vector<FileSystemEvent> batch;
        for (const char* path : paths)
            batch.push_back({path, flags});
        tracker.handleEvents(batch);
    }

    brimvale::ScanChangeTracker tracker;
    std::vector<std::size_t> counts;
};

TEST_F(ScanChangeTracker, RecordsTheHoldingFolderAndMergesNestedOnes)
{
    start("/nonexistent-root/a");
    feed({"/nonexistent-root/a/b/c/file"});
    EXPECT_EQ(counts, (std::vector<std::size_t>{0, 1}));
    // A change higher up absorbs the folder below it; the count is reported although it stays 1.
    feed({"/nonexistent-root/a/b/x"});
    EXPECT_EQ(counts, (std::vector<std::size_t>{0, 1, 1}));
    // Paths that only begin with the root's text lie outside it: ignored, and nothing is reported.
    feed({"/nonexistent-root/a2/x", "/nonexistent-root/file"});
    EXPECT_EQ(counts.size(), 3u);
    feed({"/nonexistent-root/a/d/./e/../file", "/nonexistent-root/a/b/c/d/deeper"});
    EXPECT_EQ(sorted(tracker.takeDirty()),
              (std::vector<fs::path>{"/nonexistent-root/a/b", "/nonexistent-root/a/d"}));
    EXPECT_EQ(counts.back(), 0u);

    // A folder that changed before its watch was in place is itself what changed, the root too.
    for (const char* folder : {"/nonexistent-root/a/b", "/nonexistent-root/a"}) {
        feed({folder}, FileSystemEvent::changedBeforeWatched | FileSystemEvent::itemIsDirectory);
        EXPECT_EQ(tracker.takeDirty(), std::vector<fs::path>{folder});
    }

    // A change directly inside the root marks the root, which absorbs everything else.
    feed({"/nonexistent-root/a/b/y", "/nonexistent-root/a/top-level-file"});
    EXPECT_EQ(tracker.takeDirty(), (std::vector<fs::path>{"/nonexistent-root/a"}));

    // A list of folders is recorded with one report, and none when all of them lie outside the root.
    counts.clear();
    tracker.record(std::vector<fs::path>{"/nonexistent-root/a/x", "/elsewhere", "/nonexistent-root/a/y/z"});
    tracker.record(std::vector<fs::path>{"/elsewhere", "/nonexistent-root/a2"});
    EXPECT_EQ(counts, (std::vector<std::size_t>{2}));
}

// Names that begin with a folder's name and sort before its inside as plain text ("a b", "a-b", "a.b" sort
// before "a/"): the folder absorbs what lies inside it and none of them, and what lies inside it or inside
// one of them is found covered by the right member, whichever came first.
TEST_F(ScanChangeTracker, FoldersWhoseNamesBeginWithAnothersStayApart)
{
    start("/root");
    feed({"/root/a/b/c/file", "/root/a-b/x/file", "/root/a.b/file", "/root/a b/file"});
    feed({"/root/a/file"});
    feed({"/root/a/zzz/file", "/root/a-b/x/y/file", "/root/a.b/deeper/file"});
    EXPECT_EQ(sorted(tracker.takeDirty()),
              (std::vector<fs::path>{"/root/a", "/root/a b", "/root/a-b/x", "/root/a.b"}));
}

// A chain of 20,000 folders removed from the bottom up, its events handed over in batches as a stream hands
// them over: each removal records the folder above, which takes the place of the one below it, so the count
// stays where it was, one report for each batch; once the chain's top goes, the folder that held it is what
// changed.
TEST_F(ScanChangeTracker, TakesInTheRemovalOfAChainOf20000FoldersBatchByBatch)
{
    constexpr int depth = 20'000;
    start("/nonexistent-root");
    feed({"/nonexistent-root/b/c/file"});
    const std::string top = "/nonexistent-root/a/chain";
    std::string bottom = top;
    for (int level = 0; level < depth; ++level)
        bottom += "/d";
    counts.clear();
    std::vector<FileSystemEvent> batch;
    std::size_t batches = 0;
    const auto handOver = [&] {
        tracker.handleEvents(batch);
        batch.clear();
        ++batches;
    };
    for (int level = depth; level >= 0; --level) {
        const std::size_t length = top.size() + 2 * static_cast<std::size_t>(level);
        if (level % 1000 == 0)
            batch.push_back({bottom.substr(0, length) + "/f", FileSystemEvent::itemRemoved});
        batch.push_back(
            {bottom.substr(0, length), FileSystemEvent::itemRemoved | FileSystemEvent::itemIsDirectory});
        if (batch.size() == 256)
            handOver();
    }
    handOver();
    EXPECT_EQ(counts, std::vector<std::size_t>(batches, 2));
    EXPECT_EQ(sorted(tracker.takeDirty()),
              (std::vector<fs::path>{"/nonexistent-root/a", "/nonexistent-root/b/c"}));
}

TEST_F(ScanChangeTracker, WithTheRootSlashEveryAbsolutePathCounts)
{
    start("/");
    feed({"/usr/share/x", "/etc/y"});
    EXPECT_EQ(sorted(tracker.takeDirty()), (std::vector<fs::path>{"/etc", "/usr/share"}));
    feed({"/top"});
    EXPECT_EQ(tracker.takeDirty(), (std::vector<fs::path>{"/"}));
}

TEST_F(ScanChangeTracker, AWholeDiskWatchLeavesOutWhatTheStartupDiskScanLeavesOut)
{
    const auto mounts =
        brimvale::parseMountInfo("22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                 "23 22 0:21 / /proc rw - proc proc rw\n"
                                 "36 22 0:42 / /tmp rw - tmpfs tmpfs rw\n"
                                 "37 22 0:43 / /home/x/.cache/doc rw - fuse.portal portal rw\n"
                                 "38 22 8:3 / /home rw - ext4 /dev/sda3 rw\n");
    tracker.setMountTable({[mounts] { return mounts; }, [](const brimvale::MountEntry&) { return false; }});
    start("/");
    EXPECT_EQ(tracker.excludedPrefixes(),
              (std::vector<fs::path>{"/proc", "/sys", "/dev", "/run", "/tmp", "/home/x/.cache/doc"}));
    feed({"/tmp/build/x.o", "/tmp", "/home/x/.cache/doc/1/file", "/run/user/1000/bus", "/dev/shm/x",
          "/proc/1/stat", "/sys/fs/cgroup/x", "/home/y/notes.txt", "/tmp2/file", "/home/x/.cache/docs/file"});
    EXPECT_EQ(sorted(tracker.takeDirty()),
              (std::vector<fs::path>{"/home/x/.cache/docs", "/home/y", "/tmp2"}));
    tracker.stop();

    // Any other root is a folder scan, which covers whatever lies below it.
    start("/tmp/nonexistent-root");
    EXPECT_TRUE(tracker.excludedPrefixes().empty());
    feed({"/tmp/nonexistent-root/build/x.o"});
    EXPECT_EQ(tracker.takeDirty(), (std::vector<fs::path>{"/tmp/nonexistent-root/build"}));
}

TEST_F(ScanChangeTracker, AFullRefreshFlagMarksTheRootAlone)
{
    for (const std::uint32_t flag : {FileSystemEvent::mustScanSubDirs, FileSystemEvent::userDropped,
                                     FileSystemEvent::kernelDropped, FileSystemEvent::rootChanged}) {
        SCOPED_TRACE(flag);
        start("/nonexistent-root");
        feed({"/nonexistent-root/a/b/file", "/nonexistent-root/c/file"});
        ASSERT_EQ(tracker.dirtyCount(), 2u);
        std::vector<FileSystemEvent> batch{{"/nonexistent-root/d/file", FileSystemEvent::itemCreated},
                                           {"/nonexistent-root", flag}};
        tracker.handleEvents(batch);
        EXPECT_EQ(counts.back(), 1u);
        EXPECT_EQ(tracker.takeDirty(), (std::vector<fs::path>{"/nonexistent-root"}));
    }
}

TEST_F(ScanChangeTracker, StartsMarkedOrCleanAndTakesAnEmptySet)
{
    start("/nonexistent-root", true);
    EXPECT_EQ(counts, (std::vector<std::size_t>{1}));
    feed({"/nonexistent-root/a/file"});
    EXPECT_EQ(tracker.dirtyCount(), 1u) << "the marked root absorbs the folder";

    start("/other-root/");
    EXPECT_EQ(counts.back(), 0u);
    EXPECT_EQ(tracker.root(), fs::path("/other-root"));
    EXPECT_TRUE(tracker.takeDirty().empty());
    EXPECT_EQ(counts.back(), 0u);
    EXPECT_EQ(counts.size(), 4u);
}

TEST_F(ScanChangeTracker, IgnoresTheIndexFolderEvenBelowTheRoot)
{
    const auto index = tempHome.dataHome() / "Brimvale";
    fs::create_directories(index);
    fs::create_directories(tempHome.home() / "Documents");
    ASSERT_EQ(brimvale::ScanChangeTracker::indexFolder(), index);
    startWatching(tempHome.home());

    std::vector<FileSystemEvent> injected{{index / "latest-scan.sqlite", FileSystemEvent::itemModified},
                                          {index, FileSystemEvent::itemCreated}};
    tracker.handleEvents(injected);
    EXPECT_EQ(counts, (std::vector<std::size_t>{0}));

    test::writeFile(index / "scan-1.sqlite", "rows");
    test::writeFile(index / "latest-scan.sqlite", "rows");
    test::writeFile(tempHome.home() / "Documents/report.txt", "text");
    ASSERT_TRUE(waitFor([&] { return tracker.dirtyCount() == 1; }));
    std::this_thread::sleep_for(1500ms); // any late batch from the index folder would arrive meanwhile
    QCoreApplication::processEvents();
    EXPECT_EQ(tracker.takeDirty(), (std::vector<fs::path>{tempHome.home() / "Documents"}));
}

// The application's own writes (its settings beside its index) and the changes of its own deletions (what
// they remove, the private name a removal goes through, what they move into the Trash) are no change of the
// user's, while the run lasts and a moment after; then the same paths count again.
TEST_F(ScanChangeTracker, TheApplicationsOwnWritesAndDeletionsAreNoChange)
{
    auto ownChanges = std::make_shared<brimvale::OwnFileChanges>(300ms);
    tracker.setOwnChanges(ownChanges);
    const auto home = tempHome.home();
    start(home);
    std::vector<FileSystemEvent> settings{
        {tempHome.configHome() / "Brimvale/defaults.json.Xa1b2c", FileSystemEvent::itemCreated},
        {tempHome.configHome() / "Brimvale", FileSystemEvent::itemModified}};
    tracker.handleEvents(settings);

    const auto documents = home / "Documents";
    auto run = brimvale::OwnFileChanges::begin(ownChanges, {documents / "a.txt", documents / "old"});
    const auto trash = tempHome.dataHome() / "Trash";
    std::vector<FileSystemEvent> deletion{
        {documents / "a.txt", FileSystemEvent::itemRemoved | FileSystemEvent::itemRenamed},
        {documents / "old/inner/file", FileSystemEvent::itemRemoved},
        {documents / ".brimvale-removing-0123456789abcdef0123456789abcdef", FileSystemEvent::itemRemoved},
        {trash / "files/a.txt", FileSystemEvent::itemCreated | FileSystemEvent::itemRenamed},
        {trash / "info/a.txt.trashinfo", FileSystemEvent::itemCreated},
        {trash, FileSystemEvent::itemCreated | FileSystemEvent::itemIsDirectory}};
    tracker.handleEvents(deletion);
    EXPECT_EQ(counts, (std::vector<std::size_t>{0}));

    // The user's own change meanwhile counts.
    std::vector<FileSystemEvent> users{{documents / "b.txt", FileSystemEvent::itemCreated}};
    tracker.handleEvents(users);
    EXPECT_EQ(tracker.takeDirty(), (std::vector<fs::path>{documents}));

    // Ended, the run's changes still settle for a moment, then count like any other.
    run.end();
    tracker.handleEvents(deletion);
    EXPECT_EQ(tracker.dirtyCount(), 0u);
    EXPECT_TRUE(ownChanges->isBusy());
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(ownChanges->isBusy());
    tracker.handleEvents(deletion);
    EXPECT_EQ(sorted(tracker.takeDirty()), (std::vector<fs::path>{tempHome.dataHome(), documents}))
        << "the Trash's folders lie inside the data folder that the Trash itself marks";
}

TEST_F(ScanChangeTracker, FollowsRealChangesBelowTheRoot)
{
    // However the stream cuts the changes into batches, the set only ever grows outward, so each state is
    // waited for as a whole and the count never passes 1.
    using Folders = std::set<fs::path>;
    const auto root = tempHome.scratch() / "a";
    fs::create_directories(root / "b/c");
    startWatching(root);

    test::writeFile(root / "b/c/file", "1");
    ASSERT_TRUE(waitFor([&] { return tracker.dirty() == Folders{root / "b/c"}; }));
    test::writeFile(root / "b/x", "2");
    ASSERT_TRUE(waitFor([&] { return tracker.dirty() == Folders{root / "b"}; }));

    // The root itself removed: the whole root counts as changed.
    fs::remove_all(root);
    ASSERT_TRUE(waitFor([&] { return tracker.dirty() == Folders{root}; }));
    EXPECT_EQ(*std::max_element(counts.begin(), counts.end()), 1u);
}

// With a budget that holds the root and the home folder's tree and no more: the folders beside the home
// folder are counted and not watched, a change in a watched folder is recorded as before, and one in a
// folder beyond the budget is not (a refresh of the whole scan brings it in).
TEST_F(ScanChangeTracker, WatchesTheHomeFirstWithinTheBudgetAndReportsTheCoverage)
{
    const auto root = tempHome.root();
    fs::create_directories(tempHome.home() / "Documents/drafts");
    fs::create_directories(tempHome.scratch() / "far/deeper");
    std::size_t homeFolders = 1;
    for (const auto& entry : fs::recursive_directory_iterator(tempHome.home()))
        homeFolders += entry.is_directory() ? 1 : 0;
    std::size_t allFolders = 1;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        allFolders += entry.is_directory() ? 1 : 0;
    const std::size_t budgetSize = 1 + homeFolders;
    ASSERT_LT(budgetSize, allFolders);

    auto budget = std::make_shared<brimvale::InotifyWatchBudget>(
        brimvale::InotifyWatchBudget::Readings{[&] { return std::optional<std::size_t>(budgetSize * 4); },
                                               [] { return std::optional<std::size_t>(0); }});
    tracker.setWatchBudget(budget);
    std::vector<brimvale::FileSystemEventStream::Coverage> reported;
    tracker.setCoverageHandler([&](const auto& coverage) { reported.push_back(coverage); });
    startWatching(root);
    const brimvale::FileSystemEventStream::Coverage expected{budgetSize, allFolders, {root}};
    ASSERT_TRUE(waitFor([&] { return !reported.empty(); }));
    EXPECT_EQ(reported, (std::vector<brimvale::FileSystemEventStream::Coverage>{expected}));
    EXPECT_EQ(tracker.coverage(), expected);

    test::writeFile(tempHome.scratch() / "far/deeper/unseen", "1");
    test::writeFile(tempHome.home() / "Documents/drafts/seen", "2");
    ASSERT_TRUE(waitFor([&] { return tracker.dirtyCount() == 1; }));
    waitFor([] { return false; }, 1500); // a batch from the unwatched folder would arrive meanwhile
    EXPECT_EQ(tracker.takeDirty(), (std::vector<fs::path>{tempHome.home() / "Documents/drafts"}));

    tracker.stop();
    EXPECT_EQ(reported.back(), brimvale::FileSystemEventStream::Coverage{});
    EXPECT_EQ(budget->state().held, 0u);
}

TEST_F(ScanChangeTracker, ChangesNothingAfterStop)
{
    const auto root = tempHome.scratch() / "a";
    fs::create_directories(root / "b");
    startWatching(root);
    test::writeFile(root / "b/file", "1");
    tracker.stop();
    EXPECT_EQ(counts, (std::vector<std::size_t>{0, 0}));
    EXPECT_FALSE(tracker.root());

    test::writeFile(root / "b/later", "2");
    feed({(root / "b/injected").c_str()});
    waitFor([] { return false; }, 2000);
    EXPECT_EQ(counts, (std::vector<std::size_t>{0, 0}));
    EXPECT_EQ(tracker.dirtyCount(), 0u);
}
