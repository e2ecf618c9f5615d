#include "platform/Volumes.h"

#include <gtest/gtest.h>

using namespace brimvale;

TEST(Volumes, ParsesMountInfoWithEscapesAndOptionalFields)
{
    const std::string text = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                             "30 22 0:5 / /proc rw,nosuid - proc proc rw\n"
                             "41 22 0:40 /sub /mnt/my\\040disk rw shared:5 master:2 - fuse.sshfs host:/x rw\n"
                             "garbage line\n";
    const auto entries = parseMountInfo(text);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].mountPoint, "/");
    EXPECT_EQ(entries[0].fileSystemType, "ext4");
    EXPECT_EQ(entries[1].fileSystemType, "proc");
    EXPECT_EQ(entries[2].mountPoint, "/mnt/my disk");
    EXPECT_EQ(entries[2].root, "/sub");
    EXPECT_EQ(entries[2].source, "host:/x");

    EXPECT_EQ(mountEntryFor("/mnt/my disk/file", entries)->fileSystemType, "fuse.sshfs");
    EXPECT_EQ(mountEntryFor("/mnt/my diskette", entries)->fileSystemType, "ext4");
    EXPECT_EQ(mountEntryFor("/proc", entries)->fileSystemType, "proc");
}

TEST(Volumes, UsedSpaceLeavesOutTheBlocksReservedForRoot)
{
    // 1,000 blocks of 4 KiB: 600 in use, 400 free of which 50 are reserved for root.
    struct statvfs info
    {};
    info.f_frsize = 4096;
    info.f_bsize = 65536; // the preferred I/O size, never the unit of the counts
    info.f_blocks = 1000;
    info.f_bfree = 400;
    info.f_bavail = 350;
    const VolumeCapacity figures = volumeCapacityFrom(info);
    EXPECT_EQ(figures.total, 1000u * 4096);
    EXPECT_EQ(figures.available, 350u * 4096);
    EXPECT_EQ(figures.used, 600u * 4096);

    // A file system that reports more free blocks than it has (seen on some network file systems) uses 0.
    info.f_bfree = 1200;
    EXPECT_EQ(volumeCapacityFrom(info).used, 0u);
}

TEST(Volumes, ReadsTheRealMountTableAndCapacity)
{
    EXPECT_FALSE(readMountInfo().empty());
    const auto capacity = volumeCapacity("/");
    ASSERT_TRUE(capacity.has_value());
    EXPECT_GT(capacity->total, 0u);
    EXPECT_LE(capacity->available, capacity->total);
    EXPECT_LE(capacity->used + capacity->available, capacity->total);
    EXPECT_FALSE(volumeCapacity("/does/not/exist").has_value());
    EXPECT_FALSE(volumeName("/").isEmpty());
}
