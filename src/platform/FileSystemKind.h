#pragma once

#include "platform/Volumes.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/vfs.h>
#include <vector>

namespace brimvale {

/// True for the file systems whose items describe the kernel rather than stored data (proc, sysfs, cgroup,
/// devpts, debugfs, tracefs, securityfs, bpf, pstore, efivarfs, binfmt_misc, nsfs, autofs). Nothing there
/// is the user's to scan, watch, measure or read as a document.
bool isPseudoFileSystem(decltype(statfs::f_type) type);

/// `isPseudoFileSystem` of the file system that holds the open descriptor `fd`; false when it cannot be told.
bool isOnPseudoFileSystem(int fd);

/// The same test by the type name mountinfo gives ("proc", "sysfs", ...), which asks nothing of the file
/// system itself (a hung network mount cannot stall it). devtmpfs counts too, which its magic number
/// cannot tell from tmpfs. Memory file systems that hold real files (tmpfs, ramfs) and overlays (a
/// container's root) do not count.
bool isPseudoFileSystemType(std::string_view type);

/// What a walk of the folder `root` must leave out so as never to enter a pseudo file system: every mount
/// point of one below the folder `root` leads to (`resolvedRoot`, its real path), spelled from `root` as
/// given, in the order of `mounts`; or `root` alone when the root itself is on one. Of several mounts at
/// one point the last counts, as it hides the others.
std::vector<std::string> pseudoFileSystemsWithin(const std::string& root,
                                                 const std::filesystem::path& resolvedRoot,
                                                 const std::vector<MountEntry>& mounts);

/// The same for this process's mounts (/proc/self/mountinfo) and the real path of `root`; nothing when
/// either cannot be read. Any thread; blocks for those reads.
std::vector<std::string> pseudoFileSystemsWithin(const std::string& root);

} // namespace brimvale
