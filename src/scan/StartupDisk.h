#pragma once

#include "platform/Volumes.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brimvale {

/// What a scan of the whole startup disk needs to know: "/" plus every local disk file system mounted below
/// it. The disk analysis model passes `excludedPathPrefixes` as the scan's exclusions and puts the summed
/// capacity figures into the result, so the capacity note and the disk-used figure describe what was
/// scanned.
struct StartupDisk
{
    /// "/proc", "/sys", "/dev", "/run", then, in mountinfo's order, the mount point of every virtual,
    /// network, FUSE, squashfs or removable file system that is not already inside one of them.
    std::vector<std::string> excludedPathPrefixes;
    /// Capacity, available and used bytes (see VolumeCapacity) summed over the distinct local file systems
    /// the scan covers ("/" and the disks mounted below it outside the excluded prefixes); absent when none
    /// could be measured.
    std::optional<std::int64_t> volumeCapacity;
    std::optional<std::int64_t> volumeAvailable;
    std::optional<std::int64_t> volumeUsed;
};

/// The startup disk of this machine, from /proc/self/mountinfo, sysfs and statvfs. Any thread; blocks only
/// for those reads.
StartupDisk startupDisk();

/// Whether the block device behind `mount` is media a user plugs in and out (sysfs "removable", or on USB).
/// Any thread.
bool isRemovableMedia(const MountEntry& mount);

/// Whether a scan of the startup disk leaves out the file system of `mount` (wherever it is mounted): a
/// virtual, network, FUSE or squashfs file system, an optical disc, or what `isRemovable` calls removable.
bool isLeftOutOfStartupDisk(const MountEntry& mount,
                            const std::function<bool(const MountEntry&)>& isRemovable);

/// The same from given mounts: `isRemovable` tells whether a mount's device is removable media and
/// `capacityOf` measures a mount point. For tests and for callers that already hold the mount table.
StartupDisk
startupDiskFrom(const std::vector<MountEntry>& mounts,
                const std::function<bool(const MountEntry&)>& isRemovable,
                const std::function<std::optional<VolumeCapacity>(const std::filesystem::path&)>& capacityOf);

} // namespace brimvale
