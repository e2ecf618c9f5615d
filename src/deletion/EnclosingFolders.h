#pragma once

#include "platform/FileStat.h"
#include "platform/Volumes.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace brimvale {

/// The identities (dev:ino) of the open folder `folderFd` and of every folder that holds it, nearest first,
/// up to "/". The walk goes through ".." from the descriptor, so it follows the folders as they are on disk,
/// not the text of a path. Where a folder on the way is the root of a mount that shows only part of a file
/// system (a bind mount of a subfolder), the folders above that part in its own file system are added too,
/// as far as some mount of the same file system shows them: a file reached through a bind mount of
/// ".../F/sub" is then still seen as lying inside F.
///
/// `folderPath` is the folder's path as it was opened (link-free): it only names the mount to look up at a
/// mount root, and the mount is used only when its device matches. The walk ends before a folder for which
/// `isKnown` is true (a caller that collects several walks already has that folder and all above it).
/// Synchronous, any thread; a folder that cannot be read ends the walk there.
std::vector<FileIdentity> enclosingFolders(int folderFd, const std::filesystem::path& folderPath,
                                           const std::vector<MountEntry>& mounts,
                                           const std::function<bool(const FileIdentity&)>& isKnown = {});

} // namespace brimvale
