#include "services/PermissionProbe.h"

#include "base/HomeDirectory.h"
#include "platform/FileStat.h"
#include "platform/XdgFolders.h"

#include <cerrno>
#include <fcntl.h>

namespace brimvale {
namespace {

enum class Listing
{
    listed,
    missing,
    refused,
};

Listing list(const std::filesystem::path& folder)
{
    // Opened following links: a home folder reached through a link (/home -> /var/home) is still the home.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Listing::missing : Listing::refused;
    const DirectoryHandle handle(fd);
    std::error_code error;
    handle.listNames(error);
    return error ? Listing::refused : Listing::listed;
}

} // namespace

bool detectFullDiskAccess()
{
    if (list(realHomeDirectory()) != Listing::listed)
        return false;
    // A new account may have no data folder yet (it appears with the first program that stores data): its
    // absence inside a readable home is no sign of a sandbox.
    return list(xdgDataHome()) != Listing::refused;
}

} // namespace brimvale
