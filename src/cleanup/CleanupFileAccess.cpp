/*
 * Opens folders below a base descriptor without following symbolic links and, when asked, without
 * crossing into another file system, and reads one entry's status with `statx`.
 * `openFolderBeneath` first refuses absolute paths and "..". It then tries a single `openat2` with
 * resolve flags. When the kernel turns the call itself down, it clears a process-wide flag and
 * falls back to `openComponentwise`, which opens one component at a time and compares devices and
 * mount-root flags through `statCleanupEntry`. `setOpenat2Enabled` sets that shared flag here and
 * in `FolderWalk` together.
 */
#include "cleanup/CleanupFileAccess.h"

#include "platform/FolderWalk.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace brimvale {
namespace {

// Cleared once the kernel (or a sandbox's system-call filter) turns openat2 down; every later open then
// takes the component-by-component path.
std::atomic<bool> openat2Usable{true};

// O_DIRECTORY refuses anything but a folder and O_NOFOLLOW refuses a link, so every component of
// the fallback walk must be a real folder.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::optional<FileTime> fileTime(const struct statx_timestamp& stamp)
{
    return FileTime{stamp.tv_sec, stamp.tv_nsec};
}

/// Without openat2: one component at a time with O_NOFOLLOW, and the device and mount-root checks by hand.
DirectoryHandle openComponentwise(int baseFd, const std::filesystem::path& relative, bool sameFileSystem,
                                  std::error_code& error)
{
    // The base's device is the reference that each later component must match when
    // `sameFileSystem` is set.
    CleanupEntryStat base;
    if ((error = statCleanupEntry(baseFd, "", base)))
        return {};
    // Reopening "." gives the walk its own descriptor to replace step by step, and leaves `baseFd`
    // with the caller. An empty `relative` returns this copy.
    DirectoryHandle current(::openat(baseFd, ".", folderFlags));
    if (!current.isOpen()) {
        error = {errno, std::generic_category()};
        return {};
    }
    for (const auto& part : relative) {
        const auto name = part.string();
        // A trailing separator yields an empty element and "a/./b" yields "."; neither moves the
        // walk.
        if (name.empty() || name == ".")
            continue;
        DirectoryHandle next(::openat(current.fd(), name.c_str(), folderFlags));
        if (!next.isOpen()) {
            error = {errno, std::generic_category()};
            return {};
        }
        if (sameFileSystem) {
            CleanupEntryStat opened;
            if ((error = statCleanupEntry(next.fd(), "", opened)))
                return {};
            // A bind mount on the same device is caught only by the mount-root flag, and only
            // where the kernel reports it.
            if (opened.device != base.device || opened.isMountRoot) {
                error = std::make_error_code(std::errc::cross_device_link);
                return {};
            }
        }
        current = std::move(next);
    }
    return current;
}

} // namespace

std::error_code statCleanupEntry(int folderFd, const char* name, CleanupEntryStat& result)
{
    struct statx info
    {};
    constexpr unsigned mask = STATX_TYPE | STATX_BLOCKS | STATX_MTIME | STATX_ATIME | STATX_INO | STATX_NLINK;
    // An empty name makes AT_EMPTY_PATH stat `folderFd` itself. AT_NO_AUTOMOUNT keeps the call
    // from triggering an automount.
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == 0 ? AT_EMPTY_PATH : 0);
    if (::statx(folderFd, name, flags, mask, &info) != 0)
        return {errno, std::generic_category()};
    // Reset first, so fields the kernel does not report keep their defaults: `hardLinkCount` 1 and
    // absent sizes and dates.
    result = {};
    result.isDirectory = S_ISDIR(info.stx_mode);
    result.isSymbolicLink = S_ISLNK(info.stx_mode);
    result.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    result.inode = info.stx_ino;
    if (info.stx_mask & STATX_NLINK)
        result.hardLinkCount = info.stx_nlink;
    // The mount-root bit counts only when the attributes mask says the kernel supports it;
    // otherwise `isMountRoot` stays false.
    if (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        result.isMountRoot = (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    if (info.stx_mask & STATX_BLOCKS)
        result.allocatedSize = static_cast<std::int64_t>(info.stx_blocks) * 512;
    if (info.stx_mask & STATX_MTIME)
        result.modified = fileTime(info.stx_mtime);
    if (info.stx_mask & STATX_ATIME)
        result.accessed = fileTime(info.stx_atime);
    return {};
}

DirectoryHandle openFolderBeneath(int baseFd, const std::filesystem::path& relative, bool sameFileSystem,
                                  std::error_code& error)
{
    error = {};
    if (relative.is_absolute()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    // ".." is refused component by component, so even "a/../b" fails with EINVAL. The fallback
    // walk has no RESOLVE_BENEATH to keep it below the base.
    for (const auto& part : relative) {
        if (part == "..") {
            error = std::make_error_code(std::errc::invalid_argument);
            return {};
        }
    }
    if (openat2Usable.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = folderFlags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS |
                      (sameFileSystem ? RESOLVE_NO_XDEV : 0);
        // `openat2` rejects an empty path; "." reopens the base folder itself.
        const std::string path = relative.empty() ? std::string(".") : relative.string();
        const long fd = ::syscall(SYS_openat2, baseFd, path.c_str(), &how, sizeof how);
        if (fd >= 0)
            return DirectoryHandle(static_cast<int>(fd));
        const int failure = errno;
        // Only ENOSYS (no such call), EPERM (a filter refusing it) and E2BIG (an `open_how` larger
        // than the kernel knows) mean `openat2` is unavailable. ELOOP, EXDEV, ENOENT and the rest
        // are real answers for this path.
        if (failure != ENOSYS && failure != EPERM && failure != E2BIG) {
            error = {failure, std::generic_category()};
            return {};
        }
        // Relaxed order is enough: a thread that still reads true just tries `openat2` once more
        // and falls back the same way.
        openat2Usable.store(false, std::memory_order_relaxed);
    }
    return openComponentwise(baseFd, relative, sameFileSystem, error);
}

DirectoryHandle openFolderForLookups(const std::filesystem::path& path, std::error_code& error)
{
    // Without O_NOFOLLOW, links along the path are followed. The O_PATH descriptor serves only as
    // a base for relative calls.
    DirectoryHandle handle(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    error = handle.isOpen() ? std::error_code() : std::error_code(errno, std::generic_category());
    return handle;
}

void setOpenat2Enabled(bool enabled)
{
    openat2Usable.store(enabled, std::memory_order_relaxed);
    setFolderWalkOpenat2Enabled(enabled);
}

} // namespace brimvale
