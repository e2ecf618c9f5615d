// The measurements the deletion service takes around a run: volumes, their free space, item sizes.

#include "deletion/CleanupOperation.h"
#include "platform/DiskUsage.h"
#include "platform/FileStat.h"
#include "platform/Volumes.h"

#include <fcntl.h>
#include <set>
#include <string>

namespace brimvale {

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

CleanupOperation::SetMeasurement CleanupOperation::measureSet(const std::vector<std::filesystem::path>& paths,
                                                              std::stop_token stop)
{
    SetMeasurement result;
    result.items.resize(paths.size());
    DiskUsageCount count;
    bool complete = true;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        count.beginItem();
        if (!paths[i].is_absolute()) {
            complete = false;
            continue;
        }
        const auto usage = measureDiskUsage(AT_FDCWD, paths[i].native(), stop, {}, &count);
        auto& item = result.items[i];
        item.files = usage.files;
        if (usage.isFolder)
            item.entries = usage.files + usage.folders;
        if (usage.readable && usage.complete)
            item.bytes = count.itemBytes(i);
        else
            complete = false;
    }
    // An item's part of what the set frees is known only once every item was walked: a file's other names
    // may lie in any of them.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (result.items[i].bytes)
            result.items[i].freedBytes = count.freedAsPartOfSet(i);
    }
    if (complete) {
        result.freedBytes = count.freedBytes();
        result.bytes = count.bytes();
    }
    return result;
}

CleanupOperation::Measurement CleanupOperation::measure(int folderFd, const std::string& name,
                                                        std::stop_token stop)
{
    Measurement result;
    const auto usage = measureDiskUsage(folderFd, name, std::move(stop));
    result.files = usage.files;
    if (usage.isFolder)
        result.entries = usage.files + usage.folders;
    if (usage.readable && usage.complete)
        result.bytes = usage.bytes;
    return result;
}

} // namespace brimvale
