#pragma once

#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/statvfs.h>
#include <vector>

namespace brimvale {

/// One line of /proc/self/mountinfo.
struct MountEntry
{
    std::uint64_t device = 0; ///< the st_dev of items on this file system
    std::string root;         ///< the folder of the file system mounted here ("/" for a whole one)
    std::filesystem::path mountPoint;
    std::string options;        ///< per-mount options ("rw,nosuid,...")
    std::string fileSystemType; ///< "ext4", "proc", "fuse.sshfs", ...
    std::string source;         ///< "/dev/sda1", "tmpfs", "server:/export", ...
};

/// Parses mountinfo text (octal escapes such as "\040" in paths decoded). Lines that cannot be parsed are
/// skipped.
std::vector<MountEntry> parseMountInfo(const std::string& text);

/// Reads and parses /proc/self/mountinfo, once per call; an unreadable file yields an empty list.
std::vector<MountEntry> readMountInfo();

/// The size figures of one file system, in bytes.
struct VolumeCapacity
{
    std::uint64_t total = 0;     ///< every block: f_blocks × f_frsize
    std::uint64_t available = 0; ///< what an ordinary user may still write: f_bavail × f_frsize
    /// What files and metadata take: (f_blocks − f_bfree) × f_frsize. Not total − available: the blocks
    /// reserved for root (often 5 %, and far more on some machines) are neither used nor available.
    std::uint64_t used = 0;
};

/// The figures of a statvfs answer.
VolumeCapacity volumeCapacityFrom(const struct statvfs& info);

/// The figures of the file system holding `path`; absent when statvfs fails.
std::optional<VolumeCapacity> volumeCapacity(const std::filesystem::path& path);

/// The name a user knows the file system of `path` by: its label from /dev/disk/by-label, "Computer"
/// (what file managers call it) for the file system mounted at "/", else the last component of its mount
/// point.
QString volumeName(const std::filesystem::path& path);

/// The mount entry whose file system holds `path` (the longest mount point that is a prefix of it).
std::optional<MountEntry> mountEntryFor(const std::filesystem::path& path,
                                        const std::vector<MountEntry>& mounts);

} // namespace brimvale
