#pragma once

#include "platform/FileStat.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace brimvale {

// Removing user items without ever following a symbolic link or leaving a file system.
//
// Every operation works relative to an open folder descriptor, so a folder on the way that is swapped for a
// symbolic link between a check and the act makes the act fail instead of reaching somewhere else.
// Synchronous, any thread; nothing is shared between calls.

/// Opens the folder at the absolute `path` without following a symbolic link at any step (openat2 with
/// RESOLVE_NO_SYMLINKS; where that is not offered, one component at a time from "/", each with O_NOFOLLOW),
/// so a link anywhere on the path makes the open fail (ELOOP, or ENOTDIR on the walk). The descriptor is an
/// O_PATH one: good for the *at calls (statx, renameat2, unlinkat, openat), not for listing. A relative path
/// or a ".." component fails with EINVAL.
DirectoryHandle openFolderWithoutLinks(const std::filesystem::path& path, std::error_code& error);

/// Removes the item `name` inside the open folder `parentFd`, a folder with everything inside it. A symbolic
/// link is removed as a link; nothing is entered through one. A folder whose device differs from `device`,
/// or any mount root (a bind mount of the same file system too), is not entered and the removal fails with
/// EXDEV. A folder its owner may not write is made writable first. Stops at the first failure and returns its
/// error; what was removed before it stays removed.
std::error_code removeItemAt(int parentFd, const std::string& name, std::uint64_t device);

} // namespace brimvale
