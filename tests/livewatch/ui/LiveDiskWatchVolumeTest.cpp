#include "LiveDiskWatchViewModelFixture.h"
#include "livewatch/LiveDiskEventStream.h"
#include "platform/FileStat.h"
#include "platform/InotifyWatchBudget.h"
#include "support/MountNamespaceCopy.h"

#include <algorithm>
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

namespace {

/// Makes every question about a path at or below `folder` answer "Transport endpoint is not connected", as a
/// FUSE volume whose daemon is gone does, for as long as it lives.
class VolumeNotConnected
{
public:
    explicit VolumeNotConnected(const fs::path& folder)
    {
        bv::setStatPathFaultForTesting([folder](const fs::path& path) {
            const bool inside =
                std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
            return inside ? ENOTCONN : 0;
        });
    }
    ~VolumeNotConnected() { bv::setStatPathFaultForTesting({}); }
    VolumeNotConnected(const VolumeNotConnected&) = delete;
    VolumeNotConnected& operator=(const VolumeNotConnected&) = delete;
};

} // namespace

// A volume that does not answer is no folder that moved: marked so, without an alert, keeping its size and
// recording nothing, whether found before its measure or by it; once it answers again it is measured with
// nothing recorded for what it held all along.
TEST_F(LiveDiskWatchViewModel, AVolumeThatDoesNotAnswerIsUnavailableNotMoved)
{
    auto& watch = make();
    const fs::path a = folder("a", 40 * MiB);
    watch.addFolders({a});
    settle();
    const QUuid id = watched(a).id;
    const auto notConnected = [&](std::int64_t size) {
        EXPECT_EQ(watch.folderProblems().value(id), bv::LiveDiskFolderProblem::volumeNotConnected);
        EXPECT_EQ(watched(a).currentSize, size) << "the size it had stays";
        EXPECT_TRUE(watch.events().empty()) << "nothing was reclaimed";
        EXPECT_FALSE(watch.error()) << "no alert";
        EXPECT_TRUE(source->awaited.empty()) << "nothing moved to wait for";
    };

    {
        SCOPED_TRACE("found before the measure");
        VolumeNotConnected gone(a);
        watch.refreshAll(true);
        settle();
        EXPECT_EQ(measurer.calls().size(), 1u) << "not measured";
        notConnected(40 * MiB);
    }
    measurer.setSize(a, 41 * MiB);
    watch.refreshAll(true);
    settle();
    EXPECT_FALSE(watch.folderProblems().contains(id));
    EXPECT_EQ(watched(a).currentSize, 41 * MiB);
    EXPECT_TRUE(watch.events().empty()) << "back: where it starts from, not a change";

    // Gone during the measure, which fails or finds a walk cut short.
    for (const std::optional<std::int64_t> found : {std::optional<std::int64_t>(), std::optional(2 * MiB)}) {
        SCOPED_TRACE(found ? "a walk cut short" : "a failed measure");
        measurer.hold();
        watch.refreshAll(true);
        waitForHeldMeasurement();
        {
            VolumeNotConnected gone(a);
            measurer.setSize(a, found);
            measurer.release();
            settle();
            notConnected(41 * MiB);
        }
        measurer.setSize(a, 41 * MiB);
        watch.refreshAll(true);
        settle();
        EXPECT_FALSE(watch.folderProblems().contains(id));
    }
}

// A volume unmounted while its folder is measured: the measure found the empty folder it was mounted on,
// and the mount table asked again once it is done tells so before anything is recorded.
TEST_F(LiveDiskWatchViewModel, AVolumeUnmountedDuringAMeasureRecordsNothing)
{
    if (test::rerunInPrivateMountNamespace())
        return;
    const fs::path volume = fs::canonical(tempHome.scratch()) / "volume";
    if (!test::mountTmpfs(volume))
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    measurer.setSize(volume, 900 * MiB);
    auto& watch = make();
    watch.addFolders({volume});
    settle();
    const QUuid id = watched(volume).id;
    ASSERT_EQ(watched(volume).mountPoint, volume);

    measurer.hold();
    watch.refreshAll(true);
    waitForHeldMeasurement();
    ASSERT_EQ(::umount(volume.c_str()), 0) << std::strerror(errno);
    measurer.setSize(volume, 0);
    measurer.release();
    settle();
    EXPECT_EQ(watch.folderProblems().value(id), bv::LiveDiskFolderProblem::volumeNotMounted);
    EXPECT_EQ(watched(volume).currentSize, 900 * MiB) << "the size it had stays";
    EXPECT_TRUE(watch.events().empty()) << "nothing was reclaimed";
    EXPECT_FALSE(watch.error()) << "a disk taken away is no failure";
}
