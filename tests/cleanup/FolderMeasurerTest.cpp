/*
 * Tests folder measurement through SystemCleaner::directorySize and FolderMeasurer, comparing
 * results with the independent allocatedBytes and with du. They cover saturating sums, hard links
 * counted once, links never followed, a stop token ending a walk, parallel helpers matching one
 * thread, staying on one file system in a private mount namespace both with openat2 and component
 * by component, and skipping unreadable folders as an unprivileged user. Tests needing a mount
 * namespace or privilege drop skip when those are unavailable.
 */
#include "cleanup/FolderMeasurer.h"

#include "../deletion/MountNamespace.h"
#include "CleanupFixture.h"
#include "cleanup/SystemCleaner.h"
#include "support/DiskUsageTool.h"

#include <gtest/gtest.h>
#include <limits>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::CleanupEntryStat;
using brimvale::DirectoryHandle;
using brimvale::SystemCleaner;
using Measurer = brimvale::FolderMeasurer;

namespace {

// The largest int64, the value every saturating sum clamps to.
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

} // namespace

class FolderMeasurer : public test::TempHomeTest
{
protected:
    fs::path root() const { return tempHome.home() / "measured"; }
};

TEST_F(FolderMeasurer, SumsSaturateAtTheLargestValue)
{
    // Usable in a static_assert, so saturatingAdd is constexpr.
    static_assert(brimvale::saturatingAdd(2, 3) == 5);
    // Going past the maximum clamps instead of wrapping to a negative value.
    EXPECT_EQ(brimvale::saturatingAdd(largest - 1, 1), largest);
    EXPECT_EQ(brimvale::saturatingAdd(largest - 1, 2), largest);
    EXPECT_EQ(brimvale::saturatingAdd(largest, largest), largest);
    EXPECT_EQ(brimvale::saturatingAdd(0, largest), largest);
}

TEST_F(FolderMeasurer, CountsHiddenEntriesAndHardLinksOnceAndNeverFollowsLinks)
{
    test::writeSizedFile(root() / "visible", 10'000);
    test::writeSizedFile(root() / ".hidden/inside", 20'000);
    test::writeSizedFile(root() / "deep/a/b/c/d", 30'000);
    // Shares an inode with "visible", so it is counted once: the lower bound of 60,000 is the
    // three distinct files.
    fs::create_hard_link(root() / "visible", root() / "deep/visible-again");
    const auto outside = test::writeSizedFile(tempHome.scratch() / "big", 400'000);
    fs::create_symlink(outside, root() / "link-to-big");
    // Points at scratch, which holds the 400,000-byte file, so following it would break the upper
    // bound.
    fs::create_directory_symlink(tempHome.scratch(), root() / "link-to-folder");

    const auto size = SystemCleaner::directorySize(root());
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, test::allocatedBytes(root()));
    EXPECT_EQ(*size, test::duBytes(root()));
    EXPECT_GE(*size, 60'000);
    EXPECT_LT(*size, 400'000) << "a link's target is never counted";

    // A file or link on its own measures itself; a link to nothing, or nothing, does not measure.
    EXPECT_EQ(SystemCleaner::directorySize(root() / "visible"), test::allocatedBytes(root() / "visible"));
    // A link measured alone gives the link's own blocks, not its target's.
    EXPECT_EQ(SystemCleaner::directorySize(root() / "link-to-big"),
              test::allocatedBytes(root() / "link-to-big"));
    fs::create_symlink(root() / "gone", root() / "dangling");
    EXPECT_FALSE(SystemCleaner::directorySize(root() / "dangling"));
    EXPECT_FALSE(SystemCleaner::directorySize(root() / "missing"));
    fs::create_directory(root() / "empty");
    EXPECT_EQ(SystemCleaner::directorySize(root() / "empty"), test::allocatedBytes(root() / "empty"))
        << "a folder's own blocks, as du counts them";
}

TEST_F(FolderMeasurer, AStoppedWalkMeasuresNothing)
{
    test::writeSizedFile(root() / "a/f", 10'000);
    std::stop_source stop;
    stop.request_stop();
    // The stop is requested before the call, so a folder yields nothing while a single file is
    // still measured.
    EXPECT_FALSE(SystemCleaner::directorySize(root(), stop.get_token()));
    EXPECT_TRUE(SystemCleaner::directorySize(root() / "a/f", stop.get_token())) << "a file needs no walk";
}

TEST_F(FolderMeasurer, HelpersMeasureWhatOneThreadMeasures)
{
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 30; ++j)
            test::writeSizedFile(root() / ("top" + std::to_string(i)) / ("sub" + std::to_string(j % 5)) /
                                     ("f" + std::to_string(j)),
                                 1000 * static_cast<std::size_t>(i * 30 + j));
    }
    std::error_code error;
    // A shared handle on the measured folder is passed to every add call.
    const auto parent = std::make_shared<const DirectoryHandle>(DirectoryHandle::open(root(), error));
    ASSERT_FALSE(error);
    CleanupEntryStat folder;
    // An empty name stats the handle's own folder; an empty error means success, and its device is
    // passed with each entry.
    ASSERT_FALSE(brimvale::statCleanupEntry(parent->fd(), "", folder));

    Measurer measurer{std::stop_token()};
    std::vector<std::size_t> indices;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "top" + std::to_string(i);
        CleanupEntryStat entry;
        ASSERT_FALSE(brimvale::statCleanupEntry(parent->fd(), name.c_str(), entry));
        // add returns the index used afterwards to read that entry's measurement.
        indices.push_back(measurer.add(parent, folder.device, name, entry, true));
    }
    // Four helper threads share the twelve folders; each result must equal the single-threaded
    // count.
    measurer.start(4);
    for (int i = 0; i < 12; ++i) {
        const auto found = measurer.measurement(indices[static_cast<std::size_t>(i)]);
        const auto path = root() / ("top" + std::to_string(i));
        EXPECT_EQ(found.size, test::allocatedBytes(path)) << path;
        EXPECT_TRUE(found.newestModified);
    }
}

TEST_F(FolderMeasurer, NeverEntersAnotherFileSystemOrABindMount)
{
    test::writeSizedFile(root() / "own", 10'000);
    fs::create_directories(root() / "tmpfs");
    fs::create_directories(root() / "bound");
    fs::create_directories(tempHome.home() / "mountedItem");
    test::writeSizedFile(tempHome.scratch() / "shown/big", 300'000);
    // A mount point is another file system's root: none of it counts, its own blocks neither.
    const auto expected = test::allocatedBytes(root()) - test::allocatedBytes(root() / "tmpfs") -
                          test::allocatedBytes(root() / "bound");
    // Both lookup paths run, and each must give the same answer.
    for (const bool withOpenat2 : {true, false}) {
        const auto outcome =
            test::inPrivateMountNamespace({root() / "tmpfs", tempHome.home() / "mountedItem"}, [&] {
                std::string failures;
                brimvale::setOpenat2Enabled(withOpenat2);
                // Written after entering the namespace, so it is not in `expected`; counting it
                // would break the equality.
                test::writeSizedFile(root() / "tmpfs/on-tmpfs", 200'000);
                if (::mount((tempHome.scratch() / "shown").c_str(), (root() / "bound").c_str(), nullptr,
                            MS_BIND, nullptr) != 0)
                    return std::string("bind mount failed");
                test::expectIn(failures, SystemCleaner::directorySize(root()) == expected,
                               "only the folder's own file system is counted");
                test::writeSizedFile(tempHome.home() / "mountedItem/x", 10'000);
                // Measuring a path that is itself a mount root gives no value.
                test::expectIn(failures, !SystemCleaner::directorySize(tempHome.home() / "mountedItem"),
                               "a mount root is not measured");
                return failures;
            });
        if (outcome.skipped)
            GTEST_SKIP() << "no private mount namespace here";
        EXPECT_EQ(outcome.failures, "") << (withOpenat2 ? "openat2" : "component by component");
    }
}

TEST_F(FolderMeasurer, LeavesOutWhatItCannotRead)
{
    test::writeSizedFile(root() / "readable", 10'000);
    test::writeSizedFile(root() / "closed/secret", 50'000);
    // The closed folder's own blocks count, as du counts them; what is inside it cannot be read.
    const auto readable = test::allocatedBytes(root()) - test::allocatedBytes(root() / "closed/secret");
    test::openUp(tempHome.root(), root());
    fs::permissions(tempHome.root(), fs::perms::others_exec, fs::perm_options::add);
    ::chown(root().c_str(), 65534, 65534);
    ::chown((root() / "readable").c_str(), 65534, 65534);
    fs::permissions(root() / "closed", fs::perms::owner_all); // root's, closed to everyone else
    // The comparison runs in the forked child, and its result becomes the exit status.
    const int status = test::runAsNobody([&] { return SystemCleaner::directorySize(root()) == readable; });
    if (status == 77)
        GTEST_SKIP() << "cannot drop to an unprivileged user here";
    EXPECT_EQ(status, 0) << "the unreadable folder is left out and the walk goes on";
}
