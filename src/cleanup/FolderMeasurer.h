#pragma once

#include "cleanup/CleanupFileAccess.h"
#include "cleanup/CleanupResult.h"
#include "platform/DiskUsage.h"
#include "platform/FileStat.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace brimvale {

/// What measuring one item found.
struct FolderMeasurement
{
    /// Allocated bytes as "du -sB1" counts them (`measureDiskUsage`): a file's or symbolic link's own, or a
    /// folder's own blocks and everything inside it (hidden entries included, each hard-linked file once).
    /// Absent when the item is missing, is a link whose target is missing, is the root of another mount, or
    /// the measurement was cancelled.
    std::optional<std::int64_t> size;
    /// The part of `size` that is not folders: a file's or link's own blocks, or what lies in a folder's
    /// files and links. 0 for a folder that holds only (empty) folders, which holds nothing to clean.
    std::int64_t contentSize = 0;
    /// The newest modification date of the item and of everything inside it; only when asked for.
    std::optional<FileTime> newestModified;
    /// What removing the item alone frees: `size` less its files with names outside it (hard links
    /// elsewhere keep their blocks). 0 when `size` is absent.
    std::int64_t freedBytes = 0;
    /// Those files, each once, so that what several items free together can be worked out
    /// (`DiskUsageCount::addShare`).
    std::vector<LinkedFile> sharedFiles;
};

/// Measures items, each a file or a whole folder tree, on several threads at once.
///
/// Every folder is a task: it is opened from its parent's descriptor without following a link and never
/// across a mount point (a bind mount included), counted by the statx of its descriptor with
/// `DiskUsageCount`'s rules (its size on disk, and what removing it frees), and listed; its entries are
/// stat'ed relative to it, and its subfolders become tasks that share its descriptor, so one large item is
/// measured in parallel too. At most `maximumSharedFolders` descriptors are shared by waiting tasks at once;
/// past that a task walks the folders below it itself with `FolderWalk` (no recursion, a few folders open per
/// walk, any depth), handing a folder it meets to a helper that waits for work once descriptors are free
/// again. An entry that cannot be read is left out and the walk goes on; links count their own size and are
/// never entered.
///
/// Threads: `add` and `measurement` are called from one owning thread; `start` spawns helpers that work
/// through the folders of every item added, the first added first. `measurement` waits for one item and
/// helps with the work meanwhile, so a measurer without helpers does all its work on the calling thread.
/// When `stop` is requested every walk ends at its next entry and every unfinished item measures as
/// absent. The destructor stops the helpers and waits for them.
class FolderMeasurer
{
public:
    explicit FolderMeasurer(std::stop_token stop);
    ~FolderMeasurer();
    FolderMeasurer(const FolderMeasurer&) = delete;
    FolderMeasurer& operator=(const FolderMeasurer&) = delete;

    /// Adds the entry `name` of the open folder `parent` (whose device is `parentDevice`), which a statx just
    /// described as `entry`, and returns its index. A folder on another device than its parent, or a mount
    /// root, measures as absent. With `withDates`, the newest modification inside is gathered too.
    std::size_t add(std::shared_ptr<const DirectoryHandle> parent, std::uint64_t parentDevice,
                    const std::string& name, const CleanupEntryStat& entry, bool withDates);

    /// Spawns `threads` helpers (none for 0).
    void start(int threads);

    /// Waits until item `index` is measured and returns what was found.
    FolderMeasurement measurement(std::size_t index);

    /// Measures one item on the calling thread.
    static FolderMeasurement measureOne(std::shared_ptr<const DirectoryHandle> parent,
                                        std::uint64_t parentDevice, const std::string& name,
                                        const CleanupEntryStat& entry, bool withDates, std::stop_token stop);

    /// Tests only: called, on the walking thread, with the entry name of each folder a walk has just opened;
    /// empty for none. Set it while no measurement runs.
    static void setFolderOpenedHook(std::function<void(const std::string&)> hook);

private:
    struct Job;
    struct Tally;
    struct FolderTask
    {
        Job* job;
        std::shared_ptr<const DirectoryHandle> parent; ///< kept open until the folder itself is open
        std::string name;
        /// For the item itself: its identity when `add` counted its own blocks, which the folder opened must
        /// have. Absent for a folder below it, which is counted as it is opened.
        std::optional<FileIdentity> counted;
    };

    static constexpr int maximumSharedFolders = 64;

    void runHelper();
    void walkFolder(FolderTask task);
    /// Walks the folders `names` of the open folder `folderFd` and all below them, on this thread but for
    /// what it hands to idle helpers; false when stopped.
    bool walkBelow(Job& job, int folderFd, const std::vector<std::string>& names, Tally& tally);
    void pushTasks(Job& job, std::shared_ptr<const DirectoryHandle> parent, std::vector<std::string> names);
    void finishTask(Job& job);
    /// `folder` as a descriptor that tasks may share; null (and `folder` left as it is) past the limit.
    std::shared_ptr<const DirectoryHandle> shareFolder(DirectoryHandle& folder);

    std::stop_token m_stop;
    std::mutex m_mutex;
    std::condition_variable m_changed; ///< a task was pushed, a job finished, or the helpers must end
    std::deque<Job> m_jobs;            ///< stable addresses: tasks point into it
    std::vector<FolderTask> m_tasks;   ///< a stack: the newest folder first keeps few folders open
    bool m_closing = false;
    std::atomic<int> m_idleHelpers{0};   ///< helpers waiting for a task
    std::atomic<int> m_sharedFolders{0}; ///< descriptors shared with tasks, alive now
    std::vector<std::jthread> m_helpers;
};

} // namespace brimvale
