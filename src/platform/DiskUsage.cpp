#include "platform/DiskUsage.h"

#include "platform/FolderWalk.h"

#include <cerrno>
#include <dirent.h>
#include <limits>

namespace brimvale {

std::int64_t saturatingSum(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return std::numeric_limits<std::int64_t>::max();
    return sum;
}

std::int64_t allocatedBytes(const FileStat& item)
{
    return static_cast<std::int64_t>(item.allocatedSize.value_or(item.size.value_or(0)));
}

std::int64_t DiskUsageCount::add(const FileStat& item)
{
    // As the tool does, only files are looked up by identity: a folder has one name.
    if (!item.isDirectory && item.hardLinkCount > 1 && !m_linked.insert(item.identity))
        return 0;
    const std::int64_t bytes = allocatedBytes(item);
    m_bytes = saturatingSum(m_bytes, bytes);
    return bytes;
}

DiskUsage measureDiskUsage(int parentFd, const std::string& name, std::stop_token stop,
                           const DiskUsageOptions& options, DiskUsageCount* count)
{
    DiskUsageCount own;
    DiskUsageCount& counted = count ? *count : own;
    DiskUsage usage;
    FileStat item;
    if (statAt(parentFd, name.c_str(), item)) {
        usage.readable = false;
        usage.complete = false;
        return usage;
    }
    usage.bytes = counted.add(item);
    if (!item.isDirectory) {
        usage.files = 1;
        return usage;
    }
    usage.isFolder = true;
    const std::uint64_t device = item.identity.device;
    FolderWalk walk(parentFd);
    if (stop.stop_requested() || walk.enter(name, item.identity)) {
        usage.stopped = stop.stop_requested();
        usage.complete = false;
        return usage;
    }
    std::uint32_t sinceClock = 0;
    const auto pastDeadline = [&] {
        // The clock is read every thousand items: cheap, and still within milliseconds of the moment.
        if (!options.deadline || ++sinceClock % 1024 != 0)
            return false;
        return std::chrono::steady_clock::now() >= *options.deadline;
    };
    while (walk.depth() > 0) {
        if (stop.stop_requested() || pastDeadline()) {
            usage.stopped = true;
            usage.complete = false;
            break;
        }
        const DirectoryEntryName* entry = walk.next();
        if (!entry) {
            if (walk.listingError())
                usage.complete = false;
            if (walk.leave()) {
                usage.complete = false;
                break;
            }
            continue;
        }
        // A folder is opened first and measured by its descriptor: one look instead of two, and nothing
        // can be swapped between them. A mount point is refused by the open itself.
        FileStat stat;
        if (entry->type == DT_DIR) {
            const auto error = walk.enter(entry->name, stat, options.sameFileSystem);
            if (!error) {
                // Another device that is no mount point (a btrfs subvolume) is another file system too.
                if (options.sameFileSystem && stat.identity.device != device) {
                    if (walk.leave()) {
                        usage.complete = false;
                        break;
                    }
                    continue;
                }
                usage.bytes = saturatingSum(usage.bytes, counted.add(stat));
                ++usage.folders;
                continue;
            }
            if (error.value() == EXDEV)
                continue;
            // Unreadable, or no folder any more: looked at below, as an entry of any other kind.
        }
        if (statAt(walk.fd(), entry->name.c_str(), stat)) {
            usage.complete = false;
            continue;
        }
        // Another file system mounted below (a bind-mounted file too) is not part of this one's usage.
        if (options.sameFileSystem && (stat.isMountRoot || stat.identity.device != device))
            continue;
        usage.bytes = saturatingSum(usage.bytes, counted.add(stat));
        if (!stat.isDirectory) {
            ++usage.files;
            continue;
        }
        ++usage.folders;
        if (walk.enter(entry->name, stat.identity))
            usage.complete = false;
    }
    return usage;
}

} // namespace brimvale
