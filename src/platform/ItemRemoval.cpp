#include "platform/ItemRemoval.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale {

namespace {

// O_PATH: a folder that the user may search but not list still gives a descriptor for the *at calls.
constexpr int folderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// One openat2 call that refuses a symbolic link at any step; -1 with errno ENOSYS where the kernel (or a
/// sandbox's filter) does not offer it.
int openWithoutLinksAtOnce(const std::filesystem::path& path)
{
#ifdef SYS_openat2
    struct open_how how
    {};
    how.flags = static_cast<std::uint64_t>(folderFlags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename elsewhere raced the lookup; the kernel asks for another try.
    long fd = -1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN)
            break;
    }
    return static_cast<int>(fd);
#else
    (void)path;
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

DirectoryHandle openFolderWithoutLinks(const std::filesystem::path& path, std::error_code& error)
{
    error = {};
    if (!path.is_absolute()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    for (const auto& part : path.relative_path()) {
        if (part == "..") {
            error = std::make_error_code(std::errc::invalid_argument);
            return {};
        }
    }
    DirectoryHandle atOnce(openWithoutLinksAtOnce(path));
    if (atOnce.isOpen())
        return atOnce;
    // A filter that refuses the call outright says EPERM; a kernel without it says ENOSYS. Both fall back to
    // the walk below, which refuses links the same way, one component at a time.
    if (errno != ENOSYS && errno != EPERM) {
        error = {errno, std::generic_category()};
        return {};
    }
    constexpr int flags = folderFlags;
    DirectoryHandle current(::open("/", flags));
    if (!current.isOpen()) {
        error = {errno, std::generic_category()};
        return {};
    }
    for (const auto& part : path.relative_path()) {
        const auto name = part.string();
        if (name.empty() || name == ".")
            continue;
        DirectoryHandle next(::openat(current.fd(), name.c_str(), flags));
        if (!next.isOpen()) {
            error = {errno, std::generic_category()};
            return {};
        }
        current = std::move(next);
    }
    return current;
}

std::error_code removeItemAt(int parentFd, const std::string& name, std::uint64_t device)
{
    FileStat item;
    if (auto error = statAt(parentFd, name.c_str(), item))
        return error;
    // A bind mount of a folder of the same file system has the same device, so the device test below cannot
    // see it; entering it would empty a folder that lies somewhere else entirely.
    if (item.isMountRoot)
        return std::make_error_code(std::errc::cross_device_link);
    if (!item.isDirectory) {
        // A symbolic link is a plain entry here: unlinkat removes the link, never its target.
        if (::unlinkat(parentFd, name.c_str(), 0) != 0)
            return {errno, std::generic_category()};
        return {};
    }
    if (item.identity.device != device)
        return std::make_error_code(std::errc::cross_device_link);

    std::error_code error;
    auto folder = DirectoryHandle::openAt(parentFd, name.c_str(), error);
    if (error)
        return error;
    // The folder opened must be the one just checked: a swap between the stat and the open would otherwise
    // let us empty a folder on another file system.
    FileStat opened;
    if (auto statError = statAt(folder.fd(), ".", opened))
        return statError;
    if (opened.identity != item.identity)
        return std::make_error_code(std::errc::resource_unavailable_try_again);
    // A folder without write permission for its owner (Go makes every folder of its module cache so) is
    // given it, so that what it holds can go; the folder itself goes next.
    if ((opened.mode & S_IWUSR) == 0)
        ::fchmod(folder.fd(), (opened.mode & 07777) | S_IWUSR);

    const auto names = folder.listNames(error);
    if (error)
        return error;
    for (const auto& child : names) {
        if (auto childError = removeItemAt(folder.fd(), child, device))
            return childError;
    }
    if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0)
        return {errno, std::generic_category()};
    return {};
}

} // namespace brimvale
