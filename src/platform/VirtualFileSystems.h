#pragma once

#include "platform/Volumes.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale {

// The kernel's own file systems (proc, sysfs, devtmpfs, cgroup and the like) show the state of the running
// system, not stored files: no scan of a folder enters them. Memory file systems that hold real files
// (tmpfs, ramfs) and overlays (a container's root) are not among them.

/// True for the type name of such a file system, as mountinfo gives it ("proc", "sysfs", ...).
bool isVirtualFileSystem(std::string_view type);

/// The paths to leave out of a walk of the folder `root`: every mount point of a virtual file system below
/// the folder `root` leads to (`resolvedRoot`, its real path), spelled from `root` as given, in the order of
/// `mounts`; or `root` alone when the root itself is on one. Of several mounts at one point the last counts,
/// as it hides the others.
std::vector<std::string> virtualFileSystemsWithin(const std::string& root,
                                                  const std::filesystem::path& resolvedRoot,
                                                  const std::vector<MountEntry>& mounts);

/// The same for this process's mounts (/proc/self/mountinfo) and the real path of `root`; nothing when
/// either cannot be read. Any thread; blocks for those reads.
std::vector<std::string> virtualFileSystemsWithin(const std::string& root);

} // namespace brimvale
