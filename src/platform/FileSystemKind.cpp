/*
 * Tells pseudo file systems apart, either by the magic number statfs gives for an open descriptor
 * or by the type name mountinfo lists, and works out which mount points a walk below a root must
 * leave out. The list-taking pseudoFileSystemsWithin keeps the last type seen at each standardised
 * mount point, in first-appearance order. It then finds the innermost mount holding the resolved
 * root, and returns the root alone or the pseudo mount points below it, spelled from the root as
 * given.
 */
#include "platform/FileSystemKind.h"

#include "base/NormalizedSelection.h"

#include <algorithm>
#include <array>
#include <linux/magic.h>
#include <map>

namespace brimvale {

bool isPseudoFileSystem(decltype(statfs::f_type) type)
{
    switch (static_cast<unsigned long>(type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case AUTOFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

bool isOnPseudoFileSystem(int fd)
{
    struct statfs fileSystem
    {};
    // A failed fstatfs gives false, so the zero-initialised struct is never tested.
    return ::fstatfs(fd, &fileSystem) == 0 && isPseudoFileSystem(fileSystem.f_type);
}

bool isPseudoFileSystemType(std::string_view type)
{
    static constexpr std::array<std::string_view, 22> types = {
        "proc",    "sysfs",  "cgroup",    "cgroup2",     "devpts", "debugfs", "tracefs",  "securityfs",
        "bpf",     "pstore", "efivarfs",  "binfmt_misc", "nsfs",   "autofs",  "devtmpfs", "configfs",
        "fusectl", "mqueue", "selinuxfs", "rpc_pipefs",  "nfsd",   "cpuset"};
    return std::find(types.begin(), types.end(), type) != types.end();
}

std::vector<std::string> pseudoFileSystemsWithin(const std::string& root,
                                                 const std::filesystem::path& resolvedRoot,
                                                 const std::vector<MountEntry>& mounts)
{
    const std::string resolved = standardizedPath(resolvedRoot).native();
    // The type that counts at each mount point, and the order in which the points first appear.
    std::map<std::string, std::string_view> typeAt;
    std::vector<std::string> points;
    for (const auto& mount : mounts) {
        std::string point = standardizedPath(mount.mountPoint).native();
        // Empty or relative mount points cannot hold an absolute path and are skipped.
        if (point.empty() || point[0] != '/')
            continue;
        // The pair's second is true only on the first insert, so a later mount at the same point
        // replaces the type but not the position in points.
        if (typeAt.insert_or_assign(point, mount.fileSystemType).second)
            points.push_back(std::move(point));
    }
    // The file system the root itself is on: the innermost mount that holds it.
    const std::string* holder = nullptr;
    for (const auto& point : points) {
        // The longest matching point is the innermost: for /proc/1, "/proc" wins over "/".
        if (isSameOrInsideText(resolved, point) && (!holder || point.size() > holder->size()))
            holder = &point;
    }
    if (holder && isPseudoFileSystemType(typeAt[*holder]))
        return {root};
    std::vector<std::string> excluded;
    for (const auto& point : points) {
        // The root's own point was judged above; points outside the root are not the walk's
        // concern.
        if (point == resolved || !isSameOrInsideText(point, resolved) ||
            !isPseudoFileSystemType(typeAt[point]))
            continue;
        // For resolved "/home" and point "/home/u/proc", below is "u/proc", giving "/link/u/proc"
        // when root was given as "/link"; for resolved "/", the leading slash alone is dropped.
        const std::string below = point.substr(resolved == "/" ? 1 : resolved.size() + 1);
        excluded.push_back(root == "/" ? "/" + below : root + "/" + below);
    }
    return excluded;
}

std::vector<std::string> pseudoFileSystemsWithin(const std::string& root)
{
    std::error_code error;
    const auto resolved = std::filesystem::canonical(root, error);
    // An unresolvable root, such as one that does not exist, excludes nothing.
    if (error)
        return {};
    return pseudoFileSystemsWithin(root, resolved, readMountInfo());
}

} // namespace brimvale
