// How a volume is known when its kernel gives no UUID: the serial of its file system, from udev's by-UUID
// links or its boot sector, a FUSE source that is neither a device nor a file, and nothing else; two NTFS
// disks through ntfs-3g, and bindfs mounts, on the real kernel.

#include "platform/VolumeIdentity.h"

#include "../deletion/MountNamespace.h"
#include "platform/FileStat.h"
#include "support/LoopDevice.h"
#include "support/NtfsDisk.h"
#include "support/TempHome.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::VolumeIdentity;

namespace {

/// The identity of the folder at `path`, or an empty one when it cannot be read.
VolumeIdentity identityOf(const fs::path& path)
{
    std::error_code error;
    const auto folder = brimvale::DirectoryHandle::open(path, error);
    if (error)
        return {};
    return brimvale::volumeIdentity(folder.fd()).value_or(VolumeIdentity{});
}

/// What blkid calls the file system in `image`, lower-case without dashes; empty without blkid.
std::string blkidUuid(const fs::path& image)
{
    const std::string command = "blkid -p -o value -s UUID '" + image.native() + "' 2>/dev/null";
    FILE* output = ::popen(command.c_str(), "r");
    if (!output)
        return {};
    std::string text;
    std::array<char, 128> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), output))
        text += buffer.data();
    ::pclose(output);
    std::string normalized;
    for (const char character : text)
        if (std::isxdigit(static_cast<unsigned char>(character)))
            normalized.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(character))));
    return normalized;
}

/// A boot sector of 512 bytes with `name` at `nameAt`, `serial` (little-endian, `serialBytes` long) at
/// `serialAt`, and the boot signature at its end.
std::array<unsigned char, 512> bootSector(std::size_t nameAt, const char* name, std::size_t serialAt,
                                          std::uint64_t serial, std::size_t serialBytes)
{
    std::array<unsigned char, 512> sector{};
    std::memcpy(sector.data() + nameAt, name, std::strlen(name));
    for (std::size_t i = 0; i < serialBytes; ++i)
        sector[serialAt + i] = static_cast<unsigned char>(serial >> (8 * i));
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

/// A squashfs image of a folder holding one file `name`, made by mksquashfs; false with the reason in `why`.
bool makeSquashfsImage(const fs::path& image, const std::string& name, std::string& why)
{
    const auto folder = image.parent_path() / (image.stem().native() + "-content");
    fs::create_directories(folder);
    test::writeFile(folder / name, name);
    const std::string command =
        "mksquashfs '" + folder.native() + "' '" + image.native() + "' -quiet -noappend >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        why = "mksquashfs could not make an image (scripts/deps installs squashfs-tools)";
        return false;
    }
    return true;
}

/// A FUSE volume at `point` whose server answers its start and nothing else, as a network share does once
/// its server stops: every later request waits until the connection closes. `nextRequest` tells when a
/// request came.
class SilentFuseVolume
{
public:
    explicit SilentFuseVolume(const fs::path& point) : m_connection(::open("/dev/fuse", O_RDWR | O_CLOEXEC))
    {
        fs::create_directories(point);
        const auto options = "fd=" + std::to_string(m_connection) + ",rootmode=40000,user_id=0,group_id=0";
        m_mounted = m_connection >= 0 && ::mount("brimvale-test", point.c_str(), "fuse", MS_NOSUID | MS_NODEV,
                                                 options.c_str()) == 0;
        // The start: the kernel's FUSE_INIT answered, so that later requests reach the connection.
        fuse_in_header request{};
        if (!m_mounted || !read(request) || request.opcode != FUSE_INIT) {
            m_mounted = false;
            return;
        }
        struct
        {
            fuse_out_header header;
            fuse_init_out init;
        } reply{};
        reply.header = {sizeof reply, 0, request.unique};
        reply.init.major = FUSE_KERNEL_VERSION;
        reply.init.minor = FUSE_KERNEL_MINOR_VERSION;
        reply.init.max_write = 4096;
        m_mounted = ::write(m_connection, &reply, sizeof reply) == static_cast<ssize_t>(sizeof reply);
    }
    ~SilentFuseVolume() { close(); }

    bool mounted() const { return m_mounted; }
    /// Waits for the next request (which is never answered); false when the connection closed.
    bool nextRequest()
    {
        fuse_in_header request{};
        return read(request);
    }
    /// Every request waiting on it fails from now on.
    void close()
    {
        if (m_connection >= 0)
            ::close(m_connection);
        m_connection = -1;
    }

private:
    bool read(fuse_in_header& request)
    {
        // The kernel hands out a request only to a read that could take the largest write it allows.
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 65536);
        const auto got = ::read(m_connection, buffer.data(), buffer.size());
        if (got < static_cast<ssize_t>(sizeof request))
            return false;
        std::memcpy(&request, buffer.data(), sizeof request);
        return true;
    }

    int m_connection = -1;
    bool m_mounted = false;
};

} // namespace

TEST(VolumeIdentity, VolumesAreTheSameOnlyWhereSomethingKnownSaysSo)
{
    const std::string zeros(16, '0');
    constexpr std::uint64_t fat = 0x4d44;
    constexpr std::uint64_t exfat = 0x2011BAB0;
    struct Case
    {
        const char* what;
        VolumeIdentity a;
        VolumeIdentity b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"the same UUID, whatever the device",
         {"aa11", "0000000000000701", 0},
         {"aa11", "0000000000000702", 0},
         true},
        {"another UUID on the same device",
         {"aa11", "0000000000000701", 0},
         {"bb22", "0000000000000701", 0},
         false},
        {"a UUID on one side only: the fsid decides",
         {"aa11", "00000000000007a1", 0},
         {"", "00000000000007a1", 0},
         true},
        {"two ntfs-3g disks nothing tells apart", {"", zeros, 0x65735546}, {"", zeros, 0x65735546}, false},
        {"an identity of an earlier version, all zeros and no UUID, and the same",
         {"", zeros, 0},
         {"", zeros, 0},
         false},
        {"an all-zero fsid against a disk known by its serial",
         {"", zeros, 0},
         {"1a2b3c4d", zeros, 0},
         false},
        {"empty fsids", {"", "", 0}, {"", "", 0}, false},
        {"the same network source",
         {"", "mount:fuse.sshfs:me@host:/x", 0},
         {"", "mount:fuse.sshfs:me@host:/x", 0},
         true},
        {"another network source",
         {"", "mount:fuse.sshfs:me@host:/x", 0},
         {"", "mount:fuse.sshfs:me@host:/y", 0},
         false},
        // FAT and exFAT give the device number as their fsid: earlier versions recorded it, and it is kept
        // as unknown now. Another stick in the same port, whose serial cannot be read, has the same number.
        {"a FAT stick recorded by an earlier version, and one whose serial cannot be read now",
         {"", "0007000000000000", fat},
         {"", zeros, fat},
         false},
        {"a FAT stick recorded by an earlier version, and one known by its serial now",
         {"", "0007000000000000", fat},
         {"1a2b3c4d", zeros, fat},
         false},
        {"a FAT stick known by its serial, and one whose serial cannot be read now",
         {"1a2b3c4d", zeros, fat},
         {"", zeros, fat},
         false},
        {"an exFAT stick recorded by an earlier version, and one whose serial cannot be read now",
         {"", "0007000000000000", exfat},
         {"", zeros, exfat},
         false},
        {"the same FAT stick known by its serial, in another port",
         {"1a2b3c4d", zeros, fat},
         {"1a2b3c4d", zeros, fat},
         true},
    };
    for (const auto& [what, a, b, same] : cases) {
        EXPECT_EQ(a.isSameVolumeAs(b), same) << what;
        EXPECT_EQ(b.isSameVolumeAs(a), same) << what << " (turned round)";
    }
}

TEST(VolumeIdentity, AMountOfNeitherADeviceNorAFileIsKnownByItsTypeAndSource)
{
    // The kernel gives NFS no fsid, nor tmpfs before Linux 6.6, as it gives FUSE none: such a volume is
    // known by what it mounts, never left one that nothing tells apart (the same NFS export would then never
    // be taken for itself again).
    using brimvale::MountEntry;
    const std::uint64_t nfs = makedev(0, 61);
    const std::uint64_t otherExport = makedev(0, 62);
    const std::uint64_t sshfs = makedev(0, 63);
    const std::uint64_t memory = makedev(0, 64);
    const std::uint64_t nameless = makedev(0, 65);
    const std::vector<MountEntry> mounts = {
        {nfs, "/", "/mnt/share", "rw", "nfs4", "server:/export"},
        {otherExport, "/", "/mnt/other", "rw", "nfs4", "server:/other"},
        {sshfs, "/", "/mnt/remote", "rw", "fuse.sshfs", "me@host:/x"},
        {memory, "/", "/mnt/memory", "rw", "tmpfs", "tmpfs"},
        {nameless, "/", "/mnt/nameless", "rw", "fuse.portal", ""},
    };
    struct Case
    {
        const char* what;
        std::uint64_t device;
        const char* standIn;
    };
    const std::vector<Case> cases = {
        {"an NFS export", nfs, "mount:nfs4:server:/export"},
        {"another export", otherExport, "mount:nfs4:server:/other"},
        {"an sshfs folder", sshfs, "mount:fuse.sshfs:me@host:/x"},
        {"a tmpfs", memory, "mount:tmpfs:tmpfs"},
        {"no source", nameless, ""},
        {"no mount on the device", makedev(0, 66), ""},
    };
    for (const auto& [what, device, standIn] : cases) {
        const auto facts = brimvale::mountedVolumeFacts(device, mounts);
        EXPECT_EQ(facts.fsidStandIn, standIn) << what;
        EXPECT_EQ(facts.serial, "") << what;
    }
}

TEST(VolumeIdentity, TheSerialOfABootSectorIsReadAsBlkidWritesIt)
{
    EXPECT_EQ(brimvale::volumeSerialFromBootSector(bootSector(3, "NTFS    ", 0x48, 0x1A2B3C4D5E6F7081, 8)),
              "1a2b3c4d5e6f7081");
    EXPECT_EQ(brimvale::volumeSerialFromBootSector(bootSector(3, "EXFAT   ", 100, 0x1234ABCD, 4)),
              "1234abcd");
    auto fat32 = bootSector(0x52, "FAT32   ", 0x43, 0x00C0FFEE, 4);
    fat32[0x42] = 0x29;
    EXPECT_EQ(brimvale::volumeSerialFromBootSector(fat32), "00c0ffee");
    auto fat16 = bootSector(0x36, "FAT16   ", 0x27, 0xDEADBEEF, 4);
    fat16[0x26] = 0x29;
    EXPECT_EQ(brimvale::volumeSerialFromBootSector(fat16), "deadbeef");

    // No serial: none is made up.
    EXPECT_EQ(brimvale::volumeSerialFromBootSector(bootSector(3, "NTFS    ", 0x48, 0, 8)), "");
    auto unsigned16 = bootSector(0x36, "FAT16   ", 0x27, 0xDEADBEEF, 4);
    EXPECT_EQ(brimvale::volumeSerialFromBootSector(unsigned16), "") << "no extended boot signature";
    EXPECT_EQ(brimvale::volumeSerialFromBootSector(bootSector(3, "MSWIN4.1", 0x48, 7, 8)), "");
    EXPECT_EQ(brimvale::volumeSerialFromBootSector(std::array<unsigned char, 100>{}), "") << "too short";

    // What mkntfs wrote is what blkid (and so /dev/disk/by-uuid) calls it.
    test::TempHome home;
    const auto image = home.scratch() / "disk.img";
    std::string why;
    if (!test::makeNtfsImage(image, 8, "USBDISK", "1a2b3c4d5e6f7081", why))
        GTEST_SKIP() << why;
    std::array<unsigned char, 512> sector{};
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pread(fd, sector.data(), sector.size(), 0), 512);
    ::close(fd);
    const auto serial = brimvale::volumeSerialFromBootSector(sector);
    EXPECT_EQ(serial, "1a2b3c4d5e6f7081");
    if (const auto named = blkidUuid(image); !named.empty()) {
        EXPECT_EQ(serial, named);
    }
}

TEST(VolumeIdentity, TwoNtfsDisksThroughNtfs3gAreToldApartAndOneIsKnownOnAnotherDevice)
{
    test::TempHome home;
    const auto first = home.scratch() / "first.img";
    const auto second = home.scratch() / "second.img";
    const auto point = home.scratch() / "Disk";
    const auto links = home.scratch() / "by-uuid";
    const auto outcome = test::inPrivateMountNamespace({}, [&]() -> std::string {
        std::string why;
        // Two disks formatted alike, with the same label.
        if (!test::makeNtfsImage(first, 8, "USBDISK", "00000000000000a1", why) ||
            !test::makeNtfsImage(second, 8, "USBDISK", "00000000000000b2", why))
            return "skip: " + why;
        auto device = test::LoopDevice::attach(first, why);
        if (!device)
            return "skip: " + why;
        std::string failures;
        const auto expect = [&](bool condition, const std::string& what) {
            test::expectIn(failures, condition, what);
        };
        VolumeIdentity firstIdentity;
        {
            test::NtfsMount mount(device->path(), point);
            if (!mount.mounted())
                return "skip: " + mount.why();
            firstIdentity = identityOf(point);
            expect(!firstIdentity.hasFsid(), "the kernel gives ntfs-3g no fsid (" + firstIdentity.fsid + ")");
            expect(firstIdentity.uuid == "00000000000000a1",
                   "known by its NTFS serial (" + firstIdentity.uuid + ")");
            expect(firstIdentity.isSameVolumeAs(identityOf(point)), "the same disk read again");
        }
        const int firstNumber = device->number();
        device.reset();

        // The other disk, through the same device number where the kernel gives it again.
        auto other = test::LoopDevice::attach(second, why, firstNumber);
        if (!other)
            other = test::LoopDevice::attach(second, why);
        expect(other.has_value(), "the other disk is attached: " + why);
        if (other) {
            test::NtfsMount mount(other->path(), point);
            expect(mount.mounted(), "the other disk is mounted");
            expect(!identityOf(point).isSameVolumeAs(firstIdentity), "the other disk is another volume");

            // Where udev links the disk under /dev/disk/by-uuid, that name is the one taken, without opening
            // the device (which an ordinary user may not read).
            fs::create_directories(links);
            fs::create_symlink(other->path(), links / "ABCD-1234");
            brimvale::setDiskByUuidFolderForTesting(links);
            expect(identityOf(point).uuid == "abcd1234", "named as its by-uuid link");
            brimvale::setDiskByUuidFolderForTesting({});
        }

        // The first disk back, under another device while the other disk still holds the first number.
        auto again = test::LoopDevice::attach(first, why);
        expect(again && again->number() != firstNumber, "the first disk is back as another device");
        if (again) {
            test::NtfsMount mount(again->path(), point);
            expect(mount.mounted(), "mounted again");
            expect(identityOf(point).isSameVolumeAs(firstIdentity), "the same disk under another device");
        }

        // ntfs-3g given the image file itself: its boot sector is read from the file.
        {
            test::NtfsMount mount(first.native(), point);
            expect(mount.mounted(), "the image is mounted without a loop device");
            expect(identityOf(point).isSameVolumeAs(firstIdentity), "the same disk from its image file");
        }
        return failures;
    });
    if (outcome.skipped || outcome.failures.starts_with("skip: "))
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST(VolumeIdentity, AFuseMountOfAFolderIsKnownByItsSource)
{
    // bindfs is a FUSE file system like sshfs: no fsid from the kernel, and a source that is no device.
    test::TempHome home;
    const auto one = home.scratch() / "one";
    const auto two = home.scratch() / "two";
    const auto point = home.scratch() / "shown";
    fs::create_directories(one);
    fs::create_directories(two);
    fs::create_directories(point);
    const auto outcome = test::inPrivateMountNamespace({}, [&]() -> std::string {
        const auto bind = [&](const fs::path& source) {
            const std::string command =
                "bindfs '" + source.native() + "' '" + point.native() + "' </dev/null >/dev/null 2>&1";
            return std::system(command.c_str()) == 0;
        };
        if (::access("/dev/fuse", R_OK | W_OK) != 0 || !bind(one))
            return std::string("skip: bindfs cannot mount here");
        std::string failures;
        const auto first = identityOf(point);
        test::expectIn(failures,
                       first.fsid.starts_with("mount:fuse") && first.fsid.ends_with(":" + one.native()),
                       "known by its type and source: " + first.fsid);
        test::expectIn(failures, first.keepsInodeNumbers(), "bindfs shows the folder's own inode numbers");
        ::umount2(point.c_str(), MNT_DETACH);
        test::expectIn(failures, bind(two), "mounted from the other folder");
        test::expectIn(failures, !identityOf(point).isSameVolumeAs(first), "another source, another volume");
        ::umount2(point.c_str(), MNT_DETACH);
        test::expectIn(failures, bind(one), "mounted from the first folder again");
        test::expectIn(failures, identityOf(point).isSameVolumeAs(first), "the same source again");
        ::umount2(point.c_str(), MNT_DETACH);
        return failures;
    });
    if (outcome.skipped || outcome.failures.starts_with("skip: "))
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST(VolumeIdentity, AnFsidThatIsOnlyTheDeviceNumberTellsNothing)
{
    // squashfs, as FAT, exFAT and XFS do, makes its fsid of the number of the device it is on and gives no
    // UUID: another disk in the same port (here the same loop device) has the same fsid.
    test::TempHome home;
    const auto first = home.scratch() / "first.img";
    const auto second = home.scratch() / "second.img";
    const auto point = home.scratch() / "Disk";
    const auto outcome = test::inPrivateMountNamespace({}, [&]() -> std::string {
        std::string why;
        if (!makeSquashfsImage(first, "a.txt", why) || !makeSquashfsImage(second, "b.txt", why))
            return "skip: " + why;
        fs::create_directories(point);
        auto device = test::LoopDevice::attach(first, why);
        if (!device)
            return "skip: " + why;
        if (::mount(device->path().c_str(), point.c_str(), "squashfs", MS_RDONLY, nullptr) != 0)
            return "skip: the kernel does not mount squashfs here";
        std::string failures;
        const auto expect = [&](bool condition, const std::string& what) {
            test::expectIn(failures, condition, what);
        };
        const auto firstIdentity = identityOf(point);
        expect(!firstIdentity.hasFsid() && firstIdentity.uuid.empty(),
               "the device number is no fsid, and nothing else knows the disk (" + firstIdentity.fsid + ")");
        ::umount2(point.c_str(), MNT_DETACH);
        const int number = device->number();
        device.reset();

        auto other = test::LoopDevice::attach(second, why, number);
        expect(other.has_value(), "the other disk is in the same port: " + why);
        if (other) {
            expect(::mount(other->path().c_str(), point.c_str(), "squashfs", MS_RDONLY, nullptr) == 0,
                   "the other disk is mounted");
            expect(fs::exists(point / "b.txt"), "it is the other disk");
            expect(!identityOf(point).isSameVolumeAs(firstIdentity), "the other disk is another volume");
            ::umount2(point.c_str(), MNT_DETACH);
        }
        return failures;
    });
    if (outcome.skipped || outcome.failures.starts_with("skip: "))
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST(VolumeIdentity, AnExfatDiskThroughFuseKeepsNoInodeNumbersAndAnNtfsDiskDoes)
{
    // Where the kernel has no exFAT driver, exfat-fuse mounts the disk as "fuseblk", as ntfs-3g mounts NTFS.
    // exfat-fuse hands out FUSE's own node numbers, counted in the order items are looked up; ntfs-3g gives
    // the NTFS record numbers, which the disk keeps.
    test::TempHome home;
    const auto exfat = home.scratch() / "exfat.img";
    const auto ntfs = home.scratch() / "ntfs.img";
    const auto point = home.scratch() / "Stick";
    const auto outcome = test::inPrivateMountNamespace({}, [&]() -> std::string {
        std::string why;
        if (!test::makeExfatImage(exfat, 16, "STICK", "5e6f7081", why) ||
            !test::makeNtfsImage(ntfs, 8, "STICK", "00000000000000a1", why))
            return "skip: " + why;
        std::string failures;
        const auto expect = [&](bool condition, const std::string& what) {
            test::expectIn(failures, condition, what);
        };
        {
            auto device = test::LoopDevice::attach(exfat, why);
            if (!device)
                return "skip: " + why;
            test::NtfsMount mount(device->path(), point, "mount.exfat-fuse");
            if (!mount.mounted())
                return "skip: " + mount.why();
            fs::create_directories(point / "Pictures");
            const auto identity = identityOf(point / "Pictures");
            expect(identity.uuid == "5e6f7081", "known by its exFAT serial (" + identity.uuid + ")");
            expect(!identity.keepsInodeNumbers(), "exfat-fuse's inode numbers are made up");
        }
        {
            auto device = test::LoopDevice::attach(ntfs, why);
            if (!device)
                return "skip: " + why;
            test::NtfsMount mount(device->path(), point);
            expect(mount.mounted(), "the NTFS disk is mounted: " + mount.why());
            fs::create_directories(point / "Pictures");
            const auto identity = identityOf(point / "Pictures");
            expect(identity.uuid == "00000000000000a1", "known by its NTFS serial (" + identity.uuid + ")");
            expect(identity.keepsInodeNumbers(), "ntfs-3g's inode numbers are the disk's own");
        }
        return failures;
    });
    if (outcome.skipped || outcome.failures.starts_with("skip: "))
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST(VolumeIdentity, AVolumeIsKnownAtOnceWhileTheSourceOfAnotherDoesNotAnswer)
{
    // A disk image kept on a network share whose server stopped: reading the identity of the volume mounted
    // from it waits on the share. Asking any other volume's identity meanwhile must not.
    test::TempHome home;
    const auto share = home.scratch() / "share";
    const auto fromShare = home.scratch() / "FromShare";
    const auto healthy = home.scratch() / "Healthy";
    const auto outcome = test::inPrivateMountNamespace({}, [&]() -> std::string {
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            return std::string("skip: no FUSE device here");
        SilentFuseVolume silent(share);
        if (!silent.mounted())
            return std::string("skip: cannot mount a FUSE volume here");
        // ramfs keeps its source as given and has no UUID: its identity is asked of its source.
        fs::create_directories(fromShare);
        fs::create_directories(healthy);
        if (::mount((share / "disk.img").c_str(), fromShare.c_str(), "ramfs", 0, nullptr) != 0 ||
            ::mount("healthy", healthy.c_str(), "ramfs", 0, nullptr) != 0)
            return std::string("skip: cannot mount ramfs here");
        std::string failures;
        const auto expect = [&](bool condition, const std::string& what) {
            test::expectIn(failures, condition, what);
        };
        auto held = std::async(std::launch::async, [&] { return identityOf(fromShare); });
        expect(silent.nextRequest(), "the source is asked of the share");
        auto other = std::async(std::launch::async, [&] { return identityOf(healthy); });
        const bool answered = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        expect(answered, "the other volume's identity is answered while the share does not answer");
        expect(held.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout,
               "the volume from the share still waits on it");
        silent.close();
        held.get();
        if (answered)
            expect(other.get().hasFsid(), "the other volume is known");
        else
            other.get();
        ::umount2(fromShare.c_str(), MNT_DETACH);
        ::umount2(healthy.c_str(), MNT_DETACH);
        ::umount2(share.c_str(), MNT_DETACH);
        return failures;
    });
    if (outcome.skipped || outcome.failures.starts_with("skip: "))
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}
