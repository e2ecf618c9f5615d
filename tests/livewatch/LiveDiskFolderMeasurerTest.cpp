/*
 * Checks LiveDiskFolderMeasurer::measure against real folders. It must give du's byte count for a
 * plain tree, and give no value for a missing folder, a relative path, a tree with an unreadable
 * subfolder, a cancelled run, or a link or file in the folder's place. The second argument is a
 * stop token, and `{}` is one that is never stopped.
 */
#include "livewatch/LiveDiskFolderMeasurer.h"

#include "Unprivileged.h"
#include "support/DiskUsageTool.h"
#include "support/TempHome.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bv = brimvale;
namespace fs = std::filesystem;
namespace test = brimvale::test;

namespace {

// Fills a file with `count` copies of 'x'. Callers pass paths whose parent folders do not exist
// yet, such as `folder / "sub/b.bin"`.
void writeBytes(const fs::path& path, std::size_t count)
{
    test::writeFile(path, std::string(count, 'x'));
}

} // namespace

TEST(LiveDiskFolderMeasurer, MeasuresARealFolderAsDuDoes)
{
    test::TempHome home;
    const fs::path folder = home.scratch() / "project";
    writeBytes(folder / "a.bin", 300'000);
    writeBytes(folder / "sub/b.bin", 70'000);
    // The new link shares a.bin's data, so du counts those 300,000 bytes once, not twice, and so
    // must the measurer.
    fs::create_hard_link(folder / "a.bin", folder / "sub/a-again.bin");

    bv::LiveDiskFolderMeasurer measurer;
    const auto size = measurer.measure(folder, {});
    ASSERT_TRUE(size);
    // The expected value comes from du itself rather than from a hand sum, because block rounding
    // and the folders' own blocks depend on the file system.
    EXPECT_EQ(size, test::duBytes(folder)) << "in bytes, the folders' own blocks in, a hard link once";

    // A folder that does not exist gives no value, not zero.
    EXPECT_FALSE(measurer.measure(home.scratch() / "missing", {}));
}

TEST(LiveDiskFolderMeasurer, APathThatLooksLikeAnOptionIsNeverOne)
{
    test::TempHome home;
    const fs::path folder = home.scratch() / "-rf";
    writeBytes(folder / "a.bin", 10'000);
    bv::LiveDiskFolderMeasurer measurer;
    // Given absolute, the name `-rf` never stands first in the path, so it cannot be read as an
    // option.
    EXPECT_TRUE(measurer.measure(folder, {})) << "an absolute path whose name starts with -";

    // A relative path would be measured against the working folder, not the folder meant.
    const fs::path previous = fs::current_path();
    // Run from scratch, a relative `-rf` names the real folder just made, yet it must still be
    // refused.
    fs::current_path(home.scratch());
    EXPECT_FALSE(measurer.measure("-rf", {}));
    EXPECT_FALSE(measurer.measure("--help", {}));
    // The working folder is restored, because EXPECT_FALSE does not stop the test and later code
    // must not run from scratch.
    fs::current_path(previous);
}

TEST(LiveDiskFolderMeasurer, AFolderWithAnUnreadableSubfolderHasNoSize)
{
    // A tree the unprivileged user may read, except for one subfolder.
    test::TempHome home;
    const fs::path shared = home.root() / "shared";
    writeBytes(shared / "readable/a.bin", 5000);
    writeBytes(shared / "locked/inner/b.bin", 5000);
    // Each folder down to the two subfolders is opened to other users, so only `locked/inner`
    // blocks the unprivileged reader.
    for (const fs::path& path : {home.root(), shared, shared / "readable", shared / "locked"})
        ::chmod(path.c_str(), 0755);
    ::chmod((shared / "locked/inner").c_str(), 0);

    // The checks run as another user and come back as text, which is then compared once outside,
    // against an empty string.
    const std::string failures = test::asUnprivilegedUser([&] {
        std::string found;
        bv::LiveDiskFolderMeasurer measurer;
        if (!measurer.measure(shared / "readable", {}))
            found += "the readable folder was not measured\n";
        if (measurer.measure(shared / "locked", {}))
            found += "the folder with an unreadable subfolder was measured\n";
        return found;
    });
    ::chmod((shared / "locked/inner").c_str(), 0755);
    EXPECT_EQ(failures, "");
}

TEST(LiveDiskFolderMeasurer, CancellingGivesNoValue)
{
    test::TempHome home;
    writeBytes(home.scratch() / "folder/a.bin", 10'000);
    bv::LiveDiskFolderMeasurer measurer;
    std::stop_source stop;
    // The stop is requested before the call, so the measurer meets a stopped token at once.
    stop.request_stop();
    EXPECT_FALSE(measurer.measure(home.scratch() / "folder", stop.get_token()));
    // The same folder with a fresh token is measured, so the empty result above came from the stop
    // alone.
    EXPECT_TRUE(measurer.measure(home.scratch() / "folder", {}));
}

TEST(LiveDiskFolderMeasurer, OnlyTheFolderItselfIsMeasured)
{
    // A link in the folder's place, or a file: neither is the folder, so neither gives a size.
    test::TempHome home;
    const fs::path target = home.scratch() / "target";
    writeBytes(target / "a.bin", 300'000);
    fs::create_directory_symlink(target, home.scratch() / "link");
    writeBytes(home.scratch() / "file.bin", 300'000);
    bv::LiveDiskFolderMeasurer measurer;
    EXPECT_TRUE(measurer.measure(target, {}));
    EXPECT_FALSE(measurer.measure(home.scratch() / "link", {}));
    EXPECT_FALSE(measurer.measure(home.scratch() / "file.bin", {}));
}
