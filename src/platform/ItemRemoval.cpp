#include "platform/ItemRemoval.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale {

DirectoryHandle openFolderWithoutLinks(const std::filesystem::path& path, std::error_code& error)
{
    error = {};
    if (!path.is_absolute()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    // O_PATH: a folder that the user may search but not list still gives a descriptor for the *at calls.
    constexpr int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    DirectoryHandle current(::open("/", flags));
    if (!current.isOpen()) {
        error = {errno, std::generic_category()};
        return {};
    }
    for (const auto& part : path.relative_path()) {
        const auto name = part.string();
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            error = std::make_error_code(std::errc::invalid_argument);
            return {};
        }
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
