#include "cleanup/FolderMeasurer.h"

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
    std::atomic<std::int64_t> newest{noTime}; ///< nanoseconds since the epoch
    std::atomic<bool> cancelled{false};
    std::atomic<std::size_t> pendingFolders{0};
    bool measurable = true; ///< false: absent whatever the walk finds
    bool done = false;      ///< under the measurer's mutex
    std::mutex linksMutex;
    std::unordered_set<FileIdentity, FileIdentityHash> hardLinks; ///< files with more than one name, seen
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
        job.done = true;
    } else if (!entry.isDirectory) {
        job.bytes = entry.allocatedSize.value_or(0);
        job.done = true;
    } else if (entry.isMountRoot || entry.device != parentDevice) {
        // Another file system: measuring it would count what a removal here never frees.
        job.measurable = false;
        job.done = true;
    } else {
        job.pendingFolders = 1;
        m_tasks.push_back({&job, std::move(parent), name});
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
        m_changed.wait(lock);
    }
    FolderMeasurement result;
    if (job.measurable && !job.cancelled)
        result.size = job.bytes.load();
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
        m_changed.wait(lock, [this] { return m_closing || !m_tasks.empty(); });
        if (m_tasks.empty())
            return;
        FolderTask task = std::move(m_tasks.back());
        m_tasks.pop_back();
        lock.unlock();
        walkFolder(std::move(task));
        lock.lock();
    }
}

void FolderMeasurer::walkFolder(FolderTask task)
{
    Job& job = *task.job;
    if (m_stop.stop_requested() || job.cancelled) {
        job.cancelled = true;
        finishTask(job);
        return;
    }
    std::error_code error;
    const auto folder =
        std::make_shared<DirectoryHandle>(openFolderBeneath(task.parent->fd(), task.name, true, error));
    task.parent.reset();
    if (error) {
        // Unreadable, gone, or the root of another mount: left out of the sum, like any unreadable entry.
        finishTask(job);
        return;
    }
    if (folderOpenedHook)
        folderOpenedHook(task.name);

    unsigned mask = STATX_TYPE | STATX_BLOCKS | STATX_NLINK | STATX_INO;
    if (job.withDates)
        mask |= STATX_MTIME;
    std::int64_t bytes = 0;
    std::int64_t newest = noTime;
    std::vector<std::string> subfolders;
    bool stopped = false;
    // An error ends the listing early; what was read by then counts.
    (void)folder->forEachEntry([&](const char* name, unsigned char type) {
        if (m_stop.stop_requested()) {
            stopped = true;
            return false;
        }
        // A folder adds nothing itself, so it needs no statx unless its date is asked for.
        if (type == DT_DIR && !job.withDates) {
            subfolders.emplace_back(name);
            return true;
        }
        struct statx info
        {};
        if (::statx(folder->fd(), name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &info) != 0)
            return true;
        if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
            (info.stx_attributes & STATX_ATTR_MOUNT_ROOT))
            return true; // a mount point or a bind-mounted file: another file system's
        if (job.withDates && (info.stx_mask & STATX_MTIME))
            newest = std::max(newest, nanoseconds({info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec}));
        if (S_ISDIR(info.stx_mode)) {
            subfolders.emplace_back(name);
            return true;
        }
        if (info.stx_nlink > 1) {
            std::lock_guard lock(job.linksMutex);
            if (!job.hardLinks.insert({makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino}).second)
                return true;
        }
        if (info.stx_mask & STATX_BLOCKS)
            bytes = saturatingAdd(bytes, static_cast<std::int64_t>(info.stx_blocks) * 512);
        return true;
    });
    if (stopped)
        job.cancelled = true;
    addSaturating(job.bytes, bytes);
    raiseTo(job.newest, newest);

    if (!stopped && !subfolders.empty()) {
        job.pendingFolders += subfolders.size();
        {
            std::lock_guard lock(m_mutex);
            for (auto& name : subfolders)
                m_tasks.push_back({&job, folder, std::move(name)});
        }
        m_changed.notify_all();
    }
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
