#include "LiveDiskWatchViewModelFixture.h"
#include "livewatch/LiveDiskEventStream.h"
#include "platform/InotifyWatchBudget.h"
#include "support/MountNamespaceCopy.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace {

void writeMiB(const fs::path& file, int mebibytes)
{
    test::writeFile(file, std::string(static_cast<std::size_t>(mebibytes) * MiB, 'v'));
}

} // namespace

// A watched folder that is a volume's mount point, with the real event stream and du: unmounted, it is
// marked at once, keeps its size and records no change, whether measured by Refresh or the periodic check;
// mounted again, it is measured without a change for what it held all along, and watched anew, so that a
// file written on it afterwards is a live change again.
TEST_F(LiveDiskWatchViewModel, AWatchedVolumeUnmountedAndRemountedRecordsNoChange)
{
    if (test::rerunInPrivateMountNamespace())
        return;
    const fs::path volume = fs::canonical(tempHome.scratch()) / "volume";
    if (!test::mountTmpfs(volume))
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

    ASSERT_TRUE(test::mountTmpfs(volume)) << std::strerror(errno);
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
