/*
 * Tests measureDirectory and measurePlace on real files in a scratch folder. The total size must
 * equal the fixture's diskUsage figure, hard links count once in size, and symbolic links are not
 * followed; counts stop at an entry limit while size does not. Separate content and cleanable
 * figures leave out the measured place's own blocks, its top-level links, a mount's trash folder
 * and other mounted file systems. Pipes reached through links must never be opened, which inotify
 * watches, and an unreadable subfolder is checked by running as an unprivileged user.
 */
#include "ai/monitor/DirectoryMeasurer.h"

#include "../../deletion/MountNamespace.h"
#include "MonitorFixtures.h"
#include "support/RunAsNobody.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::measureDirectory;

class DirectoryMeasurer : public test::TempHomeTest
{
protected:
    fs::path scratch() const { return tempHome.scratch(); }
};

TEST_F(DirectoryMeasurer, SizeIsWhatDiskUsageReportsWithHardLinksOnceAndLinksNotFollowed)
{
    const auto folder = scratch() / "place";
    test::writeSized(folder / "a.bin", 10'000);
    test::writeSized(folder / ".hidden/b.bin", 5'000);
    test::writeSized(scratch() / "outside/big.bin", 400'000);
    fs::create_hard_link(folder / "a.bin", folder / "again.bin");
    fs::create_symlink(scratch() / "outside/big.bin", folder / "link.bin");
    fs::create_directory_symlink(scratch() / "outside", folder / "linked-folder");

    // Size equals du's figure, so again.bin adds no blocks and nothing behind the links is
    // counted.
    const auto metrics = measureDirectory(folder);
    EXPECT_EQ(metrics.size, test::diskUsage(folder));
    // a.bin and its second name, and the hidden file; not the links.
    EXPECT_EQ(metrics.fileCount, 3);
    EXPECT_TRUE(metrics.isReadable);
    EXPECT_FALSE(metrics.wasTruncated);
    ASSERT_TRUE(metrics.lastModified);

    // A file is measured as one file.
    const auto file = measureDirectory(folder / "a.bin");
    // A plain file is measured as itself: a count of 1 and its own blocks.
    EXPECT_EQ(file.fileCount, 1);
    EXPECT_EQ(file.size, test::diskUsage(folder / "a.bin"));
    EXPECT_TRUE(file.isReadable);

    const auto missing = measureDirectory(scratch() / "missing");
    // A missing path gives zero figures, no date, and false for both flags.
    EXPECT_EQ(missing, (brimvale::DirectoryMetrics{0, 0, std::nullopt, false, false}));

    const auto empty = scratch() / "empty";
    fs::create_directories(empty);
    const auto nothing = measureDirectory(empty);
    EXPECT_EQ(nothing.fileCount, 0);
    EXPECT_FALSE(nothing.lastModified);
    // An empty folder's size is its own blocks, while it has no content and no date.
    EXPECT_EQ(nothing.size, test::diskUsage(empty));
    EXPECT_EQ(nothing.contentSize, 0);
}

TEST_F(DirectoryMeasurer, ContentIsWhatEmptyingWouldMoveWithoutTheFoldersOwnBlocks)
{
    const auto blocks = [](const fs::path& path) {
        struct stat info
        {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        // st_blocks counts 512-byte units; lstat gives the space of the path itself without
        // following a link.
        return static_cast<std::int64_t>(info.st_blocks) * 512;
    };
    const auto folder = scratch() / "cache";
    test::writeSized(folder / "a.bin", 10'000);
    test::writeSized(folder / "sub/b.bin", 5'000);
    fs::create_hard_link(folder / "a.bin", folder / "sub/again.bin");
    const std::string longTarget(200, 'x'); // a link that needs a block of its own
    fs::create_symlink(longTarget, folder / "sub/long-link");
    fs::create_symlink(longTarget, folder / "top-link"); // refused by the deletion service: stays
    fs::create_directories(folder / "empty/deeper");
    const auto metrics = measureDirectory(folder);
    EXPECT_EQ(metrics.size, test::diskUsage(folder)); // the inventory's figure is "du -sB1"
    // Content is the two files, with the hard-linked pair once because again.bin shares a.bin's
    // blocks, plus the long link inside sub; top-link and the folders add nothing.
    EXPECT_EQ(metrics.contentSize,
              blocks(folder / "a.bin") + blocks(folder / "sub/b.bin") + blocks(folder / "sub/long-link"));
    // On disk, as the size is measured: the folders inside count, the place's own blocks do not.
    const auto moved = blocks(folder / "a.bin") + blocks(folder / "sub") + blocks(folder / "sub/b.bin") +
                       blocks(folder / "sub/long-link") + blocks(folder / "empty") +
                       blocks(folder / "empty/deeper");
    // Cleanable adds the blocks of the folders inside but not those of the place itself or of
    // top-link, which keeps it below size.
    EXPECT_EQ(metrics.cleanableSize, moved);
    EXPECT_EQ(metrics.cleanableFileCount, 3);
    EXPECT_LT(metrics.cleanableSize, metrics.size);
    EXPECT_TRUE(metrics.holdsSomething());

    // Only folders inside: nothing to clean, whatever their blocks.
    fs::create_directories(scratch() / "hollow/a/b");
    fs::create_directories(scratch() / "hollow/c");
    fs::create_symlink(longTarget, scratch() / "hollow/link");
    // Only folders and a top-level link: no content and no files, so holdsSomething is false
    // although the folders take disk space.
    const auto hollow = measureDirectory(scratch() / "hollow");
    EXPECT_EQ(hollow.contentSize, 0);
    EXPECT_EQ(hollow.fileCount, 0);
    EXPECT_GT(hollow.size, 0);
    EXPECT_FALSE(hollow.holdsSomething());
    const auto file = measureDirectory(folder / "a.bin");
    // For a plain file, content and cleanable both equal its blocks.
    EXPECT_EQ(file.contentSize, blocks(folder / "a.bin"));
    EXPECT_EQ(file.cleanableSize, blocks(folder / "a.bin"));
    EXPECT_EQ(file.cleanableFileCount, 1);
}

TEST_F(DirectoryMeasurer, AMountsOwnTrashAndAnotherFileSystemInsideAreNoContent)
{
    const auto place = scratch() / "cache";
    // Makes place and place/mounted separate mounts in a private namespace; failures come back as
    // text, and the test is skipped when the namespace cannot be made.
    const auto outcome = test::inPrivateMountNamespace({place, place / "mounted"}, [&] {
        std::string failures;
        // A trash folder named after this user's uid at the mount's root.
        const auto trash = place / (".Trash-" + std::to_string(::getuid()));
        test::writeSized(trash / "files/old.bin", 8'000);
        test::writeFile(trash / "info/old.bin.trashinfo", "[Trash Info]\n");
        test::writeSized(place / "mounted/other.bin", 8'000);
        test::writeSized(place / ".Trash-x/kept.bin", 4'000); // no trash's name: content
        const auto metrics = measureDirectory(place);
        // Four files are counted: the trashed file, its trashinfo, the one on the inner mount and
        // kept.bin; only kept.bin is content.
        test::expectIn(failures, metrics.fileCount == 4, "every file is counted");
        test::expectIn(failures, metrics.cleanableFileCount == 1, "only the file emptying moves is content");
        test::expectIn(failures, metrics.holdsSomething(), "it holds something");
        fs::remove_all(place / ".Trash-x");
        const auto emptied = measureDirectory(place);
        // Once kept.bin is gone, only the trash and the inner mount remain, and neither counts as
        // something held or cleanable.
        test::expectIn(failures, !emptied.holdsSomething() && emptied.cleanableSize == 0,
                       "an emptied mount holds nothing, its trash and mounts aside");
        test::expectIn(failures, emptied.size > 0, "its size on disk still counts them");
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(DirectoryMeasurer, APlaceLinkedToAPipeOrDeviceIsNeverOpened)
{
    // A pipe stands for a device: opening it for reading shows as an open event on it.
    const auto pipe = scratch() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_symlink(pipe, scratch() / "place");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, pipe.c_str(), IN_OPEN), 0);

    // A link to the pipe given as the place, and the pipe itself given to measurePlace, both give
    // default metrics.
    const auto metrics = measureDirectory(scratch() / "place");
    EXPECT_EQ(metrics, brimvale::DirectoryMetrics{});
    EXPECT_EQ(brimvale::measurePlace(pipe, {"x"}).metrics, brimvale::DirectoryMetrics{});
    // The same in a walk that meets it inside a folder.
    fs::create_directories(scratch() / "folder");
    fs::create_symlink(pipe, scratch() / "folder/link");
    // Inside a walk, the link to the pipe is not counted as a file.
    EXPECT_EQ(measureDirectory(scratch() / "folder").fileCount, 0);

    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the pipe was opened";
    // EAGAIN shows the read failed only because no event was queued.
    EXPECT_EQ(errno, EAGAIN);
    // Opened once for real, the check sees it: the test would catch an open.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    // Opening the pipe non-blocking for reading succeeds without a writer and must queue an open
    // event, which proves the watch works.
    ASSERT_GE(reader, 0);
    ::close(reader);
    EXPECT_GT(::read(watch, events, sizeof events), 0);
    ::close(watch);
}

TEST_F(DirectoryMeasurer, CountsAndDatesStopAtTwentyThousandEntriesWhileTheSizeCoversAll)
{
    const auto folder = scratch() / "many";
    fs::create_directories(folder);
    for (int i = 0; i < 20'000; ++i)
        ::close(::creat((folder / std::to_string(i)).c_str(), 0600));
    auto metrics = measureDirectory(folder);
    EXPECT_EQ(metrics.fileCount, 20'000);
    EXPECT_FALSE(metrics.wasTruncated);

    // One more entry sets wasTruncated while the count stays at 20,000, yet the size still equals
    // du for the whole folder, including this 100,000-byte file.
    test::writeSized(folder / "one-more", 100'000);
    metrics = measureDirectory(folder);
    EXPECT_TRUE(metrics.wasTruncated);
    EXPECT_EQ(metrics.fileCount, 20'000);
    EXPECT_EQ(metrics.size, test::diskUsage(folder));
}

TEST_F(DirectoryMeasurer, AnUnreadableFolderInsideGivesTheSumOfTheFilesCounted)
{
    const auto folder = scratch() / "partly";
    test::writeSized(folder / "readable.bin", 20'000);
    test::writeSized(folder / "closed/secret.bin", 50'000);
    struct stat info
    {};
    ASSERT_EQ(::stat((folder / "readable.bin").c_str(), &info), 0);
    // Blocks of the readable file alone, which is the expected size.
    const auto fileBytes = static_cast<std::int64_t>(info.st_blocks) * 512;

    // Runs as an unprivileged user so that the cleared mode actually keeps the closed folder from
    // being read.
    test::runAsNobody({tempHome.root()}, [&] {
        fs::permissions(folder / "closed", fs::perms::none);
        const auto metrics = measureDirectory(folder);
        // Where the disk-usage tool would fail, the files counted; the folder's own listing was read.
        EXPECT_EQ(metrics.size, fileBytes);
        EXPECT_EQ(metrics.fileCount, 1);
        EXPECT_TRUE(metrics.isReadable);
        EXPECT_FALSE(metrics.wasTruncated);
    });
}
