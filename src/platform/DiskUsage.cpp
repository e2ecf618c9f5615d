#include "platform/DiskUsage.h"

#include "platform/FileIdentitySet.h"
#include "platform/FolderWalk.h"

#include <algorithm>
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

DiskUsageCount::DiskUsageCount() : m_items(1) {}

void DiskUsageCount::beginItem()
{
    // The first item is there from the start, so a count that never begins one is a count of one item; the
    // first call only names it.
    if (m_items.size() == 1 && m_items.front().bytes == 0 && m_items.front().linked.empty() && !m_begun) {
        m_begun = true;
        return;
    }
    m_begun = true;
    m_items.emplace_back();
}

std::uint32_t DiskUsageCount::linkedFile(const FileIdentity& identity, std::int64_t bytes,
                                         std::uint64_t linkCount, bool& added)
{
    if ((m_linked.size() + 1) * 4 > m_linkedSlots.size() * 3) {
        m_linkedSlots.assign(std::max<std::size_t>(m_linkedSlots.size() * 2, 64), 0);
        const std::size_t mask = m_linkedSlots.size() - 1;
        for (std::size_t index = 0; index < m_linked.size(); ++index) {
            std::size_t slot = mixedHash(m_linked[index].identity) & mask;
            while (m_linkedSlots[slot] != 0)
                slot = (slot + 1) & mask;
            m_linkedSlots[slot] = static_cast<std::uint32_t>(index + 1);
        }
    }
    const std::size_t mask = m_linkedSlots.size() - 1;
    std::size_t slot = mixedHash(identity) & mask;
    for (; m_linkedSlots[slot] != 0; slot = (slot + 1) & mask) {
        if (m_linked[m_linkedSlots[slot] - 1].identity == identity) {
            added = false;
            return m_linkedSlots[slot] - 1;
        }
    }
    added = true;
    m_linkedSlots[slot] = static_cast<std::uint32_t>(m_linked.size() + 1);
    Linked file;
    file.identity = identity;
    file.bytes = bytes;
    file.linkCount = linkCount;
    file.firstItem = static_cast<std::uint32_t>(m_items.size() - 1);
    file.lastItem = std::numeric_limits<std::uint32_t>::max();
    m_linked.push_back(file);
    return m_linkedSlots[slot] - 1;
}

void DiskUsageCount::countNames(std::uint32_t index, std::uint64_t names)
{
    Linked& file = m_linked[index];
    Item& item = m_items.back();
    const auto current = static_cast<std::uint32_t>(m_items.size() - 1);
    file.namesInSet += names;
    if (file.lastItem == current) {
        item.linked[file.lastPosition].names += names;
        return;
    }
    // The first name of this file inside this item: it is part of the item's own size on disk.
    file.lastItem = current;
    file.lastPosition = static_cast<std::uint32_t>(item.linked.size());
    item.linked.push_back({index, names});
    item.bytes = saturatingSum(item.bytes, file.bytes);
}

std::int64_t DiskUsageCount::add(const FileStat& item)
{
    const std::int64_t bytes = allocatedBytes(item);
    // As the tool does, only files are looked up by identity: a folder has one name.
    if (item.isDirectory || item.hardLinkCount <= 1) {
        Item& current = m_items.back();
        current.bytes = saturatingSum(current.bytes, bytes);
        current.singleBytes = saturatingSum(current.singleBytes, bytes);
        m_bytes = saturatingSum(m_bytes, bytes);
        return bytes;
    }
    bool added = false;
    countNames(linkedFile(item.identity, bytes, item.hardLinkCount, added), 1);
    if (!added)
        return 0;
    m_bytes = saturatingSum(m_bytes, bytes);
    return bytes;
}

void DiskUsageCount::addShare(std::int64_t bytes, std::int64_t freedBytes,
                              std::span<const LinkedFile> sharedFiles)
{
    beginItem();
    Item& current = m_items.back();
    // Everything but the shared files is the item's alone: its folders, its files of one name, and its
    // files whose every name lies inside it.
    current.singleBytes = freedBytes;
    m_bytes = saturatingSum(m_bytes, freedBytes);
    for (const auto& shared : sharedFiles) {
        bool added = false;
        countNames(linkedFile(shared.identity, shared.bytes, shared.linkCount, added), shared.namesInside);
        if (added)
            m_bytes = saturatingSum(m_bytes, shared.bytes);
    }
    m_items.back().bytes = bytes;
}

std::int64_t DiskUsageCount::freedBytes() const
{
    std::int64_t freed = 0;
    for (const auto& item : m_items)
        freed = saturatingSum(freed, item.singleBytes);
    for (const auto& file : m_linked) {
        if (file.allNamesInSet())
            freed = saturatingSum(freed, file.bytes);
    }
    return freed;
}

std::int64_t DiskUsageCount::freedAsPartOfSet(std::size_t index) const
{
    const Item& item = m_items.at(index);
    std::int64_t freed = item.singleBytes;
    for (const auto& names : item.linked) {
        const Linked& file = m_linked[names.linked];
        if (file.firstItem == index && file.allNamesInSet())
            freed = saturatingSum(freed, file.bytes);
    }
    return freed;
}

std::int64_t DiskUsageCount::freedIfRemovedAlone(std::size_t index) const
{
    const Item& item = m_items.at(index);
    std::int64_t freed = item.singleBytes;
    for (const auto& names : item.linked) {
        const Linked& file = m_linked[names.linked];
        if (names.names >= file.linkCount)
            freed = saturatingSum(freed, file.bytes);
    }
    return freed;
}

DiskUsageShare DiskUsageCount::shareForOtherSets(std::size_t index) const
{
    const Item& item = m_items.at(index);
    DiskUsageShare share;
    share.bytes = item.bytes;
    share.freedBytes = item.singleBytes;
    for (const auto& names : item.linked) {
        const Linked& file = m_linked[names.linked];
        if (names.names >= file.linkCount)
            share.freedBytes = saturatingSum(share.freedBytes, file.bytes);
        else
            share.sharedFiles.push_back({file.identity, file.bytes, file.linkCount, names.names});
    }
    return share;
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
