#include "platform/FileSystemEventStream.h"

#include "deletion/MountNamespace.h"
#include "platform/InotifyWatchTree.h"
#include "support/LoopDevice.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using brimvale::FileSystemEvent;
using brimvale::FileSystemEventBatch;
using brimvale::InotifyWatchTree;
namespace fs = std::filesystem;
namespace test = brimvale::test;
using namespace std::chrono_literals;

namespace {

// Collects what a stream delivers. Inotify delivery is asynchronous, so tests wait for what they expect
// with a generous deadline and never assert on how long it took.
struct Recorder
{
    std::vector<std::vector<FileSystemEvent>> batches;
    std::map<std::string, std::uint32_t> flags; ///< or-ed over every batch

    brimvale::FileSystemEventStream::Callback callback()
    {
        return [this](std::vector<FileSystemEvent> batch) {
            for (const auto& event : batch)
                flags[event.path] |= event.flags;
            batches.push_back(std::move(batch));
        };
    }

    bool saw(const fs::path& path, std::uint32_t mask = 0) const
    {
        auto found = flags.find(path.string());
        return found != flags.end() && (found->second & mask) == mask;
    }

    bool waitFor(const std::function<bool()>& predicate) { return brimvale::test::waitUntil(predicate); }

    /// Runs the event loop for a while, for tests that expect nothing to arrive.
    void pump(std::chrono::milliseconds duration)
    {
        brimvale::test::waitUntil([] { return false; }, static_cast<int>(duration.count()));
    }
};

/// Budget readings of a user limit of `limit` watches, nothing held by other programs.
brimvale::InotifyWatchBudget::Readings limitOf(std::size_t limit)
{
    return {[limit] { return std::optional<std::size_t>(limit); },
            [] { return std::optional<std::size_t>(0); }};
}

/// Removes the folder `name` of the open folder `parentFd` with everything below it, deepest first, each
/// step relative to its folder: the whole path of the bottom may be longer than the kernel takes.
void removeTreeAt(int parentFd, const std::string& name)
{
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::vector<std::string> folders;
    if (DIR* listing = ::fdopendir(::dup(fd))) {
        while (const dirent* entry = ::readdir(listing))
            if (entry->d_type == DT_DIR && std::strcmp(entry->d_name, ".") != 0 &&
                std::strcmp(entry->d_name, "..") != 0)
                folders.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    for (const auto& folder : folders)
        removeTreeAt(fd, folder);
    ::close(fd);
    ASSERT_EQ(::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR), 0) << std::strerror(errno);
}

/// Makes `count` empty files named "file-N" in `folder`.
void fillFolder(const fs::path& folder, int count)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < count; ++i)
        ::close(::openat(fd, ("file-" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ::close(fd);
}

} // namespace

class FileSystemEventStream : public test::TempHomeTest
{
protected:
    fs::path root() const { return tempHome.scratch() / "watched"; }

    brimvale::FileSystemEventStream::Options options(std::chrono::milliseconds latency = 100ms) const
    {
        brimvale::FileSystemEventStream::Options result;
        result.roots = {root()};
        result.latency = latency;
        result.watchRoot = true;
        return result;
    }

    void startAndWait(brimvale::FileSystemEventStream::Options settings)
    {
        ASSERT_TRUE(stream.start(std::move(settings), recorder.callback()));
        ASSERT_TRUE(stream.waitUntilWatching(10s));
    }

    Recorder recorder;
    brimvale::FileSystemEventStream stream;
};

TEST_F(FileSystemEventStream, ReportsChangesBelowTheRootWithTheirFlags)
{
    fs::create_directories(root() / "a/b");
    fs::create_directories(root() / "gone");
    test::writeFile(root() / "a/b/old", "x");
    startAndWait(options());
    EXPECT_EQ(stream.watchedFolderCount(), 4u);

    test::writeFile(root() / "a/b/new", "new");
    test::writeFile(root() / "a/b/old", "changed");
    fs::remove(root() / "gone");
    fs::rename(root() / "a/b/new", root() / "a/moved");

    const auto created = FileSystemEvent::itemCreated;
    ASSERT_TRUE(recorder.waitFor([&] {
        return recorder.saw(root() / "a/b/new", created) && recorder.saw(root() / "a/b/old") &&
               recorder.saw(root() / "gone") && recorder.saw(root() / "a/moved", created);
    }));
    EXPECT_TRUE(recorder.saw(root() / "a/b/old", FileSystemEvent::itemModified));
    EXPECT_TRUE(
        recorder.saw(root() / "gone", FileSystemEvent::itemRemoved | FileSystemEvent::itemIsDirectory));
    EXPECT_TRUE(
        recorder.saw(root() / "a/b/new", FileSystemEvent::itemRemoved | FileSystemEvent::itemRenamed));
    EXPECT_TRUE(recorder.saw(root() / "a/moved", FileSystemEvent::itemRenamed));
    EXPECT_FALSE(recorder.saw(root() / "a/moved", FileSystemEvent::itemIsDirectory));
    for (const auto& batch : recorder.batches) {
        std::set<fs::path> paths;
        for (const auto& event : batch)
            EXPECT_TRUE(paths.insert(event.path).second) << event.path << " twice in one batch";
        for (const auto& event : batch)
            EXPECT_FALSE(event.flags & 0x27) << event.path;
    }
}

TEST_F(FileSystemEventStream, WatchesFoldersThatAppearAndForgetsThoseThatLeave)
{
    fs::create_directories(root());
    fs::create_directories(tempHome.scratch() / "outside/tree/deep");
    startAndWait(options());

    fs::create_directories(root() / "x/y/z");
    fs::rename(tempHome.scratch() / "outside/tree", root() / "arrived");
    ASSERT_TRUE(
        recorder.waitFor([&] { return recorder.saw(root() / "x") && recorder.saw(root() / "arrived"); }));
    // The new folders are watched by the time their own event is delivered.
    test::writeFile(root() / "x/y/z/file", "1");
    test::writeFile(root() / "arrived/deep/file", "2");
    ASSERT_TRUE(recorder.waitFor(
        [&] { return recorder.saw(root() / "x/y/z/file") && recorder.saw(root() / "arrived/deep/file"); }));

    // A folder moved out takes its watches along: changes there are not reported under the old name.
    fs::rename(root() / "arrived", tempHome.scratch() / "left");
    ASSERT_TRUE(
        recorder.waitFor([&] { return recorder.saw(root() / "arrived", FileSystemEvent::itemRemoved); }));
    recorder.flags.clear();
    test::writeFile(tempHome.scratch() / "left/deep/after", "3");
    test::writeFile(root() / "marker", "4");
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.saw(root() / "marker"); }));
    EXPECT_FALSE(recorder.saw(root() / "arrived/deep/after"));
    EXPECT_EQ(recorder.flags.size(), 1u);
}

TEST_F(FileSystemEventStream, ReportsTheHoldingFolderWithoutFileEvents)
{
    fs::create_directories(root() / "sub");
    auto settings = options();
    settings.fileEvents = false;
    startAndWait(settings);

    test::writeFile(root() / "sub/file", "x");
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.saw(root() / "sub"); }));
    EXPECT_FALSE(recorder.saw(root() / "sub/file"));
}

TEST_F(FileSystemEventStream, LeavesExcludedFoldersAndPseudoFileSystemsAlone)
{
    fs::create_directories(root() / "index/inner");
    fs::create_directories(root() / "other");
    auto settings = options();
    settings.excludedFolders = {root() / "index"};
    startAndWait(settings);
    EXPECT_EQ(stream.watchedFolderCount(), 2u) << "the root and other";

    test::writeFile(root() / "index/latest.sqlite", "x");
    test::writeFile(root() / "index/inner/file", "x");
    test::writeFile(root() / "other/file", "x");
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.saw(root() / "other/file"); }));
    recorder.pump(300ms);
    EXPECT_EQ(recorder.flags.size(), 1u);

    brimvale::FileSystemEventStream kernelFolders;
    brimvale::FileSystemEventStream::Options procOptions;
    procOptions.roots = {"/proc"};
    ASSERT_TRUE(kernelFolders.start(procOptions, [](auto) {}));
    ASSERT_TRUE(kernelFolders.waitUntilWatching(10s));
    EXPECT_EQ(kernelFolders.watchedFolderCount(), 0u);
}

TEST_F(FileSystemEventStream, WithoutHiddenItemsNeitherWatchesNorReportsThem)
{
    fs::create_directories(root() / ".cache/deep/er");
    fs::create_directories(root() / "Photos");
    auto settings = options();
    settings.skipHidden = true;
    startAndWait(settings);
    EXPECT_EQ(stream.watchedFolderCount(), 2u) << "the root and Photos";
    EXPECT_EQ(stream.coverage().totalFolders, 2u) << "hidden folders are not counted either";

    test::writeFile(root() / ".cache/deep/file", "x");
    test::writeFile(root() / ".bash_history", "x");
    fs::create_directories(root() / ".new/inner");
    test::writeFile(root() / "Photos/new.jpg", "x");
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.saw(root() / "Photos/new.jpg"); }));
    recorder.pump(300ms);
    EXPECT_EQ(recorder.flags.size(), 1u);
    EXPECT_EQ(stream.watchedFolderCount(), 2u) << "a hidden folder that appears is not watched";
}

TEST_F(FileSystemEventStream, ReportsARootThatIsDeletedOrMoved)
{
    fs::create_directories(root() / "sub");
    startAndWait(options());
    fs::rename(root(), tempHome.scratch() / "renamed");
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.saw(root(), FileSystemEvent::rootChanged); }));
    EXPECT_EQ(stream.watchedFolderCount(), 0u);

    stream.stop();
    recorder.flags.clear();
    fs::create_directories(root() / "sub");
    startAndWait(options());
    fs::remove_all(root());
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.saw(root(), FileSystemEvent::rootChanged); }));
    EXPECT_EQ(stream.watchedFolderCount(), 0u);
}

// The home folder's subtree first (with the folders on the way to it), breadth-first, then the rest
// breadth-first: with a budget of 3 only the way to the home folder is watched, with 9 also the two shallow
// folders beside it, never their deeper ones. The cuts fall between depths, where the order is fixed.
TEST_F(FileSystemEventStream, WatchesTheHomeFirstThenBreadthFirstWithinTheBudget)
{
    const fs::path home = root() / "home/user";
    const std::vector<fs::path> order = {root(),
                                         home.parent_path(),
                                         home,
                                         home / "a",
                                         home / "d",
                                         home / "a/b",
                                         home / "a/b/c",
                                         root() / "shallow1",
                                         root() / "shallow2",
                                         root() / "shallow2/deep",
                                         root() / "shallow2/deep/deeper"};
    for (const auto& folder : order)
        fs::create_directories(folder);

    for (const std::size_t size : {3u, 9u}) {
        SCOPED_TRACE(size);
        Recorder seen;
        brimvale::FileSystemEventStream watcher;
        auto budget = std::make_shared<brimvale::InotifyWatchBudget>(limitOf(size * 4));
        auto settings = options();
        settings.budget = budget;
        settings.watchFirst = home;
        std::vector<brimvale::FileSystemEventStream::Coverage> delivered;
        ASSERT_TRUE(watcher.start(settings, seen.callback(),
                                  [&](const auto& coverage) { delivered.push_back(coverage); }));
        ASSERT_TRUE(watcher.waitUntilWatching(10s));
        const brimvale::FileSystemEventStream::Coverage expected{size, order.size(), {root()}};
        EXPECT_EQ(watcher.coverage(), expected);
        EXPECT_EQ(budget->state().held, size);
        ASSERT_TRUE(seen.waitFor([&] { return !delivered.empty(); }));
        EXPECT_EQ(delivered.front(), expected);

        for (const auto& folder : order)
            test::writeFile(folder / "file", std::to_string(size));
        // A change in a watched folder is reported as before; one beyond the budget is not, and the budget
        // reached is no reason to rescan the root.
        ASSERT_TRUE(seen.waitFor([&] { return seen.saw(order[size - 1] / "file"); }));
        seen.pump(300ms);
        for (std::size_t i = 0; i < order.size(); ++i)
            EXPECT_EQ(seen.saw(order[i] / "file", FileSystemEvent::itemCreated), i < size) << order[i];
        EXPECT_FALSE(seen.saw(root(), FileSystemEvent::mustScanSubDirs));
        for (const auto& folder : order)
            fs::remove(folder / "file");
        watcher.stop();
        EXPECT_EQ(budget->state().held, 0u);
    }
}

// The change tracker and the live watch draw on one budget: what one stream holds, another cannot take,
// and a folder that arrives later takes what a departed one gave back.
TEST_F(FileSystemEventStream, StreamsShareOneBudgetAndArrivalsDrawOnIt)
{
    for (const char* name : {"a", "b", "c"})
        fs::create_directories(root() / name);
    fs::create_directories(tempHome.scratch() / "other");
    auto budget = std::make_shared<brimvale::InotifyWatchBudget>(limitOf(16)); // 4 watches
    auto settings = options();
    settings.budget = budget;
    startAndWait(settings);
    EXPECT_EQ(stream.coverage(), (brimvale::FileSystemEventStream::Coverage{4, 4, {}}));

    brimvale::FileSystemEventStream second;
    auto otherSettings = options();
    otherSettings.roots = {tempHome.scratch() / "other"};
    otherSettings.budget = budget;
    ASSERT_TRUE(second.start(otherSettings, [](auto) {}));
    ASSERT_TRUE(second.waitUntilWatching(10s));
    EXPECT_EQ(second.coverage(),
              (brimvale::FileSystemEventStream::Coverage{0, 1, {tempHome.scratch() / "other"}}));
    second.stop();

    // A new folder beyond the budget is counted, not watched; one removed gives its watch back, so the
    // next one to arrive is watched.
    // (Made aside and moved in whole: a folder made inside an unwatched one would never be seen.)
    fs::create_directories(tempHome.scratch() / "aside/inside");
    fs::rename(tempHome.scratch() / "aside", root() / "new");
    ASSERT_TRUE(recorder.waitFor([&] { return stream.coverage().totalFolders == 6; }));
    EXPECT_EQ(stream.coverage().watchedFolders, 4u);
    // The unwatched folders leave the count when they go, with the topmost of them.
    fs::remove_all(root() / "new");
    ASSERT_TRUE(recorder.waitFor([&] { return stream.coverage().totalFolders == 4; }));
    fs::create_directories(root() / "new");
    ASSERT_TRUE(recorder.waitFor([&] { return stream.coverage().totalFolders == 5; }));
    fs::remove(root() / "a");
    ASSERT_TRUE(recorder.waitFor([&] { return budget->state().held == 3; }));
    fs::create_directories(root() / "later");
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.saw(root() / "later"); }));
    ASSERT_TRUE(recorder.waitFor([&] { return budget->state().held == 4; }));
    test::writeFile(root() / "later/file", "x");
    EXPECT_TRUE(recorder.waitFor([&] { return recorder.saw(root() / "later/file"); }));
    EXPECT_FALSE(recorder.saw(root(), FileSystemEvent::mustScanSubDirs));
}

// The folders the kernel cannot name are not watched, and count as such in the coverage, with everything
// below them (a branch beside the chain included); nothing changed there, so nothing is reported of them.
// The rest of the tree is watched as before.
TEST_F(FileSystemEventStream, AFolderTooDeepToNameIsLeftUnwatchedAndTheRestIsWatched)
{
    // A chain of folders whose path passes the kernel's limit (4,096 bytes), made relative to each parent
    // since no whole path reaches its bottom.
    const std::string name(200, 'd');
    fs::create_directories(root() / "shallow");
    int fd = ::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::size_t length = root().string().size();
    int depth = 0;
    while (length < 5000) {
        if (depth == 22) {
            ASSERT_EQ(::mkdirat(fd, "branch", 0700), 0); // past the limit: a second folder at that level
        }
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        length += 1 + name.size();
        ++depth;
    }
    ::close(fd);
    const int nameable = static_cast<int>((PATH_MAX - 1 - root().string().size()) / (1 + name.size()));
    ASSERT_LT(nameable, depth);

    startAndWait(options());
    EXPECT_EQ(stream.watchedFolderCount(), static_cast<std::size_t>(nameable + 2))
        << "root, shallow, the chain";
    ASSERT_LT(nameable, 22);
    EXPECT_EQ(stream.coverage(),
              (brimvale::FileSystemEventStream::Coverage{
                  static_cast<std::size_t>(nameable + 2), static_cast<std::size_t>(depth + 2 + 1), {root()}}))
        << "root, shallow, every level of the chain and the branch";
    test::writeFile(root() / "shallow" / "new", "x");
    EXPECT_TRUE(recorder.waitFor([&] { return recorder.saw(root() / "shallow" / "new"); }));
    EXPECT_FALSE(recorder.saw(root(), FileSystemEvent::mustScanSubDirs));

    // Once the chain is deleted (deepest first, as any removal goes), the folders that were counted and not
    // watched leave the coverage with it: only the folders that remain are counted.
    const int top = ::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(top, 0);
    removeTreeAt(top, name);
    ::close(top);
    EXPECT_TRUE(recorder.waitFor([&] {
        return stream.coverage() == brimvale::FileSystemEventStream::Coverage{2, 2, {}};
    })) << stream.coverage().watchedFolders
        << " of " << stream.coverage().totalFolders;
}

TEST_F(FileSystemEventStream, DeliversNothingAfterStop)
{
    fs::create_directories(root());
    auto settings = options(0ms);
    settings.noDefer = true;
    startAndWait(settings);

    // The batch is queued for the main thread while the test does not run the event loop; stopping must
    // still keep it from arriving.
    test::writeFile(root() / "file", "x");
    std::this_thread::sleep_for(300ms);
    stream.stop();
    EXPECT_FALSE(stream.isRunning());
    test::writeFile(root() / "later", "x");
    recorder.pump(500ms);
    EXPECT_TRUE(recorder.batches.empty());
}

TEST_F(FileSystemEventStream, ACallbackMayStopItsOwnStream)
{
    fs::create_directories(root());
    int calls = 0;
    ASSERT_TRUE(stream.start(options(), [&](std::vector<FileSystemEvent>) {
        ++calls;
        stream.stop();
    }));
    ASSERT_TRUE(stream.waitUntilWatching(10s));
    test::writeFile(root() / "one", "x");
    ASSERT_TRUE(recorder.waitFor([&] { return calls == 1; }));
    test::writeFile(root() / "two", "x");
    recorder.pump(400ms);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(stream.isRunning());
}

TEST_F(FileSystemEventStream, AMissingRootIsNotWatched)
{
    startAndWait(options());
    EXPECT_EQ(stream.watchedFolderCount(), 0u);
    recorder.pump(200ms);
    EXPECT_TRUE(recorder.batches.empty());
}

TEST_F(FileSystemEventStream, NeverEntersAMountTheCallerLeavesOut)
{
    fs::create_directories(root() / "plain");
    const fs::path kept = root() / "kept";
    const fs::path left = root() / "left";
    // A folder holding a mount, moved in once the stream runs: its walk meets the mount later.
    const fs::path arriving = tempHome.scratch() / "arriving";
    // Mounts need a private mount namespace, made in a child process so nothing leaks to the machine.
    const auto outcome = test::inPrivateMountNamespace({kept, left, arriving / "inner"}, [&] {
        std::string failures;
        Recorder seen;
        brimvale::FileSystemEventStream watcher;
        auto settings = options();
        const std::set<fs::path> refused{left, root() / "arriving" / "inner"};
        settings.entersMount = [refused](const fs::path& mountPoint) {
            return !refused.contains(mountPoint);
        };
        test::expectIn(failures, watcher.start(settings, seen.callback()) && watcher.waitUntilWatching(10s),
                       "the stream did not start");
        test::expectIn(failures, watcher.watchedFolderCount() == 3, "watches the root, plain and kept only");

        test::writeFile(left / "unseen", "x");
        test::writeFile(kept / "seen", "x");
        fs::rename(arriving, root() / "arriving");
        // A moved-in folder is watched once its arrival is read; a write before that is not a change of it.
        test::expectIn(failures, seen.waitFor([&] { return watcher.watchedFolderCount() >= 4; }),
                       "the folder moved in is watched");
        test::writeFile(root() / "arriving" / "inner" / "unseen", "x");
        test::writeFile(root() / "arriving" / "seen", "x");
        test::writeFile(root() / "plain" / "last", "x");
        test::expectIn(failures, seen.waitFor([&] {
            return seen.saw(kept / "seen") && seen.saw(root() / "arriving" / "seen") &&
                   seen.saw(root() / "plain" / "last");
        }),
                       "changes in the root, a plain folder and an accepted mount are reported");
        seen.pump(300ms);
        test::expectIn(failures, !seen.saw(left / "unseen"), "a refused mount is not watched");
        test::expectIn(failures, !seen.saw(root() / "arriving" / "inner" / "unseen"),
                       "a refused mount that arrives later is not watched either");
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

// The kernel's queue overflow cannot be provoked reliably, so its record is fed to the translation directly.
TEST(InotifyWatchTree, AQueueOverflowMarksEveryRoot)
{
    brimvale::FileSystemEventStream::Options options;
    options.roots = {"/first/root", "/second"};
    const int fd = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    InotifyWatchTree tree(fd, options);
    FileSystemEventBatch batch;
    inotify_event overflow{};
    overflow.wd = -1;
    overflow.mask = IN_Q_OVERFLOW;
    tree.handleBuffer(reinterpret_cast<const char*>(&overflow), sizeof overflow, batch, {});
    const auto flags = FileSystemEvent::kernelDropped | FileSystemEvent::mustScanSubDirs;
    EXPECT_EQ(batch.take(), (std::vector<FileSystemEvent>{{"/first/root", flags}, {"/second", flags}}));
    ::close(fd);
}

// Past either of its limits a batch lets go of what it collected and holds its roots alone, to be scanned
// again; a later change at a root still adds its flags, a later change elsewhere is let go of too, and once
// the roots are taken the batch collects anew.
TEST(FileSystemEventBatch, PastALimitHoldsItsRootsAlone)
{
    struct Case
    {
        const char* limit;
        std::size_t events;
        std::size_t text;
    };
    const auto created = FileSystemEvent::itemCreated;
    const auto dropped = FileSystemEvent::mustScanSubDirs | FileSystemEvent::userDropped;
    // Three paths of 5 bytes each fill either limit.
    for (const Case& limit : {Case{"changes", 3, 100}, Case{"bytes of paths", 100, 15}}) {
        SCOPED_TRACE(limit.limit);
        FileSystemEventBatch batch;
        batch.limitTo(limit.events, limit.text, {"/r1", "/r2"});
        for (const char* path : {"/r1/a", "/r2/b", "/r1/a", "/r2/c"})
            batch.add(path, created);
        EXPECT_EQ(batch.size(), 3u);
        EXPECT_FALSE(batch.dropped());
        batch.add("/r2/d", created);
        EXPECT_TRUE(batch.dropped());
        batch.add("/r2/e", created);
        batch.add("/r1", FileSystemEvent::rootChanged);
        EXPECT_EQ(batch.take(), (std::vector<FileSystemEvent>{{"/r1", dropped | FileSystemEvent::rootChanged},
                                                              {"/r2", dropped}}));
        EXPECT_FALSE(batch.dropped());
        batch.add("/r2/f", created);
        EXPECT_EQ(batch.take(), (std::vector<FileSystemEvent>{{"/r2/f", created}}));
    }
}

// A batch is handed over a part at a time: the first events, within a count and (but for the first event)
// a number of bytes of paths; a later change of a path already handed over is an event of its own.
TEST(FileSystemEventBatch, HandsOverItsFirstEventsWithinACountAndASize)
{
    const auto created = FileSystemEvent::itemCreated;
    const auto modified = FileSystemEvent::itemModified;
    FileSystemEventBatch batch;
    for (const char* path : {"/r/a", "/r/bb", "/r/ccc", "/r/dddd", "/r/a"})
        batch.add(path, created);
    EXPECT_EQ(batch.take(2, 100), (std::vector<FileSystemEvent>{{"/r/a", created}, {"/r/bb", created}}));
    EXPECT_EQ(batch.take(100, 3), (std::vector<FileSystemEvent>{{"/r/ccc", created}}));
    batch.add("/r/a", modified);
    batch.add("/r/dddd", modified);
    EXPECT_EQ(batch.textSize(), 11u);
    EXPECT_EQ(batch.take(100, 11),
              (std::vector<FileSystemEvent>{{"/r/dddd", created | modified}, {"/r/a", modified}}));
    EXPECT_TRUE(batch.empty());
}

// A burst (a folder filled with thousands of files at once, while the main thread is busy) comes in batches
// of a bounded size, one after the other as the main thread takes them in, each change once and none let go.
TEST_F(FileSystemEventStream, ABurstComesInBatchesOfBoundedSize)
{
    using Stream = brimvale::FileSystemEventStream;
    constexpr int files = 3 * static_cast<int>(Stream::batchEvents);
    fs::create_directories(root() / "crowded");
    startAndWait(options());
    std::thread([&] { fillFolder(root() / "crowded", files); }).join();
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.flags.size() == files; })) << recorder.flags.size();
    EXPECT_GE(recorder.batches.size(), 3u);
    for (const auto& batch : recorder.batches)
        EXPECT_LE(batch.size(), Stream::batchEvents);
    EXPECT_FALSE(recorder.saw(root(), FileSystemEvent::mustScanSubDirs));
}

// While the main thread takes in no batch, the changes of a burst collect up to a bound and are then let go
// of: the root is reported to be scanned again, and the watches follow the tree all the same, so a folder
// made during the burst is watched.
TEST_F(FileSystemEventStream, ABurstPastWhatAStreamHoldsMarksTheRootAndKeepsWatching)
{
    using Stream = brimvale::FileSystemEventStream;
    // One batch goes to the main thread before it stops taking any in, and the kernel holds what the
    // stream's thread has not read yet.
    std::size_t kernelQueue = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> kernelQueue;
    const int files = static_cast<int>(Stream::heldEvents + 2 * Stream::batchEvents + kernelQueue);
    fs::create_directories(root() / "crowded");
    startAndWait(options());
    std::thread([&] {
        fillFolder(root() / "crowded", files);
        fs::create_directories(root() / "made-meanwhile");
    }).join();
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.saw(root(), FileSystemEvent::mustScanSubDirs); }));
    // The kernel's own queue overflows instead when the stream's thread cannot read as fast as the files
    // are made; either way the root is to be scanned again.
    EXPECT_TRUE(recorder.saw(root(), FileSystemEvent::userDropped) ||
                recorder.saw(root(), FileSystemEvent::kernelDropped));
    for (const auto& batch : recorder.batches)
        EXPECT_LE(batch.size(), Stream::batchEvents);
    // What the kernel lets go of never reaches the watches: only a burst the stream let go of itself shows
    // that they follow the tree.
    if (!recorder.saw(root(), FileSystemEvent::kernelDropped)) {
        test::writeFile(root() / "made-meanwhile/file", "x");
        EXPECT_TRUE(recorder.waitFor([&] { return recorder.saw(root() / "made-meanwhile/file"); }));
    }
}

// A walk beside the stream (a scan) tells it which folders it read before their watches were in place: such
// a folder is reported when it, or a file in it, changed since the walk began, as the change reached neither
// the walk nor the watch. A folder read and left alone is not, nor one whose own folders alone changed
// (each is looked at by itself), nor one the walk read only after its watch (the walk saw the change).
TEST_F(FileSystemEventStream, AFolderTheWalkBesideReadBeforeItsWatchIsReportedWhenItChanged)
{
    for (const char* file : {"written/file", "emptied/file", "holder/inner/file", "notRead/file"})
        test::writeFile(root() / file, "before");
    fs::create_directories(root() / "untouched");
    auto walk = std::make_shared<brimvale::FolderReadLog>();
    walk->beginWalk();
    for (const char* folder : {"", "written", "emptied", "holder", "untouched"}) {
        const int fd = ::open((root() / folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << folder;
        walk->reading(fd);
        ::close(fd);
    }
    test::writeFile(root() / "written/file", "after the walk read it");
    fs::remove(root() / "emptied/file");
    test::writeFile(root() / "holder/inner/file", "after");
    test::writeFile(root() / "notRead/file", "after");

    auto settings = options();
    settings.walkBeside = walk;
    startAndWait(settings);
    const auto changed = FileSystemEvent::changedBeforeWatched | FileSystemEvent::itemIsDirectory;
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.batches.empty(); }));
    // The first walk's findings come as one batch.
    std::map<std::string, std::uint32_t> reported;
    for (const auto& event : recorder.batches.front())
        reported[event.path] = event.flags;
    EXPECT_EQ(reported, (std::map<std::string, std::uint32_t>{{(root() / "written").string(), changed},
                                                              {(root() / "emptied").string(), changed}}));
    const int fd = ::open((root() / "untouched").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    walk->reading(fd);
    brimvale::FileStat folder;
    EXPECT_FALSE(walk->readBeforeWatched(fd, folder)) << "once the watches are placed, the log keeps nothing";
    ::close(fd);
}

// A file system that keeps its times in whole seconds (ext4 made with small inodes, as some older disks
// are) stamps a change made just after the walk began with the second it began in, which lies before the
// start itself: the change still counts, for a write to a file and for a file added alike.
TEST_F(FileSystemEventStream, AFolderTheWalkBesideReadIsReportedOnAFileSystemOfWholeSeconds)
{
    const fs::path image = tempHome.scratch() / "seconds.img";
    const fs::path disk = root() / "disk";
    fs::create_directories(disk);
    const auto outcome = test::inPrivateMountNamespace({}, [&] {
        std::string why;
        if (!test::makeExt4Image(image, 16, why, 128))
            return "skip: " + why;
        auto device = test::LoopDevice::attach(image, why);
        if (!device)
            return "skip: " + why;
        if (!device->mount(disk))
            return std::string("skip: cannot mount an ext4 loop device");
        std::string failures;
        test::writeFile(disk / "written" / "file", "before");
        fs::create_directories(disk / "added");
        auto walk = std::make_shared<brimvale::FolderReadLog>();
        walk->beginWalk();
        for (const char* folder : {"written", "added"}) {
            const int fd = ::open((disk / folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            test::expectIn(failures, fd >= 0, std::string("opened ") + folder);
            walk->reading(fd);
            ::close(fd);
        }
        test::writeFile(disk / "written" / "file", "after the walk read it");
        test::writeFile(disk / "added" / "file", "after the walk read it");

        Recorder seen;
        brimvale::FileSystemEventStream watcher;
        auto settings = options();
        settings.walkBeside = walk;
        test::expectIn(failures, watcher.start(settings, seen.callback()) && watcher.waitUntilWatching(10s),
                       "the stream did not start");
        const auto changed = FileSystemEvent::changedBeforeWatched | FileSystemEvent::itemIsDirectory;
        test::expectIn(failures, seen.waitFor([&] {
            return seen.saw(disk / "written", changed) && seen.saw(disk / "added", changed);
        }),
                       "both folders are reported");
        watcher.stop();
        ::umount(disk.c_str());
        return failures;
    });
    if (outcome.skipped || outcome.failures.starts_with("skip: "))
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

// Reading what the user's other programs hold walks /proc, slow on a busy machine: a stream whose budget was
// read before places its watches without waiting for a new reading, and reads the budget again after.
TEST_F(FileSystemEventStream, ASlowBudgetReadingNeverHoldsBackTheWatches)
{
    fs::create_directories(root() / "a");
    struct Reading
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        int count = 0;
    };
    auto reading = std::make_shared<Reading>();
    auto budget = std::make_shared<brimvale::InotifyWatchBudget>(brimvale::InotifyWatchBudget::Readings{
        [] { return std::optional<std::size_t>(64); },
        [reading] {
            std::unique_lock lock(reading->mutex);
            ++reading->count;
            reading->changed.notify_all();
            reading->changed.wait(lock, [&] { return !reading->held; });
            return std::optional<std::size_t>(0);
        }});
    budget->refresh();
    const auto hold = [&](bool held) {
        {
            std::lock_guard lock(reading->mutex);
            reading->held = held;
        }
        reading->changed.notify_all();
    };
    hold(true);
    // On every way out the reading goes on, before the stream waits for its thread.
    struct LetGo
    {
        std::function<void()> letGo;
        ~LetGo() { letGo(); }
    } letGo{[&] { hold(false); }};

    auto settings = options();
    settings.budget = budget;
    startAndWait(settings);
    EXPECT_EQ(stream.watchedFolderCount(), 2u);
    std::unique_lock lock(reading->mutex);
    EXPECT_TRUE(reading->changed.wait_for(lock, 60s, [&] { return reading->count == 2; }))
        << "read again once the watches are placed";
}
