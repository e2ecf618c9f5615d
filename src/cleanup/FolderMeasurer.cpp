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
#include <sys/sysmacros.h>
#include <unistd.h>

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
    FileIdentitySet hardLinks; ///< files with more than one name, counted already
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

    if (entry.isSymbolicLink) {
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
    FolderMeasurement result;
    if (job.measurable && !job.cancelled) {
        result.size = job.bytes.load();
        result.contentSize = job.contentBytes.load();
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

std::shared_ptr<const DirectoryHandle> FolderMeasurer::shareFolder(int fd)
{
    if (++m_sharedFolders > maximumSharedFolders) {
        --m_sharedFolders;
        return nullptr;
    }
    const int shared = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (shared < 0) {
        --m_sharedFolders;
        return nullptr;
    }
    return std::shared_ptr<const DirectoryHandle>(new DirectoryHandle(shared),
                                                  [this](const DirectoryHandle* handle) {
                                                      delete handle;
                                                      --m_sharedFolders;
                                                  });
}

void FolderMeasurer::walkFolder(FolderTask task)
{
    Job& job = *task.job;
    if (m_stop.stop_requested() || job.cancelled) {
        job.cancelled = true;
        finishTask(job);
        return;
    }
    FolderWalk walk(task.parent->fd());
    if (walk.enter(task.name, task.identity)) {
        // Unreadable, gone or swapped: left out of the sum, like any unreadable entry.
        finishTask(job);
        return;
    }
    // The walk never goes back above the folder it entered, so its parent is not needed any more.
    task.parent.reset();
    if (folderOpenedHook)
        folderOpenedHook(task.name);

    unsigned mask = STATX_TYPE | STATX_BLOCKS | STATX_NLINK | STATX_INO;
    if (job.withDates)
        mask |= STATX_MTIME;
    std::int64_t bytes = 0;
    std::int64_t contentBytes = 0;
    std::int64_t newest = noTime;
    bool stopped = false;
    // Handed folders share one descriptor of the folder that holds them, made when the first is handed.
    std::shared_ptr<const DirectoryHandle> shared;
    while (walk.depth() > 0) {
        if (m_stop.stop_requested()) {
            stopped = true;
            break;
        }
        const DirectoryEntryName* entry = walk.next();
        if (!entry) {
            shared.reset();
            if (walk.leave())
                break; // a folder above could not be taken up again: what was counted stands
            continue;
        }
        struct statx info
        {};
        if (::statx(walk.fd(), entry->name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &info) != 0)
            continue;
        const FileIdentity identity{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
        // A mount point or a bind-mounted file: another file system's, never freed with this item.
        if (((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
             (info.stx_attributes & STATX_ATTR_MOUNT_ROOT)) ||
            identity.device != job.device)
            continue;
        if (job.withDates && (info.stx_mask & STATX_MTIME))
            newest = std::max(newest, nanoseconds({info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec}));
        const std::int64_t blocks =
            (info.stx_mask & STATX_BLOCKS) ? static_cast<std::int64_t>(info.stx_blocks) * 512 : 0;
        if (!S_ISDIR(info.stx_mode)) {
            if (info.stx_nlink > 1) {
                std::lock_guard lock(job.linksMutex);
                if (!job.hardLinks.insert(identity))
                    continue;
            }
            bytes = saturatingAdd(bytes, blocks);
            contentBytes = saturatingAdd(contentBytes, blocks);
            continue;
        }
        bytes = saturatingAdd(bytes, blocks);
        // A thread waiting for work takes this folder; otherwise the walk goes into it itself.
        if (m_idleHelpers.load(std::memory_order_relaxed) > 0) {
            std::unique_lock lock(m_mutex);
            if (static_cast<std::size_t>(m_idleHelpers.load()) > m_tasks.size() &&
                (shared || (shared = shareFolder(walk.fd())))) {
                ++job.pendingFolders;
                m_tasks.push_back({&job, shared, entry->name, identity});
                lock.unlock();
                m_changed.notify_one();
                continue;
            }
        }
        const std::string name = entry->name;
        if (!walk.enter(name, identity)) {
            shared.reset();
            if (folderOpenedHook)
                folderOpenedHook(name);
        }
    }
    if (stopped)
        job.cancelled = true;
    addSaturating(job.bytes, bytes);
    addSaturating(job.contentBytes, contentBytes);
    raiseTo(job.newest, newest);
    finishTask(job);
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
