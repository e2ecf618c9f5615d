#pragma once

#include "platform/FileStat.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace brimvale {

// Reading the clean-up folders without ever following a symbolic link or leaving a file system where that
// matters. Synchronous; any thread; nothing is shared between calls.

/// What the clean-up asks of one entry, read with one `statx` that never follows a final link.
struct CleanupEntryStat
{
    bool isDirectory = false;
    bool isSymbolicLink = false;
    bool isMountRoot = false; ///< a mount's root (a bind mount included); false where the kernel does not say
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t hardLinkCount = 1;           ///< its names in all (st_nlink)
    std::optional<std::int64_t> allocatedSize; ///< st_blocks * 512
    std::optional<FileTime> modified;
    std::optional<FileTime> accessed;
};

/// `statx` of `name` inside the open folder `folderFd` ("" with AT_EMPTY_PATH: the folder itself).
std::error_code statCleanupEntry(int folderFd, const char* name, CleanupEntryStat& result);

/// Opens the folder `relative` below the open folder `baseFd` for listing, refusing a symbolic link in any
/// of its components (ELOOP) and, with `sameFileSystem`, a mount point on the way (EXDEV). `relative` must
/// not be absolute nor hold "..". An empty `relative` opens the base folder itself again.
DirectoryHandle openFolderBeneath(int baseFd, const std::filesystem::path& relative, bool sameFileSystem,
                                  std::error_code& error);

/// Opens the folder at `path`, links on the way followed, only for lookups relative to it (O_PATH): the
/// user needs to be able to search it, not to list it.
DirectoryHandle openFolderForLookups(const std::filesystem::path& path, std::error_code& error);

/// Tests only: false makes `openFolderBeneath`, and every `FolderWalk`, take the path they use where the
/// kernel has no `openat2`.
void setOpenat2Enabled(bool enabled);

} // namespace brimvale
