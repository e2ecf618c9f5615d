#pragma once

#include "platform/Volumes.h"

#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace brimvale {

/// The identity of a file system that outlasts its device number: the same disk plugged in again as another
/// device (a USB disk back as sdc instead of sdb, an image on another loop device) keeps it, and another disk
/// mounted at the same place does not share it.
///
/// Two parts, each of which may be unknown:
///  - `uuid`, what the volume calls itself: the file system's UUID where the kernel gives one
///    (FS_IOC_GETFSUUID); else its own serial, the one `blkid` and /dev/disk/by-uuid name it by (the
///    NTFS, exFAT or FAT volume serial), looked up through the block device the mount stands on, as udev
///    linked it under /dev/disk/by-uuid, or read from the boot sector of the mount's source (its device,
///    or the image file a FUSE driver was given).
///  - `fsid`, the statfs f_fsid (ext4 and btrfs derive it from their UUID). Where it is only the device
///    number (FAT, exFAT, XFS, squashfs, ISO 9660 make it so) it names the port a disk happens to be in,
///    not the disk, and is kept as all zeros. FUSE file systems (ntfs-3g, exfat-fuse, sshfs) and NFS leave
///    it all zeros too, which tells nothing: for a mount of something that is neither a device nor a file
///    (sshfs' "user@host:/dir", NFS' "server:/export"), its type and source stand in for it.
/// Two identities name the same volume when their UUIDs are equal where both are known, otherwise when
/// their fsids are, where both are known. Where nothing tells two volumes apart they are different: two
/// ntfs-3g disks whose serials could not be read are never taken for each other, nor two FAT sticks in one
/// port.
struct VolumeIdentity
{
    std::string uuid;       ///< lower-case hexadecimal, no dashes; empty where nothing gives one
    std::string fsid;       ///< 16 hexadecimal digits (all zeros: unknown), or "mount:<type>:<source>"
    std::uint64_t type = 0; ///< the f_type (its magic number)
    /// Whether the volume's inode numbers are FUSE's own node numbers, made up in the order items are first
    /// looked up (exfat-fuse, and many other FUSE servers), as the volume itself shows it: its root is
    /// numbered as FUSE numbers its root node. Read from the volume; never stored (an identity read back from
    /// a record says false).
    bool inodeNumbersMadeUp = false;

    /// Whether `fsid` tells anything: not empty and not all zeros (as FUSE gives it, as a device number is
    /// kept, and as records of earlier versions hold it). A record of an earlier version may hold a device
    /// number: it is never equal to an fsid read now, which is never one.
    bool hasFsid() const;

    bool isSameVolumeAs(const VolumeIdentity& other) const
    {
        if (!uuid.empty() && !other.uuid.empty())
            return uuid == other.uuid;
        return hasFsid() && other.hasFsid() && fsid == other.fsid;
    }

    /// Whether an item keeps its inode number across mounts. FAT and exFAT make one up from where the item's
    /// entry lies each time they read it, and a FUSE server that hands out its own node numbers makes one up
    /// in the order items are looked up: an inode number there tells nothing about the item after a
    /// remount.
    bool keepsInodeNumbers() const;
    /// The name of a file system that keeps no inode numbers ("FAT", "exFAT"); empty for any other.
    QString inodelessTypeName() const;

    /// Equal as stored: the uuid, the fsid and the type.
    friend bool operator==(const VolumeIdentity& a, const VolumeIdentity& b)
    {
        return a.uuid == b.uuid && a.fsid == b.fsid && a.type == b.type;
    }
};

/// The identity of the file system that holds the open descriptor `fd` (an O_PATH one too: the UUID is
/// asked through a descriptor of the same folder opened for reading, and is left out where that is
/// refused). Nothing when statfs fails. Reads the mount table, /dev/disk/by-uuid and 512 bytes of the
/// mount's source only for a file system whose kernel gives no UUID. Any thread; blocks while the volume or
/// its source does not answer, but never holds the identity of another volume meanwhile.
std::optional<VolumeIdentity> volumeIdentity(int fd);

/// The volume serial in the first 512 bytes of an NTFS, exFAT or FAT file system, as `volumeIdentity`
/// writes it (NTFS: 16 hexadecimal digits, exFAT and FAT: 8, lower-case, the digits of /dev/disk/by-uuid's
/// name without its dash); empty for anything else, and for a serial of zeros.
std::string volumeSerialFromBootSector(std::span<const unsigned char> sector);

/// What the mount of the file system on `device` tells of it beyond what its kernel gives, as
/// `volumeIdentity` asks it of the mount table `mounts` for a file system whose kernel gives no UUID.
struct MountedVolumeFacts
{
    std::string serial;      ///< its own serial (through by-uuid, else its source's boot sector); empty: none
    std::string fsidStandIn; ///< for a mount of neither a device nor a file: "mount:<type>:<source>"
    bool inodeNumbersMadeUp = false; ///< a FUSE mount whose root is numbered as FUSE's root node
};
/// Reads /dev/disk/by-uuid, the first 512 bytes of the mount's source when that is a device or a file, and
/// for a FUSE mount the inode number of its root; nothing for a device that no entry of `mounts` is on.
/// Blocks while a source or the FUSE volume does not answer.
MountedVolumeFacts mountedVolumeFacts(std::uint64_t device, const std::vector<MountEntry>& mounts);

/// For tests: `adjust` is given each identity read, with the descriptor it was read from, and may change
/// it (stand in for a FAT file system, or another disk); empty turns it off. Set it only while nothing else
/// reads an identity.
void setVolumeIdentityAdjustmentForTesting(std::function<void(int fd, VolumeIdentity& identity)> adjust);
/// For tests: the folder of udev's by-UUID links, in place of /dev/disk/by-uuid; empty for that one. Set it
/// only while nothing else reads an identity.
void setDiskByUuidFolderForTesting(std::filesystem::path folder);

} // namespace brimvale
