/*
 * Works out which folders a walk of a tree must skip because they hold kernel state, not stored
 * files. The three-argument form takes a mount list and an already resolved root. The one-argument
 * form resolves the root and reads this process's mounts, then calls it. Mount points are
 * standardized and merged, and the innermost mount holding the root decides between excluding
 * everything and excluding only the virtual mounts below it.
 */
#include "platform/VirtualFileSystems.h"

#include "base/NormalizedSelection.h"

#include <algorithm>
#include <array>
#include <map>

namespace brimvale {
namespace {

constexpr std::array<std::string_view, 26> virtualTypes = {
    "proc",      "sysfs",       "devtmpfs", "devpts",     "cgroup",   "cgroup2",   "securityfs",
    "debugfs",   "tracefs",     "pstore",   "bpf",        "configfs", "fusectl",   "mqueue",
    "hugetlbfs", "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs",     "selinuxfs", "nfsd",
    "sockfs",    "pipefs",      "binder",   "cpuset",     "devfs"};

} // namespace

bool isVirtualFileSystem(std::string_view type)
{
    return std::find(virtualTypes.begin(), virtualTypes.end(), type) != virtualTypes.end();
}

std::vector<std::string> virtualFileSystemsWithin(const std::string& root,
                                                  const std::filesystem::path& resolvedRoot,
                                                  const std::vector<MountEntry>& mounts)
{
    const std::string resolved = standardizedPath(resolvedRoot).native();
    // The type that counts at each mount point, and the order in which the points first appear.
    std::map<std::string, std::string_view> typeAt;
    std::vector<std::string> points;
    for (const auto& mount : mounts) {
        std::string point = standardizedPath(mount.mountPoint).native();
        if (point.empty() || point[0] != '/')
            continue;
        // The second member is true only for a new point, so `points` keeps first-seen order while
        // a later mount at the same point overwrites its type.
        if (typeAt.insert_or_assign(point, mount.fileSystemType).second)
            points.push_back(std::move(point));
    }
    // The file system the root itself is on: the innermost mount that holds it.
    const std::string* holder = nullptr;
    for (const auto& point : points) {
        // The longest containing point is the innermost mount: for "/proc/sys", "/proc" wins over
        // "/".
        if (isSameOrInsideText(resolved, point) && (!holder || point.size() > holder->size()))
            holder = &point;
    }
    if (holder && isVirtualFileSystem(typeAt[*holder]))
        return {root};
    std::vector<std::string> excluded;
    for (const auto& point : points) {
        if (point == resolved || !isSameOrInsideText(point, resolved) || !isVirtualFileSystem(typeAt[point]))
            continue;
        // Drops the resolved prefix and its slash: resolved "/home/u" and point "/home/u/p" give
        // "p". For "/" only the leading slash goes.
        const std::string below = point.substr(resolved == "/" ? 1 : resolved.size() + 1);
        // Spelled from `root` as given, which may differ from `resolved` (a symbolic link, say).
        excluded.push_back(root == "/" ? "/" + below : root + "/" + below);
    }
    return excluded;
}

std::vector<std::string> virtualFileSystemsWithin(const std::string& root)
{
    std::error_code error;
    const auto resolved = std::filesystem::canonical(root, error);
    // A root that does not exist or cannot be resolved excludes nothing.
    if (error)
        return {};
    return virtualFileSystemsWithin(root, resolved, readMountInfo());
}

} // namespace brimvale
