// The measurements the deletion service takes around a run: volumes, their free space, item sizes.

#include "deletion/CleanupOperation.h"
#include "platform/FileStat.h"
#include "platform/Volumes.h"

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <unordered_set>

namespace brimvale {
namespace {

/// What a walk below a folder has found so far.
struct Walk
{
    std::int64_t bytes = 0;
    std::int64_t files = 0;
    std::int64_t folders = 0;
    bool complete = true;
    std::unordered_set<FileIdentity, FileIdentityHash> linked; ///< files with several names, counted once
};

/// Adds what lies below the open folder to `walk`; false when the walk stopped. Recursion keeps one
/// descriptor open per level, never one per pending folder. Only what is not a folder is looked up: a
/// folder adds nothing itself, as in the lists that show these sizes.
bool addSizesBelow(const DirectoryHandle& folder, Walk& walk, const std::stop_token& stop)
{
    std::vector<std::string> subfolders;
    bool stopped = false;
    const auto error = folder.forEachEntry([&](const char* name, unsigned char type) {
        if (stop.stop_requested()) {
            stopped = true;
            return false;
        }
        if (type == DT_DIR) {
            subfolders.emplace_back(name);
            return true;
        }
        FileStat entry;
        if (statAt(folder.fd(), name, entry)) {
            walk.complete = false;
            return true;
        }
        if (entry.isDirectory) {
            subfolders.emplace_back(name);
            return true;
        }
        ++walk.files;
        if (entry.hardLinkCount > 1 && !walk.linked.insert(entry.identity).second)
            return true;
        walk.bytes += static_cast<std::int64_t>(entry.allocatedSize.value_or(entry.size.value_or(0)));
        return true;
    });
    if (stopped)
        return false;
    if (error)
        walk.complete = false;
    walk.folders += static_cast<std::int64_t>(subfolders.size());
    for (const auto& name : subfolders) {
        std::error_code openError;
        auto child = DirectoryHandle::openAt(folder.fd(), name.c_str(), openError);
        if (openError) {
            walk.complete = false;
            continue;
        }
        if (!addSizesBelow(child, walk, stop))
            return false;
    }
    return true;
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

std::optional<std::int64_t> CleanupOperation::sizeOnDisk(const std::filesystem::path& item,
                                                         std::stop_token stop)
{
    return measure(AT_FDCWD, item.native(), stop).bytes;
}

CleanupOperation::Measurement CleanupOperation::measure(int folderFd, const std::string& name,
                                                        std::stop_token stop)
{
    Measurement result;
    FileStat info;
    if (statAt(folderFd, name.c_str(), info))
        return result;
    if (!info.isDirectory) {
        result.files = 1;
        if (info.allocatedSize || info.size)
            result.bytes = static_cast<std::int64_t>(info.allocatedSize.value_or(info.size.value_or(0)));
        return result;
    }
    std::error_code error;
    const auto folder = DirectoryHandle::openAt(folderFd, name.c_str(), error);
    if (error)
        return result;
    Walk walk;
    const bool finished = addSizesBelow(folder, walk, stop);
    result.files = walk.files;
    result.entries = walk.files + walk.folders;
    if (finished && walk.complete)
        result.bytes = walk.bytes;
    return result;
}

} // namespace brimvale
