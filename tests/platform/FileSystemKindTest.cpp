/*
 * Checks pseudoFileSystemsWithin, which takes a walk's root as the caller spelled it, the same
 * root resolved, and a mount table, and returns the pseudo file system mount points at or below
 * the resolved root, spelled under the given root. It also checks isPseudoFileSystemType on its
 * own.
 */
#include "platform/FileSystemKind.h"

#include <gtest/gtest.h>

using brimvale::MountEntry;

TEST(FileSystemKind, AWalkLeavesOutThePseudoFileSystemsBelowItsRootSpelledAsGiven)
{
    // Builds a MountEntry from only its mount point and type, which are the fields these cases
    // need.
    const auto mount = [](const char* point, const char* type) {
        MountEntry entry;
        entry.mountPoint = point;
        entry.fileSystemType = type;
        return entry;
    };
    // Order counts here: /data/cover is mounted twice and the later ext4 entry wins, so
    // /data/cover is never excluded. /data2 is proc but lies beside /data, not below it.
    const std::vector<MountEntry> mounts = {mount("/", "ext4"),
                                            mount("/proc", "proc"),
                                            mount("/sys", "sysfs"),
                                            mount("/sys/fs/cgroup", "cgroup2"),
                                            mount("/dev", "devtmpfs"),
                                            mount("/dev/shm", "tmpfs"),
                                            mount("/data", "ext4"),
                                            mount("/data/run", "proc"),
                                            mount("/data/tmp", "tmpfs"),
                                            mount("/data/cover", "sysfs"),
                                            mount("/data/cover", "ext4"), // the later mount hides the earlier
                                            mount("/data/overlay", "overlay"),
                                            mount("/data2", "proc")};
    // Each case gives the root as given, its resolved form and the expected list. For example,
    // "/home/me/link" resolving to "/data" finds the /data/run mount and reports it as
    // "/home/me/link/run".
    const struct
    {
        const char* root;
        const char* resolved;
        std::vector<std::string> excluded;
    } cases[] = {
        {"/data", "/data", {"/data/run"}},
        {"/home/me/link", "/data", {"/home/me/link/run"}}, // a root reached through a link keeps its spelling
        {"/data/tmp", "/data/tmp", {}},
        {"/data/cover", "/data/cover", {}},
        {"/proc/self", "/proc/self", {"/proc/self"}}, // a root on one is not entered at all
        {"/data/run", "/data/run", {"/data/run"}},
        {"/dev/shm", "/dev/shm", {}}, // memory file systems hold real files
        {"/sys", "/sys", {"/sys"}},
        {"/", "/", {"/proc", "/sys", "/sys/fs/cgroup", "/dev", "/data/run", "/data2"}},
        {"/dat", "/dat", {}}, // /data is not inside /dat
    };
    for (const auto& [root, resolved, excluded] : cases)
        EXPECT_EQ(brimvale::pseudoFileSystemsWithin(root, resolved, mounts), excluded) << root;

    // devtmpfs counts as pseudo, but tmpfs and overlay do not.
    EXPECT_TRUE(brimvale::isPseudoFileSystemType("devtmpfs"));
    EXPECT_FALSE(brimvale::isPseudoFileSystemType("tmpfs"));
    EXPECT_FALSE(brimvale::isPseudoFileSystemType("overlay"));
}
