// The measurements the deletion service takes around a run: volumes, their free space, item sizes.

#include "deletion/CleanupOperation.h"
#include "platform/FileStat.h"
#include "platform/Volumes.h"

#include <fcntl.h>
#include <set>
#include <string>

namespace brimvale {
namespace {

/// Adds the sizes of everything below the open folder to `total`; false when the walk was incomplete or
/// stopped. Recursion keeps one descriptor open per level, never one per pending folder.
bool addSizesBelow(const DirectoryHandle& folder, std::int64_t& total, const std::stop_token& stop)
{
    bool complete = true;
    std::error_code error;
    const auto names = folder.listNames(error);
    if (error)
        return false;
    for (const auto& name : names) {
        if (stop.stop_requested())
            return false;
        FileStat entry;
        if (statAt(folder.fd(), name.c_str(), entry)) {
            complete = false;
            continue;
        }
        if (!entry.isDirectory) {
            total += static_cast<std::int64_t>(entry.size.value_or(0));
            continue;
        }
        auto child = DirectoryHandle::openAt(folder.fd(), name.c_str(), error);
        if (error) {
            complete = false;
            continue;
        }
        if (!addSizesBelow(child, total, stop)) {
            if (stop.stop_requested())
                return false;
            complete = false;
        }
    }
    return complete;
}

} // namespace

std::vector<std::filesystem::path>
CleanupOperation::volumeURLs(const std::vector<std::filesystem::path>& paths)
{
    const auto mounts = readMountInfo();
    // Ascending by the path's text, which is how the volumes are listed to the user.
    std::set<std::string> volumes;
    for (const auto& path : paths) {
        FileStat item;
        if (statPath(path, item))
            continue;
        // Resolve the folders on the way but not the item: a link's volume is the one that holds the link.
        std::error_code error;
        const auto parent = std::filesystem::weakly_canonical(path.parent_path(), error);
        if (error)
            continue;
        const auto entry = mountEntryFor(parent / path.filename(), mounts);
        if (entry)
            volumes.insert(entry->mountPoint.string());
    }
    return {volumes.begin(), volumes.end()};
}

std::optional<std::int64_t> CleanupOperation::freeSpace(const std::filesystem::path& volume)
{
    const auto capacity = volumeCapacity(volume);
    if (!capacity)
        return std::nullopt;
    return static_cast<std::int64_t>(capacity->available);
}

std::optional<std::int64_t> CleanupOperation::logicalSize(const std::filesystem::path& item,
                                                          std::stop_token stop)
{
    return logicalSize(AT_FDCWD, item.native(), stop);
}

std::optional<std::int64_t> CleanupOperation::logicalSize(int folderFd, const std::string& name,
                                                          std::stop_token stop)
{
    FileStat info;
    if (statAt(folderFd, name.c_str(), info))
        return std::nullopt;
    if (!info.isDirectory) {
        if (!info.size)
            return std::nullopt;
        return static_cast<std::int64_t>(*info.size);
    }
    std::error_code error;
    const auto folder = DirectoryHandle::openAt(folderFd, name.c_str(), error);
    if (error)
        return std::nullopt;
    std::int64_t total = 0;
    if (!addSizesBelow(folder, total, stop))
        return std::nullopt;
    return total;
}

} // namespace brimvale
