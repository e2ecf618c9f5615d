#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace brimvale {

/// The identity of a file system that outlasts its device number: the same disk plugged in again as another
/// device (a USB disk back as sdc instead of sdb, an image on another loop device) keeps it, and another disk
/// mounted at the same place does not share it.
///
/// It is the file system's UUID where the kernel gives one (FS_IOC_GETFSUUID), and the statfs f_fsid beside
/// it (which ext4 and btrfs derive from their UUID, and others from the device). Two identities name the same
/// volume when their UUIDs are equal where both are known, otherwise when their f_fsid are.
struct VolumeIdentity
{
    std::string uuid;       ///< lower-case hexadecimal; empty where the file system gives none
    std::string fsid;       ///< the f_fsid, 16 hexadecimal digits
    std::uint64_t type = 0; ///< the f_type (its magic number)

    bool isSameVolumeAs(const VolumeIdentity& other) const
    {
        if (!uuid.empty() && !other.uuid.empty())
            return uuid == other.uuid;
        return fsid == other.fsid;
    }

    /// Whether an item keeps its inode number across mounts. FAT and exFAT make one up from where the item's
    /// entry lies each time they read it: an inode number there tells nothing about the item after a
    /// remount.
    bool keepsInodeNumbers() const;
    /// The name of a file system that keeps no inode numbers ("FAT", "exFAT"); empty for any other.
    QString inodelessTypeName() const;

    friend bool operator==(const VolumeIdentity&, const VolumeIdentity&) = default;
};

/// The identity of the file system that holds the open descriptor `fd` (an O_PATH one too: the UUID is
/// asked through a descriptor of the same folder opened for reading, and is left out where that is
/// refused). Nothing when statfs fails. Any thread.
std::optional<VolumeIdentity> volumeIdentity(int fd);

/// For tests: `adjust` is given each identity read, with the descriptor it was read from, and may change
/// it (stand in for a FAT file system, or another disk); empty turns it off. Set it only while nothing else
/// reads an identity.
void setVolumeIdentityAdjustmentForTesting(std::function<void(int fd, VolumeIdentity& identity)> adjust);

} // namespace brimvale
