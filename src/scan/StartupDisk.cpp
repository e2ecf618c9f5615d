#include "scan/StartupDisk.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace brimvale {
namespace {

constexpr std::array<std::string_view, 4> systemPrefixes = {"/proc", "/sys", "/dev", "/run"};

// Kernel and memory file systems: their contents are not on any disk (or, for overlay and aufs mounted below
// "/", are another view of files the walk reaches anyway).
constexpr std::array<std::string_view, 33> virtualTypes = {
    "proc",       "sysfs",   "devtmpfs",   "devpts",    "tmpfs",     "ramfs",       "rootfs",
    "cgroup",     "cgroup2", "securityfs", "debugfs",   "tracefs",   "pstore",      "bpf",
    "configfs",   "fusectl", "mqueue",     "hugetlbfs", "autofs",    "binfmt_misc", "efivarfs",
    "rpc_pipefs", "nsfs",    "overlay",    "aufs",      "selinuxfs", "nfsd",        "sockfs",
    "pipefs",     "binder",  "cpuset",     "devfs",     "usbfs"};

// File systems whose storage is another machine's (or the host's, for a virtual machine's shared folders).
constexpr std::array<std::string_view, 18> networkTypes = {
    "nfs", "nfs4",   "cifs",  "smb3", "smbfs",    "ncpfs",  "afs",    "ceph",  "glusterfs",
    "9p",  "lustre", "davfs", "coda", "virtiofs", "vboxsf", "vmhgfs", "ocfs2", "gfs2"};

// Media a user plugs in and out: optical discs by their type, the rest by sysfs.
constexpr std::array<std::string_view, 2> removableTypes = {"iso9660", "udf"};

template <std::size_t N> bool contains(const std::array<std::string_view, N>& list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool isFuse(std::string_view type)
{
    return type == "fuse" || type == "fuseblk" || type.starts_with("fuse.");
}

bool isSameOrInside(const std::string& path, std::string_view folder)
{
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

} // namespace

bool isRemovableMedia(const MountEntry& mount)
{
    // The block device behind the mount: the source's device number when it names a block device (btrfs
    // subvolumes show an anonymous number in mountinfo), else the mount's own.
    dev_t device = mount.device;
    struct stat info
    {};
    if (mount.source.starts_with("/dev/") && ::stat(mount.source.c_str(), &info) == 0 &&
        S_ISBLK(info.st_mode))
        device = info.st_rdev;
    const std::filesystem::path block =
        "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::error_code error;
    const auto resolved = std::filesystem::canonical(block, error);
    if (error)
        return false;
    // USB disks often report themselves as fixed, yet a user unplugs them like any stick.
    if (resolved.native().find("/usb") != std::string::npos)
        return true;
    // A partition has no "removable" of its own; its disk, one folder up, has.
    for (const auto& folder : {resolved, resolved.parent_path()}) {
        QByteArray value;
        if (readWholeFile(folder / "removable", value))
            return value.trimmed() == "1";
    }
    return false;
}

bool isLeftOutOfStartupDisk(const MountEntry& mount,
                            const std::function<bool(const MountEntry&)>& isRemovable)
{
    const std::string_view type = mount.fileSystemType;
    return contains(virtualTypes, type) || contains(networkTypes, type) || isFuse(type) ||
           type == "squashfs" || contains(removableTypes, type) || isRemovable(mount);
}

StartupDisk
startupDiskFrom(const std::vector<MountEntry>& mounts,
                const std::function<bool(const MountEntry&)>& isRemovable,
                const std::function<std::optional<VolumeCapacity>(const std::filesystem::path&)>& capacityOf)
{
    StartupDisk disk;
    for (const auto prefix : systemPrefixes)
        disk.excludedPathPrefixes.emplace_back(prefix);
    const auto excluded = [&](const std::string& point) {
        return std::any_of(disk.excludedPathPrefixes.begin(), disk.excludedPathPrefixes.end(),
                           [&](const std::string& prefix) { return isSameOrInside(point, prefix); });
    };

    std::vector<const MountEntry*> covered;
    const MountEntry* root = nullptr;
    for (const auto& mount : mounts) {
        const std::string point = mount.mountPoint.lexically_normal().native();
        if (point == "/") {
            root = &mount; // a later mount on "/" hides an earlier one
            continue;
        }
        if (point.empty() || point[0] != '/' || excluded(point))
            continue;
        if (isLeftOutOfStartupDisk(mount, isRemovable))
            disk.excludedPathPrefixes.push_back(point);
        else
            covered.push_back(&mount);
    }
    if (root)
        covered.insert(covered.begin(), root);

    // A file system mounted at several places (bind mounts, btrfs subvolumes of one device) counts once.
    std::set<std::string> seen;
    std::int64_t capacity = 0;
    std::int64_t available = 0;
    std::int64_t used = 0;
    bool measured = false;
    for (const MountEntry* mount : covered) {
        const std::string point = mount->mountPoint.lexically_normal().native();
        if (point != "/" && excluded(point))
            continue; // below a virtual mount that came later in the table
        const std::string key =
            mount->source.starts_with("/dev/") ? mount->source : "device:" + std::to_string(mount->device);
        if (!seen.insert(key).second)
            continue;
        if (const auto figures = capacityOf(mount->mountPoint)) {
            capacity += static_cast<std::int64_t>(figures->total);
            available += static_cast<std::int64_t>(figures->available);
            used += static_cast<std::int64_t>(figures->used);
            measured = true;
        }
    }
    if (measured) {
        disk.volumeCapacity = capacity;
        disk.volumeAvailable = available;
        disk.volumeUsed = used;
    }
    return disk;
}

StartupDisk startupDisk()
{
    return startupDiskFrom(readMountInfo(), isRemovableMedia,
                           [](const std::filesystem::path& point) { return volumeCapacity(point); });
}

} // namespace brimvale
