#include "cleanup/FolderMeasurer.h"

#include "platform/DiskUsage.h"
#include "platform/FolderWalk.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace brimvale {
namespace {

std::function<void(const std::string&)> folderOpenedHook;

constexpr std::int64_t noTime = std::numeric_limits<std::int64_t>::min();

std::int64_t nanoseconds(const FileTime& time)
{
    return time.seconds * 1'000'000'000 + static_cast<std::int64_t>(time.nanoseconds);
}

FileTime fileTime(std::int64_t nanoseconds)
{
    std::int64_t seconds = nanoseconds / 1'000'000'000;
    std::int64_t rest = nanoseconds % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        --seconds;
    }
    return {seconds, static_cast<std::uint32_t>(rest)};
}

void raiseTo(std::atomic<std::int64_t>& value, std::int64_t candidate)
{
    std::int64_t current = value.load(std::memory_order_relaxed);
    while (candidate > current &&
           !value.compare_exchange_weak(current, candidate, std::memory_order_relaxed)) {
    }
}

void addSaturating(std::atomic<std::int64_t>& value, std::int64_t bytes)
{
    std::int64_t current = value.load(std::memory_order_relaxed);
    while (!value.compare_exchange_weak(current, saturatingAdd(current, bytes), std::memory_order_relaxed)) {
    }
}

} // namespace

/// The part of an item's figures one task found, added to the item's when the task ends.
struct FolderMeasurer::Tally
{
    std::int64_t bytes = 0;
    std::int64_t contentBytes = 0;
    std::int64_t newest = noTime;
    /// Every name met of a file with several names, counted when the item is done (`Job::settleLinks`).
    std::vector<LinkedFile> linkedNames;
};

struct FolderMeasurer::Job
{
    std::uint64_t device = 0;
    bool withDates = false;
    std::atomic<std::int64_t> bytes{0};
    std::atomic<std::int64_t> contentBytes{0}; ///< of what is not a folder
    std::atomic<std::int64_t> newest{noTime};  ///< nanoseconds since the epoch
    std::atomic<bool> cancelled{false};
    std::atomic<std::size_t> pendingFolders{0};
    bool measurable = true; ///< false: absent whatever the walk finds
    bool done = false;      ///< under the measurer's mutex
    std::mutex linksMutex;
    /// Every name of a file with several names the tasks met, one entry each, in no order. The tasks hand
    /// theirs over once each rather than look every name up under a shared lock, which serialised them.
    std::vector<LinkedFile> linkedNames;

    /// Counts an item of this job as a statx of it described it; false (counting nothing) for one of another
    /// file system: a mount point, a bind-mounted file or a btrfs subvolume, never freed with this item.
    bool count(const FileStat& item, Tally& tally)
    {
        if (item.isMountRoot || item.identity.device != device)
            return false;
        if (withDates && item.modified)
            tally.newest = std::max(tally.newest, nanoseconds(*item.modified));
        const std::int64_t blocks = allocatedBytes(item);
        if (!item.isDirectory) {
            if (item.hardLinkCount > 1) {
                tally.linkedNames.push_back({item.identity, blocks, item.hardLinkCount, 1});
                return true;
            }
            tally.contentBytes = saturatingAdd(tally.contentBytes, blocks);
        }
        tally.bytes = saturatingAdd(tally.bytes, blocks);
        return true;
    }

    void add(const Tally& tally)
    {
        addSaturating(bytes, tally.bytes);
        addSaturating(contentBytes, tally.contentBytes);
        raiseTo(newest, tally.newest);
        if (!tally.linkedNames.empty()) {
            std::lock_guard lock(linksMutex);
            linkedNames.insert(linkedNames.end(), tally.linkedNames.begin(), tally.linkedNames.end());
        }
    }

    /// Counts each file of several names once into the sizes, and returns those with names outside the
    /// item, each once, by dev:ino. Only once the walk is over: no task counts into the job any more.
    std::vector<LinkedFile> settleLinks(std::int64_t& size, std::int64_t& content)
    {
        // One file system: the inode alone tells the files apart.
        std::sort(linkedNames.begin(), linkedNames.end(),
                  [](const LinkedFile& a, const LinkedFile& b) { return a.identity.inode < b.identity.inode; });
        std::vector<LinkedFile> shared;
        for (std::size_t first = 0; first < linkedNames.size();) {
            std::size_t last = first + 1;
            while (last < linkedNames.size() && linkedNames[last].identity.inode == linkedNames[first].identity.inode)
                ++last;
            LinkedFile file = linkedNames[first];
            file.namesInside = last - first;
            size = saturatingAdd(size, file.bytes);
            content = saturatingAdd(content, file.bytes);
            if (file.namesInside < file.linkCount)
                shared.push_back(file);
            first = last;
        }
        return shared;
    }
};

FolderMeasurer::FolderMeasurer(std::stop_token stop) : m_stop(std::move(stop)) {}

FolderMeasurer::~FolderMeasurer()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
    m_helpers.clear(); // joins
}

std::size_t FolderMeasurer::add(std::shared_ptr<const DirectoryHandle> parent, std::uint64_t parentDevice,
                                const std::string& name, const CleanupEntryStat& entry, bool withDates)
{
    std::unique_lock lock(m_mutex);
    Job& job = m_jobs.emplace_back();
    const std::size_t index = m_jobs.size() - 1;
    job.device = entry.device;
    job.withDates = withDates;
    if (entry.modified)
        job.newest = nanoseconds(*entry.modified);

    if (!entry.isDirectory && !entry.isSymbolicLink && entry.hardLinkCount > 1) {
        // A file of several names: one of them is the item.
        const FileIdentity identity{entry.device, entry.inode};
        job.linkedNames.push_back({identity, entry.allocatedSize.value_or(0), entry.hardLinkCount, 1});
        job.done = true;
    } else if (entry.isSymbolicLink) {
        // Measured as the link itself, and only while what it names exists.
        struct stat target
        {};
        job.measurable = ::fstatat(parent->fd(), name.c_str(), &target, 0) == 0;
        job.bytes = entry.allocatedSize.value_or(0);
        job.contentBytes = job.bytes.load();
        job.done = true;
    } else if (!entry.isDirectory) {
        job.bytes = entry.allocatedSize.value_or(0);
        job.contentBytes = job.bytes.load();
        job.done = true;
    } else if (entry.isMountRoot || entry.device != parentDevice) {
        // Another file system: measuring it would count what a removal here never frees.
        job.measurable = false;
        job.done = true;
    } else {
        // The folder's own blocks count, as "du" counts them; its identity is what the walk must find.
        FileStat folder;
        if (statAt(parent->fd(), name.c_str(), folder) || !folder.isDirectory) {
            job.measurable = false;
            job.done = true;
            return index;
        }
        job.bytes = allocatedBytes(folder);
        job.pendingFolders = 1;
        m_tasks.push_back({&job, std::move(parent), name, folder.identity});
        lock.unlock();
        m_changed.notify_one();
    }
    return index;
}

void FolderMeasurer::start(int threads)
{
    for (int i = 0; i < threads; ++i)
        m_helpers.emplace_back([this] { runHelper(); });
}

FolderMeasurement FolderMeasurer::measurement(std::size_t index)
{
    std::unique_lock lock(m_mutex);
    Job& job = m_jobs[index];
    while (!job.done) {
        if (!m_tasks.empty()) {
            // Help rather than wait: with no helpers this is where all the work happens.
            FolderTask task = std::move(m_tasks.back());
            m_tasks.pop_back();
            lock.unlock();
            walkFolder(std::move(task));
            lock.lock();
            continue;
        }
        ++m_idleHelpers;
        m_changed.wait(lock);
        --m_idleHelpers;
    }
    // Done: no task counts into the job any more, and only this thread adds jobs, so the helpers may go on
    // with the next items while this one's files of several names are counted.
    lock.unlock();
    FolderMeasurement result;
    if (job.measurable && !job.cancelled) {
        std::int64_t size = job.bytes.load();
        std::int64_t content = job.contentBytes.load();
        result.sharedFiles = job.settleLinks(size, content);
        result.size = size;
        result.contentSize = content;
        result.freedBytes = size;
        for (const auto& file : result.sharedFiles)
            result.freedBytes -= file.bytes;
    }
    if (job.withDates && job.newest != noTime)
        result.newestModified = fileTime(job.newest);
    return result;
}

FolderMeasurement FolderMeasurer::measureOne(std::shared_ptr<const DirectoryHandle> parent,
                                             std::uint64_t parentDevice, const std::string& name,
                                             const CleanupEntryStat& entry, bool withDates,
                                             std::stop_token stop)
{
    FolderMeasurer measurer(std::move(stop));
    return measurer.measurement(measurer.add(std::move(parent), parentDevice, name, entry, withDates));
}

void FolderMeasurer::setFolderOpenedHook(std::function<void(const std::string&)> hook)
{
    folderOpenedHook = std::move(hook);
}

void FolderMeasurer::runHelper()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idleHelpers;
        m_changed.wait(lock, [this] { return m_closing || !m_tasks.empty(); });
        --m_idleHelpers;
        if (m_tasks.empty())
            return;
        FolderTask task = std::move(m_tasks.back());
        m_tasks.pop_back();
        lock.unlock();
        walkFolder(std::move(task));
        lock.lock();
    }
}

std::shared_ptr<const DirectoryHandle> FolderMeasurer::shareFolder(DirectoryHandle& folder)
{
    if (++m_sharedFolders > maximumSharedFolders) {
        --m_sharedFolders;
        return nullptr;
    }
    return std::shared_ptr<const DirectoryHandle>(new DirectoryHandle(std::move(folder)),
                                                  [this](const DirectoryHandle* handle) {
                                                      delete handle;
                                                      --m_sharedFolders;
                                                  });
}

void FolderMeasurer::pushTasks(Job& job, std::shared_ptr<const DirectoryHandle> parent,
                               std::vector<std::string> names)
{
    job.pendingFolders += names.size();
    {
        std::lock_guard lock(m_mutex);
        for (auto& name : names)
            m_tasks.push_back({&job, parent, std::move(name), std::nullopt});
    }
    m_changed.notify_all();
}

void FolderMeasurer::walkFolder(FolderTask task)
{
    Job& job = *task.job;
    if (m_stop.stop_requested() || job.cancelled) {
        job.cancelled = true;
        finishTask(job);
        return;
    }
    Tally tally;
    DirectoryHandle folder(openFolderAt(task.parent->fd(), task.name.c_str(), true));
    const int openError = folder.isOpen() ? 0 : errno;
    FileStat opened;
    if (!folder.isOpen()) {
        // Unreadable, or gone since it was listed. An unreadable folder's own blocks count, as du counts
        // them; a mount point (EXDEV) is another file system's.
        if (!task.counted && openError != EXDEV && !statAt(task.parent->fd(), task.name.c_str(), opened) &&
            opened.isDirectory)
            job.count(opened, tally);
        job.add(tally);
        finishTask(job);
        return;
    }
    // Its own blocks come from the descriptor: what is counted is what is listed. A mount point, opened
    // where the kernel has no openat2, is left by its mount flag.
    if (statOpen(folder.fd(), opened) || opened.isMountRoot ||
        (task.counted ? opened.identity != *task.counted : !job.count(opened, tally))) {
        finishTask(job); // swapped since it was counted, or another file system's (a btrfs subvolume)
        return;
    }
    task.parent.reset();
    if (folderOpenedHook)
        folderOpenedHook(task.name);

    bool stopped = false;
    std::vector<std::string> subfolders;
    // An error ends the listing early; what was read by then counts.
    (void)folder.forEachEntry([&](const char* name, unsigned char type) {
        if (m_stop.stop_requested()) {
            stopped = true;
            return false;
        }
        // A folder is counted by the task that opens it.
        if (type == DT_DIR) {
            subfolders.emplace_back(name);
            return true;
        }
        FileStat item;
        if (statAt(folder.fd(), name, item))
            return true;
        if (item.isDirectory)
            subfolders.emplace_back(name);
        else
            job.count(item, tally);
        return true;
    });
    if (!stopped && !subfolders.empty()) {
        if (auto shared = shareFolder(folder))
            pushTasks(job, std::move(shared), std::move(subfolders));
        else
            stopped = !walkBelow(job, folder.fd(), subfolders, tally);
    }
    if (stopped)
        job.cancelled = true;
    job.add(tally);
    finishTask(job);
}

bool FolderMeasurer::walkBelow(Job& job, int folderFd, const std::vector<std::string>& names, Tally& tally)
{
    for (const auto& top : names) {
        FolderWalk walk(folderFd);
        FileStat opened;
        // Enters the folder `name` of `parentFd`, the deepest folder, and counts it; false when it was not
        // entered.
        const auto enter = [&](const std::string& name, int parentFd) {
            if (auto error = walk.enter(name, opened, true)) {
                // As for a task: an unreadable folder's own blocks count.
                if (error.value() != EXDEV && !statAt(parentFd, name.c_str(), opened) && opened.isDirectory)
                    job.count(opened, tally);
                return false;
            }
            if (!job.count(opened, tally)) {
                (void)walk.leave(); // its parent is still open: there is nothing to take up again
                return false;
            }
            if (folderOpenedHook)
                folderOpenedHook(name);
            return true;
        };
        enter(top, folderFd);
        // Handed folders share one descriptor of the folder that holds them, made when the first is handed.
        std::shared_ptr<const DirectoryHandle> shared;
        while (walk.depth() > 0) {
            if (m_stop.stop_requested())
                return false;
            const DirectoryEntryName* entry = walk.next();
            if (!entry) {
                shared.reset();
                if (walk.leave())
                    break; // a folder above could not be taken up again: what was counted stands
                continue;
            }
            FileStat item;
            if (entry->type != DT_DIR) {
                if (statAt(walk.fd(), entry->name.c_str(), item))
                    continue;
                if (!item.isDirectory) {
                    job.count(item, tally);
                    continue;
                }
            }
            // A thread waiting for work takes this folder; otherwise the walk goes into it itself.
            if (m_idleHelpers.load(std::memory_order_relaxed) > 0) {
                std::unique_lock lock(m_mutex);
                if (static_cast<std::size_t>(m_idleHelpers.load()) > m_tasks.size() && !shared) {
                    DirectoryHandle copy(::fcntl(walk.fd(), F_DUPFD_CLOEXEC, 0));
                    if (copy.isOpen())
                        shared = shareFolder(copy);
                }
                if (static_cast<std::size_t>(m_idleHelpers.load()) > m_tasks.size() && shared) {
                    ++job.pendingFolders;
                    m_tasks.push_back({&job, shared, entry->name, std::nullopt});
                    lock.unlock();
                    m_changed.notify_one();
                    continue;
                }
            }
            const std::string name = entry->name;
            if (enter(name, walk.fd()))
                shared.reset();
        }
    }
    return true;
}

void FolderMeasurer::finishTask(Job& job)
{
    if (job.pendingFolders.fetch_sub(1) != 1)
        return;
    {
        std::lock_guard lock(m_mutex);
        job.done = true;
    }
    m_changed.notify_all();
}

} // namespace brimvale
