#include "livewatch/LiveDiskFolderMeasurer.h"

#include "platform/DiskUsage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale {

std::optional<std::int64_t> LiveDiskFolderMeasurer::measure(const std::filesystem::path& folder,
                                                            std::stop_token stopToken)
{
    // A relative path would be measured against our working folder, which is not the folder stored.
    if (!folder.is_absolute())
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    // The folder is measured through the descriptor of what its path names now, never through a link; and
    // the path must still name this very folder once the walk is done.
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat before
    {};
    const bool isFolder = ::fstat(fd, &before) == 0;
    DiskUsage usage;
    if (isFolder)
        usage = measureDiskUsage(
            fd, ".", stopToken,
            {.sameFileSystem = false, .deadline = std::chrono::steady_clock::now() + timeLimit});
    ::close(fd);
    if (!isFolder || !usage.complete)
        return std::nullopt;
    struct stat after
    {};
    if (::lstat(folder.c_str(), &after) != 0 || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino)
        return std::nullopt;
    return usage.bytes;
}

} // namespace brimvale
