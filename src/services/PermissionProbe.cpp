#include "services/PermissionProbe.h"

#include "platform/FileStat.h"
#include "platform/XdgFolders.h"
#include "services/HomeDirectory.h"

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
    return canList(realHomeDirectory()) && canList(xdgDataHome());
}

bool openFullDiskAccessSettings()
{
    // Linux has no standard settings pane that grants an application access to folders.
    return false;
}

} // namespace brimvale
