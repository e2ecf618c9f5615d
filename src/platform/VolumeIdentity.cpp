#include "platform/VolumeIdentity.h"

#include "base/FileDescriptor.h"

#include <algorithm>
#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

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

} // namespace

bool VolumeIdentity::keepsInodeNumbers() const
{
    return type != msdosMagic && type != exfatMagic;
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
    identity.fsid =
        hexText(reinterpret_cast<const unsigned char*>(&fileSystem.f_fsid), sizeof fileSystem.f_fsid);
    // The ioctl needs a descriptor opened for reading; an O_PATH one refuses every ioctl.
    const FileDescriptor readable(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    FileSystemUuid uuid{};
    if (readable.isOpen() && ::ioctl(readable.get(), getFileSystemUuid, &uuid) == 0 && uuid.length > 0 &&
        uuid.length <= sizeof uuid.bytes &&
        std::any_of(uuid.bytes, uuid.bytes + uuid.length, [](__u8 byte) { return byte != 0; }))
        identity.uuid = hexText(uuid.bytes, uuid.length);
    if (const auto& adjust = adjustment())
        adjust(fd, identity);
    return identity;
}

void setVolumeIdentityAdjustmentForTesting(std::function<void(int fd, VolumeIdentity& identity)> adjust)
{
    adjustment() = std::move(adjust);
}

} // namespace brimvale
