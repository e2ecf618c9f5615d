/*
 * Tests how startupDiskFrom turns mountinfo text into the mount points a scan of the startup disk
 * excludes, and into summed total, available and used figures. The second argument is a predicate
 * on a mount entry whose mount is then excluded. The third returns a capacity for a mount point,
 * so the sums can be checked against fixed numbers. A last test reads this machine's own mounts.
 */
#include "scan/StartupDisk.h"

#include <gtest/gtest.h>
#include <map>

using namespace brimvale;

TEST(StartupDisk, ExcludesWhatIsNotLocalDiskAndSumsEachCoveredFileSystemOnce)
{
    // Each line has a mount ID, a parent ID, a major:minor device, the root within the file
    // system, the mount point and options. After the "-" separator come the type, the source and
    // the super options. An octal escape such as \040 in a mount point is a space.
    const std::string mountinfo = "22 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n"
                                  "23 22 0:21 / /proc rw - proc proc rw\n"
                                  "24 22 0:22 / /sys rw - sysfs sysfs rw\n"
                                  "25 24 0:23 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
                                  "26 22 0:6 / /dev rw - devtmpfs udev rw\n"
                                  "27 22 0:24 / /run rw - tmpfs tmpfs rw\n"
                                  "28 27 0:25 / /run/user/1000 rw - tmpfs tmpfs rw\n"
                                  "29 22 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
                                  "30 22 8:3 / /home rw - ext4 /dev/sda3 rw\n"
                                  "31 30 8:3 /x/stuff /home/x/Media rw - ext4 /dev/sda3 rw\n"
                                  "32 22 7:0 / /snap/core/123 ro - squashfs /dev/loop0 ro\n"
                                  "33 22 0:40 / /mnt/nfs rw - nfs4 server:/export rw\n"
                                  "34 30 0:41 / /home/x/remote\\040share rw - fuse.sshfs me@host: rw\n"
                                  "35 22 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n"
                                  "36 22 0:42 / /tmp rw - tmpfs tmpfs rw\n"
                                  "37 22 0:43 / /var/lib/docker/overlay2/abc/merged rw - overlay overlay rw\n"
                                  "38 22 0:50 / /data rw - btrfs /dev/sdc1 rw,subvol=/a\n"
                                  "39 22 0:51 / /data2 rw - btrfs /dev/sdc1 rw,subvol=/b\n"
                                  "40 22 0:52 / /cdrom ro - iso9660 /dev/sr0 ro\n";
    // {total, available, used}: every file system keeps some blocks for root, so used + available < total.
    const std::map<std::string, VolumeCapacity> capacities = {
        {"/", {1000, 100, 850}},      {"/boot/efi", {10, 1, 8}},
        {"/home", {5000, 500, 4000}}, {"/home/x/Media", {5000, 500, 4000}},
        {"/data", {700, 70, 600}},    {"/data2", {700, 70, 600}}};
    // Records each point measured, to show that a file system reached by two mounts is measured
    // once.
    std::vector<std::string> measured;
    const StartupDisk disk = startupDiskFrom(
        parseMountInfo(mountinfo), [](const MountEntry& mount) { return mount.source == "/dev/sdb1"; },
        [&](const std::filesystem::path& point) -> std::optional<VolumeCapacity> {
            measured.push_back(point.native());
            return capacities.at(point.native());
        });

    // Exclusions come in mountinfo order: pseudo file systems, tmpfs, squashfs, network and FUSE
    // mounts, the overlay, the optical disk, and the mount the predicate picked. Mounts nested
    // under an excluded prefix, such as /run/user/1000, are not listed again, and the escaped
    // space is decoded.
    EXPECT_EQ(disk.excludedPathPrefixes,
              (std::vector<std::string>{"/proc", "/sys", "/dev", "/run", "/snap/core/123", "/mnt/nfs",
                                        "/home/x/remote share", "/media/usb", "/tmp",
                                        "/var/lib/docker/overlay2/abc/merged", "/cdrom"}));
    // /home/x/Media has the same source as /home (/dev/sda3), and /data2 the same as /data
    // (/dev/sdc1), so neither is measured. The sums are 6710 total, 671 available and 5458 used.
    EXPECT_EQ(measured, (std::vector<std::string>{"/", "/boot/efi", "/home", "/data"}));
    EXPECT_EQ(disk.volumeCapacity, 1000 + 10 + 5000 + 700);
    EXPECT_EQ(disk.volumeAvailable, 100 + 1 + 500 + 70);
    EXPECT_EQ(disk.volumeUsed, 850 + 8 + 4000 + 600);
}

TEST(StartupDisk, UsedSpaceIsSummedFromEachFileSystemsStatvfs)
{
    // Two disks whose reserved blocks (50 and 200 of 4 KiB) must not count as used.
    const auto statvfsOf = [](unsigned long blocks, unsigned long free, unsigned long available) {
        struct statvfs info
        {};
        info.f_frsize = 4096;
        info.f_blocks = blocks;
        info.f_bfree = free;
        info.f_bavail = available;
        return volumeCapacityFrom(info);
    };
    const StartupDisk disk = startupDiskFrom(
        parseMountInfo("22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                       "30 22 8:3 / /home rw - ext4 /dev/sda3 rw\n"),
        [](const MountEntry&) { return false; },
        [&](const std::filesystem::path& point) -> std::optional<VolumeCapacity> {
            return point == "/" ? statvfsOf(1000, 400, 350) : statvfsOf(4000, 1000, 800);
        });
    EXPECT_EQ(disk.volumeCapacity, (1000 + 4000) * 4096);
    EXPECT_EQ(disk.volumeAvailable, (350 + 800) * 4096);
    EXPECT_EQ(disk.volumeUsed, (600 + 3000) * 4096);
}

TEST(StartupDisk, WithoutMeasurableFileSystemsTheFiguresAreAbsent)
{
    const StartupDisk disk = startupDiskFrom(
        parseMountInfo("22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"), [](const MountEntry&) { return false; },
        [](const std::filesystem::path&) { return std::optional<VolumeCapacity>(); });
    // With only "/" mounted, four prefixes are still excluded. ThisMachine shows them to be /proc,
    // /sys, /dev and /run.
    EXPECT_EQ(disk.excludedPathPrefixes.size(), 4u);
    // When no file system can be measured, the figures are absent rather than zero.
    EXPECT_FALSE(disk.volumeCapacity);
    EXPECT_FALSE(disk.volumeAvailable);
    EXPECT_FALSE(disk.volumeUsed);
}

TEST(StartupDisk, ThisMachine)
{
    // Reads the real mount table, so only what holds on any Linux machine is checked.
    const StartupDisk disk = startupDisk();
    ASSERT_GE(disk.excludedPathPrefixes.size(), 4u);
    EXPECT_EQ(
        std::vector<std::string>(disk.excludedPathPrefixes.begin(), disk.excludedPathPrefixes.begin() + 4),
        (std::vector<std::string>{"/proc", "/sys", "/dev", "/run"}));
    ASSERT_TRUE(disk.volumeCapacity);
    EXPECT_GE(*disk.volumeCapacity, static_cast<std::int64_t>(volumeCapacity("/")->total))
        << "\"/\" is covered";
}
