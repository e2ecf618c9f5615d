#include "ai/monitor/DirectoryMeasurer.h"

#include "ai/scanners/SessionTranscript.h"
#include "ai/scanners/TreeWalk.h"
#include "base/FileHelpers.h"
#include "platform/DiskUsage.h"
#include "platform/Trash.h"

#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale {
namespace {

DirectoryMetrics fileMetrics(const FileStat& stat)
{
    DirectoryMetrics metrics;
    metrics.size = allocatedBytes(stat);
    metrics.contentSize = metrics.size;
    metrics.cleanableSize = metrics.size;
    metrics.fileCount = 1;
    metrics.cleanableFileCount = 1;
    if (stat.modified)
        metrics.lastModified = dateOfFileTime(*stat.modified);
    // A file with other names frees nothing alone.
    DiskUsageCount count;
    count.add(stat);
    metrics.share = count.shareForOtherSets(0);
    metrics.cleanableShare = metrics.share;
    return metrics;
}

// The figures of one folder's walk, fed the items below it with their depth below it (0: the folder).
class Tally
{
public:
    explicit Tally(std::int64_t entryLimit) : m_entryLimit(entryLimit) {}

    void enter(int depth, std::string_view name, const FileStat* stat)
    {
        if (depth == 0 && stat) {
            m_device = stat->identity.device;
            m_isMountRoot = stat->isMountRoot;
        }
        // Everything below an entry that emptying the place leaves behind is no content of it.
        if (depth == 1)
            m_leftBehind = stat && isLeftByEmptying(name, *stat);
        const bool inContent = depth > 0 && !m_leftBehind;
        // Counted as "du -sB1" counts: each item's blocks, a file with several names once.
        if (stat && inContent)
            m_content.add(*stat);
        if (const std::int64_t added = stat ? m_usage.add(*stat) : 0; added > 0 && inContent) {
            m_cleanableBytes += added;
            // A folder's own blocks stay when it is emptied: they are no content.
            if (!stat->isDirectory)
                m_contentBytes += added;
        }
        if (depth == 0 || m_metrics.wasTruncated)
            return;
        if (++m_taken > m_entryLimit) {
            m_metrics.wasTruncated = true;
            return;
        }
        if (!stat) {
            m_metrics.isReadable = false;
            return;
        }
        if (stat->isSymbolicLink)
            return;
        if (stat->isRegularFile) {
            ++m_metrics.fileCount;
            m_fileBytes += allocatedBytes(*stat);
            if (inContent) {
                ++m_metrics.cleanableFileCount;
                m_cleanableFileBytes += allocatedBytes(*stat);
            }
        }
        if (stat->modified &&
            (!m_newest || m_newest->toMSecsSinceEpoch() < stat->modified->toMSecsSinceEpoch()))
            m_newest = *stat->modified;
    }

    void failed(int depth)
    {
        m_incomplete = true;
        if (depth == 0)
            m_metrics.isReadable = false;
    }

    DirectoryMetrics result() const
    {
        DirectoryMetrics metrics = m_metrics;
        // In bytes, as "du -sB1" prints them; where the tool would fail, the files counted.
        metrics.size = m_incomplete ? m_fileBytes : m_usage.bytes();
        metrics.contentSize = m_incomplete ? m_cleanableFileBytes : m_contentBytes;
        metrics.cleanableSize = m_incomplete ? m_cleanableFileBytes : m_cleanableBytes;
        if (m_incomplete) {
            metrics.share = {metrics.size, metrics.size, {}};
            metrics.cleanableShare = {metrics.cleanableSize, metrics.cleanableSize, {}};
        } else {
            metrics.share = m_usage.shareForOtherSets(0);
            metrics.cleanableShare = m_content.shareForOtherSets(0);
        }
        if (m_newest)
            metrics.lastModified = dateOfFileTime(*m_newest);
        return metrics;
    }

private:
    // An entry directly inside the place that emptying it never moves: the volume's own trash at the top
    // of a mount (the clean-up passes it over), a link or another file system mounted there (the deletion
    // service refuses both). Counting it would offer the place again after every clean-up.
    bool isLeftByEmptying(std::string_view name, const FileStat& stat) const
    {
        return stat.isSymbolicLink || stat.isMountRoot || stat.identity.device != m_device ||
               (m_isMountRoot && stat.isDirectory && Trash::isVolumeTrashName(name));
    }

    std::int64_t m_entryLimit;
    DirectoryMetrics m_metrics;
    std::uint64_t m_device = 0; ///< of the place
    bool m_isMountRoot = false; ///< the place is the top of a mount
    bool m_leftBehind = false;  ///< the current entry directly inside the place, and all below it
    std::optional<FileTime> m_newest;
    std::int64_t m_taken = 0;
    DiskUsageCount m_usage;                ///< the place, as "du -sB1" of it
    DiskUsageCount m_content;              ///< what emptying it would move
    std::int64_t m_contentBytes = 0;       ///< of the items below the folder that are not folders
    std::int64_t m_cleanableBytes = 0;     ///< of the items below the folder, folders included
    std::int64_t m_fileBytes = 0;          ///< of the regular files counted
    std::int64_t m_cleanableFileBytes = 0; ///< of those among the content
    bool m_incomplete = false;
};

class MeasureVisitor
{
public:
    MeasureVisitor(const std::vector<std::string>& inside, std::int64_t entryLimit)
        : m_wanted(inside.begin(), inside.end()), m_entryLimit(entryLimit), m_place(entryLimit)
    {}

    bool enter(const TreeEntry& entry)
    {
        m_place.enter(entry.depth, entry.name, entry.stat);
        for (auto& open : m_open)
            open.tally.enter(entry.depth - open.depth, entry.name, entry.stat);
        if (entry.depth > 0 && entry.stat && m_wanted.count(entry.relativePath)) {
            if (entry.stat->isRegularFile) {
                m_inside.emplace(std::string(entry.relativePath), fileMetrics(*entry.stat));
            } else if (entry.stat->isDirectory) {
                m_open.push_back({entry.depth, std::string(entry.relativePath), Tally(m_entryLimit)});
                m_open.back().tally.enter(0, entry.name, entry.stat);
            }
        }
        return true;
    }

    void leave(const TreeEntry& entry)
    {
        if (!m_open.empty() && m_open.back().depth == entry.depth) {
            m_inside.emplace(std::move(m_open.back().path), m_open.back().tally.result());
            m_open.pop_back();
        }
    }

    void failed(int depth)
    {
        m_place.failed(depth);
        for (auto& open : m_open) {
            if (depth >= open.depth)
                open.tally.failed(depth - open.depth);
        }
    }

    PlaceMeasurement result(bool completed)
    {
        PlaceMeasurement measurement{m_place.result(), {}};
        // A place inside that the walk did not finish is not given: it would be measured in part.
        if (completed)
            measurement.inside = std::move(m_inside);
        return measurement;
    }

private:
    struct Open
    {
        int depth;
        std::string path;
        Tally tally;
    };

    std::set<std::string, std::less<>> m_wanted;
    std::int64_t m_entryLimit;
    Tally m_place;
    std::vector<Open> m_open;
    std::map<std::string, DirectoryMetrics> m_inside;
};

} // namespace

PlaceMeasurement measurePlace(const std::filesystem::path& place, const std::vector<std::string>& inside,
                              std::stop_token stop, std::int64_t entryLimit)
{
    // What the place names is looked at before anything is opened: a link to a device or a pipe
    // (/dev/tty0) must not be opened, not even to be measured.
    struct stat target
    {};
    if (::stat(place.c_str(), &target) != 0)
        return {DirectoryMetrics{0, 0, std::nullopt, false, false}, {}};
    if (!S_ISDIR(target.st_mode) && !S_ISREG(target.st_mode))
        return {DirectoryMetrics{}, {}};
    FileStat stat;
    int fd = ::open(place.c_str(), O_PATH | O_CLOEXEC);
    const bool measured = fd >= 0 && !statOpen(fd, stat);
    closeFileHandleQuietly(fd);
    if (!measured)
        return {DirectoryMetrics{0, 0, std::nullopt, false, false}, {}};
    if (stat.isRegularFile)
        return {fileMetrics(stat), {}};
    if (!stat.isDirectory) // swapped since it was looked at
        return {DirectoryMetrics{}, {}};
    MeasureVisitor visitor(inside, entryLimit);
    const bool completed = walkTree(place, visitor, stop);
    return visitor.result(completed);
}

DirectoryMetrics measureDirectory(const std::filesystem::path& place, std::stop_token stop,
                                  std::int64_t entryLimit)
{
    return measurePlace(place, {}, std::move(stop), entryLimit).metrics;
}

} // namespace brimvale
