#include "services/PermissionProbe.h"

#include "base/HomeDirectory.h"
#include "platform/FileStat.h"

#include <fcntl.h>

namespace brimvale {
namespace {

bool canList(const std::filesystem::path& folder)
{
    // Opened following links: a home folder reached through a link (/home -> /var/home) is still the home.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const DirectoryHandle handle(fd);
    std::error_code error;
    handle.listNames(error);
    return !error;
}

} // namespace

bool detectFullDiskAccess()
{
    // Only the home folder: a data folder that cannot be used (missing, refused, a file in its place) is
    // no sign of a sandbox, and what it costs (the saved scan, the history) is said where it is felt.
    return canList(realHomeDirectory());
}

} // namespace brimvale
