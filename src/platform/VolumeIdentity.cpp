#include "platform/VolumeIdentity.h"

#include "base/FileDescriptor.h"
#include "platform/AtomicFile.h"
#include "platform/Volumes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/types.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace brimvale {

namespace {

// FS_IOC_GETFSUUID came with Linux 6.5; older headers lack it. An older kernel answers ENOTTY.
struct FileSystemUuid
{
    __u8 length;
    __u8 bytes[16];
};
constexpr unsigned long getFileSystemUuid = _IOR(0x15, 0, FileSystemUuid);

constexpr std::uint64_t msdosMagic = 0x4d44;     // FAT12/16/32, vfat and msdos alike
constexpr std::uint64_t exfatMagic = 0x2011BAB0; // exFAT

std::string hexText(const unsigned char* bytes, std::size_t length)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xf];
    }
    return text;
}

std::function<void(int, VolumeIdentity&)>& adjustment()
{
    static std::function<void(int, VolumeIdentity&)> adjust;
    return adjust;
}

std::filesystem::path& byUuidFolderForTesting()
{
    static std::filesystem::path folder;
    return folder;
}

std::uint64_t littleEndian(std::span<const unsigned char> bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i > 0; --i)
        value = (value << 8) | bytes[i - 1];
    return value;
}

std::string serialText(std::uint64_t serial, int digits)
{
    if (serial == 0)
        return {};
    std::array<char, 17> text{};
    std::snprintf(text.data(), text.size(), "%0*llx", digits, static_cast<unsigned long long>(serial));
    return text.data();
}

/// The name of a link in udev's by-UUID folder as `volumeIdentity` keeps it: lower-case, without the
/// dashes ("1A2B-3C4D" is "1a2b3c4d", an ext4 UUID the hexadecimal FS_IOC_GETFSUUID gives).
std::string normalizedUuid(const char* name)
{
    std::string text;
    for (const char* at = name; *at; ++at) {
        if (*at != '-')
            text.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*at))));
    }
    return text;
}

/// The name udev gave the block device `device` under /dev/disk/by-uuid: the same serial `blkid` reads,
/// found without opening the device, which an ordinary user may not read. Empty when none links to it.
std::string byUuidNameOf(dev_t device)
{
    const auto& configured = byUuidFolderForTesting();
    const std::filesystem::path folder = configured.empty() ? "/dev/disk/by-uuid" : configured;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return {};
    std::string found;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat target
        {};
        if (::fstatat(::dirfd(listing), entry->d_name, &target, 0) == 0 && S_ISBLK(target.st_mode) &&
            target.st_rdev == device) {
            found = normalizedUuid(entry->d_name);
            break;
        }
    }
    ::closedir(listing);
    return found;
}

/// The serial in the boot sector of the block device or image file `source`, which must still be `expected`
/// once open; empty when it cannot be read.
std::string serialFromSource(const std::string& source, const struct stat& expected)
{
    const FileDescriptor file(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened
    {};
    if (!file.isOpen() || ::fstat(file.get(), &opened) != 0 || opened.st_mode != expected.st_mode ||
        opened.st_rdev != expected.st_rdev || opened.st_ino != expected.st_ino ||
        opened.st_dev != expected.st_dev)
        return {};
    std::array<unsigned char, 512> sector{};
    if (::pread(file.get(), sector.data(), sector.size(), 0) != static_cast<ssize_t>(sector.size()))
        return {};
    return volumeSerialFromBootSector(sector);
}

/// What the mounts tell of each device, taken again only once the mount table has changed (the kernel says
/// so through a poll of the table), or the process moved to another mount namespace: reading and parsing
/// the table takes a tenth of a millisecond, and a run of thousands of items on an NTFS disk asks for the
/// identity of each item's folder. Only what tells a volume is kept: what could not be read is looked for
/// again next time (udev may have linked the disk meanwhile).
class MountKnowledge
{
public:
    static MountKnowledge& instance()
    {
        static MountKnowledge knowledge;
        return knowledge;
    }

    MountedVolumeFacts knownOf(dev_t device)
    {
        std::shared_ptr<const std::vector<MountEntry>> mounts;
        std::uint64_t reading = 0;
        {
            std::lock_guard lock(m_mutex);
            if (tableChanged())
                readTable();
            if (const auto found = m_known.find(device); found != m_known.end())
                return found->second;
            mounts = m_mounts;
            reading = m_reading;
        }
        // Asked of the source and the volume without the lock: an image file on a network share that
        // stopped answering, or a FUSE server that did, holds whoever asks about that volume, never the
        // identity of any other.
        auto known = mountedVolumeFacts(device, *mounts);
        if (!known.serial.empty() || !known.fsidStandIn.empty()) {
            std::lock_guard lock(m_mutex);
            // What was read of a table that has been read again since may belong to another mount.
            if (reading == m_reading)
                m_known.emplace(device, known);
        }
        return known;
    }

    void forget()
    {
        std::lock_guard lock(m_mutex);
        m_table = FileDescriptor();
    }

private:
    static ino_t mountNamespace()
    {
        struct stat space
        {};
        return ::stat("/proc/self/ns/mnt", &space) == 0 ? space.st_ino : 0;
    }

    bool tableChanged() const
    {
        if (!m_table.isOpen() || mountNamespace() != m_namespace)
            return true;
        pollfd table{m_table.get(), POLLPRI, 0};
        return ::poll(&table, 1, 0) < 0 || (table.revents & (POLLERR | POLLPRI)) != 0;
    }

    void readTable()
    {
        m_known.clear();
        ++m_reading;
        m_namespace = mountNamespace();
        // Opened anew: the kernel compares later changes with the table as this descriptor read it.
        m_table = FileDescriptor(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
        QByteArray text;
        if (m_table.isOpen())
            readAll(m_table.get(), text);
        m_mounts = std::make_shared<const std::vector<MountEntry>>(parseMountInfo(text.toStdString()));
    }

    std::mutex m_mutex;
    FileDescriptor m_table; ///< /proc/self/mountinfo, as last read
    ino_t m_namespace = 0;
    std::uint64_t m_reading = 0; ///< counts the readings of the table
    /// The table as last read; shared with the readers still asking about a volume of it.
    std::shared_ptr<const std::vector<MountEntry>> m_mounts =
        std::make_shared<const std::vector<MountEntry>>();
    std::unordered_map<dev_t, MountedVolumeFacts> m_known;
};

/// Whether the fsid `fsid` is only the number of the device `device`, as the kernel makes it for FAT,
/// exFAT, XFS, squashfs and others (the device number as stat(2) encodes it, in its low half).
bool isDeviceNumber(const decltype(statfs::f_fsid)& fsid, dev_t device)
{
    const auto major = static_cast<std::uint32_t>(::major(device));
    const auto minor = static_cast<std::uint32_t>(::minor(device));
    const std::uint32_t encoded = (minor & 0xff) | (major << 8) | ((minor & ~0xffU) << 12);
    return static_cast<std::uint32_t>(fsid.__val[0]) == encoded && fsid.__val[1] == 0;
}

/// Whether the FUSE mount `mount` numbers its root as FUSE numbers its root node: its server hands out
/// FUSE's node numbers, which count up in the order items are first looked up, instead of numbers of its
/// own (ntfs-3g's are the NTFS record numbers, bindfs's those of the folder it shows).
bool numbersItsRootAsFuse(const MountEntry& mount)
{
    constexpr ino_t fuseRootNode = 1;
    struct stat root
    {};
    return mount.root == "/" && ::lstat(mount.mountPoint.c_str(), &root) == 0 &&
           root.st_dev == mount.device && root.st_ino == fuseRootNode;
}

} // namespace

std::string volumeSerialFromBootSector(std::span<const unsigned char> sector)
{
    if (sector.size() < 512)
        return {};
    const auto named = [&](std::size_t at, const char* text) {
        return std::memcmp(sector.data() + at, text, std::strlen(text)) == 0;
    };
    // NTFS: the 64-bit serial at 0x48; exFAT: the 32-bit one at 100. Both carry their name as the OEM name.
    if (named(3, "NTFS    "))
        return serialText(littleEndian(sector.subspan(0x48, 8)), 16);
    if (named(3, "EXFAT   "))
        return serialText(littleEndian(sector.subspan(100, 4)), 8);
    // FAT: the extended boot signature (0x29, or 0x28 of old) before the 32-bit serial, at 0x42 in FAT32's
    // layout and 0x26 in that of FAT12 and FAT16, in a sector that ends as a boot sector does.
    if (sector[510] != 0x55 || sector[511] != 0xAA)
        return {};
    const auto hasSignature = [&](std::size_t at) { return sector[at] == 0x29 || sector[at] == 0x28; };
    if (named(0x52, "FAT32   ") && hasSignature(0x42))
        return serialText(littleEndian(sector.subspan(0x43, 4)), 8);
    if (named(0x36, "FAT") && hasSignature(0x26))
        return serialText(littleEndian(sector.subspan(0x27, 4)), 8);
    return {};
}

MountedVolumeFacts mountedVolumeFacts(std::uint64_t device, const std::vector<MountEntry>& mounts)
{
    const auto mount = std::find_if(mounts.begin(), mounts.end(),
                                    [device](const MountEntry& entry) { return entry.device == device; });
    if (mount == mounts.end())
        return {};
    struct stat source
    {};
    const bool sourceIsPath =
        !mount->source.empty() && mount->source.front() == '/' && ::stat(mount->source.c_str(), &source) == 0;
    const bool blockSource = sourceIsPath && S_ISBLK(source.st_mode);
    const bool fileSource = sourceIsPath && S_ISREG(source.st_mode);
    // A block-backed mount stands on the device its items carry (ntfs-3g's fuseblk too); a source that
    // names another one is not this file system's.
    const bool onBlockDevice = ::major(device) != 0;
    if (blockSource && onBlockDevice && source.st_rdev != device)
        return {};
    MountedVolumeFacts known;
    if (blockSource || onBlockDevice)
        known.serial = byUuidNameOf(blockSource ? source.st_rdev : device);
    if (known.serial.empty() && (blockSource || fileSource))
        known.serial = serialFromSource(mount->source, source);
    // An image file or a device may hold another disk at another time under the same name: only a source
    // that is neither names what the mount shows. FUSE file systems (sshfs) are not the only ones the kernel
    // gives no fsid: NFS gives none either, nor did tmpfs before Linux 6.6, and their sources tell them apart
    // as well as sshfs' does.
    if (known.serial.empty() && !blockSource && !fileSource && !mount->source.empty())
        known.fsidStandIn = "mount:" + mount->fileSystemType + ":" + mount->source;
    // Asked of the whole file system's mount: a folder of it bound elsewhere has another root.
    if (mount->fileSystemType.starts_with("fuse")) {
        known.inodeNumbersMadeUp =
            std::any_of(mounts.begin(), mounts.end(), [device](const MountEntry& entry) {
                return entry.device == device && numbersItsRootAsFuse(entry);
            });
    }
    return known;
}

bool VolumeIdentity::hasFsid() const
{
    return fsid.find_first_not_of('0') != std::string::npos;
}

bool VolumeIdentity::keepsInodeNumbers() const
{
    return !inodeNumbersMadeUp && type != msdosMagic && type != exfatMagic;
}

QString VolumeIdentity::inodelessTypeName() const
{
    if (type == msdosMagic)
        return QStringLiteral("FAT");
    if (type == exfatMagic)
        return QStringLiteral("exFAT");
    return {};
}

std::optional<VolumeIdentity> volumeIdentity(int fd)
{
    struct statfs fileSystem
    {};
    if (::fstatfs(fd, &fileSystem) != 0)
        return std::nullopt;
    VolumeIdentity identity;
    identity.type = static_cast<std::uint64_t>(fileSystem.f_type);
    struct stat info
    {};
    const bool statted = ::fstat(fd, &info) == 0;
    // An fsid that is the device number names the port a disk is in: another stick there has the same.
    if (statted && isDeviceNumber(fileSystem.f_fsid, info.st_dev))
        identity.fsid = std::string(2 * sizeof fileSystem.f_fsid, '0');
    else
        identity.fsid =
            hexText(reinterpret_cast<const unsigned char*>(&fileSystem.f_fsid), sizeof fileSystem.f_fsid);
    // The ioctl needs a descriptor opened for reading; an O_PATH one refuses every ioctl.
    const FileDescriptor readable(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    FileSystemUuid uuid{};
    if (readable.isOpen() && ::ioctl(readable.get(), getFileSystemUuid, &uuid) == 0 && uuid.length > 0 &&
        uuid.length <= sizeof uuid.bytes &&
        std::any_of(uuid.bytes, uuid.bytes + uuid.length, [](__u8 byte) { return byte != 0; }))
        identity.uuid = hexText(uuid.bytes, uuid.length);
    // Without a UUID the kernel tells two FUSE or NFS volumes (all-zero fsid) or two FAT disks on one device
    // (an fsid made from the device number) apart by nothing: the mount knows more.
    if (identity.uuid.empty() && statted) {
        auto known = MountKnowledge::instance().knownOf(info.st_dev);
        identity.uuid = std::move(known.serial);
        if (identity.uuid.empty() && !identity.hasFsid() && !known.fsidStandIn.empty())
            identity.fsid = std::move(known.fsidStandIn);
        identity.inodeNumbersMadeUp = known.inodeNumbersMadeUp;
    }
    if (const auto& adjust = adjustment())
        adjust(fd, identity);
    return identity;
}

void setVolumeIdentityAdjustmentForTesting(std::function<void(int fd, VolumeIdentity& identity)> adjust)
{
    adjustment() = std::move(adjust);
}

void setDiskByUuidFolderForTesting(std::filesystem::path folder)
{
    byUuidFolderForTesting() = std::move(folder);
    MountKnowledge::instance().forget();
}

} // namespace brimvale
