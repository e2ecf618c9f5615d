#include "LiveDiskWatchViewModelFixture.h"
#include "livewatch/LiveDiskEventStream.h"
#include "platform/InotifyWatchBudget.h"
#include "support/ForkedChild.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/// Set in the copy of this program that runs the body in a mount namespace of its own.
constexpr const char* inNamespaceVariable = "BRIMVALE_TEST_IN_MOUNT_NAMESPACE";
constexpr int skipStatus = 77;

/// Runs the test named `name` of this program again, in a forked child with a private mount namespace:
/// the model's threads rule out making one in this process, and a freshly started program has a thread
/// pool and an event loop of its own. Its output and how it ended.
test::ChildReport runInMountNamespace(const std::string& name)
{
    return test::runForkedChild([&](int output) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            test::writeAll(output, std::string("cannot make a mount namespace: ") + std::strerror(errno));
            ::_exit(skipStatus);
        }
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        ::setenv(inNamespaceVariable, "1", 1);
        const std::string filter = "--gtest_filter=" + name;
        char* const arguments[] = {const_cast<char*>("livewatch_ui_tests"), const_cast<char*>(filter.c_str()),
                                   nullptr};
        ::execv("/proc/self/exe", arguments);
        ::_exit(127);
    });
}

void writeMiB(const fs::path& file, int mebibytes)
{
    test::writeFile(file, std::string(static_cast<std::size_t>(mebibytes) * MiB, 'v'));
}

bool mountVolume(const fs::path& point)
{
    return ::mount("brimvale-test", point.c_str(), "tmpfs", 0, "mode=0755") == 0;
}

} // namespace

// A watched folder that is a volume's mount point, with the real event stream and du: unmounted, it is
// marked at once, keeps its size and records no change, whether measured by Refresh or the periodic check;
// mounted again, it is measured without a change for what it held all along, and watched anew, so that a
// file written on it afterwards is a live change again.
TEST_F(LiveDiskWatchViewModel, AWatchedVolumeUnmountedAndRemountedRecordsNoChange)
{
    const std::string name = "LiveDiskWatchViewModel.AWatchedVolumeUnmountedAndRemountedRecordsNoChange";
    if (!std::getenv(inNamespaceVariable)) {
        const auto child = runInMountNamespace(name);
        ASSERT_TRUE(child.forked);
        if (WIFEXITED(child.status) && WEXITSTATUS(child.status) == skipStatus)
            GTEST_SKIP() << child.output;
        if (child.output.find("[  SKIPPED ]") != std::string::npos)
            GTEST_SKIP() << child.output;
        EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
        return;
    }

    const fs::path volume = fs::canonical(tempHome.scratch()) / "volume";
    fs::create_directories(volume);
    if (!mountVolume(volume))
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    writeMiB(volume / "held.bin", 4);

    auto stream = std::make_unique<bv::LiveDiskEventStream>(std::make_shared<bv::InotifyWatchBudget>());
    const bv::LiveDiskEventStream& events = *stream;
    model = std::make_unique<bv::LiveDiskWatchViewModel>(
        defaults, true, bv::LiveDiskWatchViewModel::Measure{}, std::chrono::duration<double>(60), nullptr,
        bv::LiveDiskWatchViewModel::Environment{std::move(stream), clock});
    auto& watch = *model;
    watch.addFolders({volume});
    settle();
    const std::int64_t mounted = watched(volume).currentSize;
    const QUuid id = watched(volume).id;
    EXPECT_GE(mounted, 4 * MiB);
    EXPECT_EQ(watched(volume).mountPoint, volume);

    ASSERT_EQ(::umount(volume.c_str()), 0) << std::strerror(errno);
    EXPECT_TRUE(test::waitUntil([&] {
        return watch.folderProblems().value(id, bv::LiveDiskFolderProblem::unmeasurable) ==
               bv::LiveDiskFolderProblem::volumeNotMounted;
    })) << "told by the mount table, before any measurement";
    watch.refreshAll(true);
    settle();
    clock->advance(60s);
    settle();
    EXPECT_EQ(watch.folderProblems().value(id), bv::LiveDiskFolderProblem::volumeNotMounted);
    EXPECT_EQ(watched(volume).currentSize, mounted) << "the size it had stays";
    EXPECT_TRUE(watch.events().empty()) << "nothing was reclaimed";
    EXPECT_FALSE(watch.error()) << "a disk taken away is no failure";

    ASSERT_TRUE(mountVolume(volume)) << std::strerror(errno);
    writeMiB(volume / "held.bin", 4);
    ASSERT_TRUE(test::waitUntil([&] { return watch.pendingFolderIDs().contains(id); }));
    clock->advance(bv::LiveDiskWatchViewModel::debounceDelay);
    settle();
    EXPECT_FALSE(watch.folderProblems().contains(id));
    EXPECT_EQ(watched(volume).currentSize, mounted);
    EXPECT_TRUE(watch.events().empty()) << "what was there all along did not grow";

    // Watched anew: a file written on the volume is a live change again.
    ASSERT_TRUE(events.stream().waitUntilWatching(10s));
    // The volume may be watched again while held.bin was still being written: on a busy machine its last
    // events can arrive now. Let them land and be measured first, so the new file's batch names it alone.
    test::waitUntil([] { return false; }, 500);
    if (watch.pendingFolderIDs().contains(id)) {
        clock->advance(bv::LiveDiskWatchViewModel::debounceDelay);
        settle();
    }
    EXPECT_TRUE(watch.events().empty()) << "rewriting what was there is no growth";
    writeMiB(volume / "new.bin", 3);
    ASSERT_TRUE(test::waitUntil([&] { return watch.pendingFolderIDs().contains(id); }));
    clock->advance(bv::LiveDiskWatchViewModel::debounceDelay);
    settle();
    ASSERT_EQ(watch.events().size(), 1u);
    EXPECT_GE(watch.events()[0].change(), 3 * MiB);
    EXPECT_EQ(watch.events()[0].measuredBy, bv::LiveDiskGrowthEvent::MeasuredBy::liveChange);
    EXPECT_EQ(watch.events()[0].changedPath, QString::fromStdString((volume / "new.bin").native()));
    model.reset();
    ::umount(volume.c_str());
}
