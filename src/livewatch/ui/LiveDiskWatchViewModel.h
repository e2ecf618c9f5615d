#pragma once

#include "livewatch/LiveDiskEventMatcher.h"
#include "livewatch/LiveDiskEventSource.h"
#include "livewatch/LiveDiskFolderProblem.h"
#include "livewatch/LiveDiskGrowthEvent.h"
#include "livewatch/LiveDiskWatchClock.h"
#include "livewatch/LiveDiskWatchFolder.h"
#include "livewatch/LiveDiskWatchStore.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace brimvale {

class TaskHandle;
class UserDefaults;

/// The Live Disk Watch feature: up to 12 chosen folders, re-measured after changes below them and
/// periodically, and the history of their size changes of at least 1 MiB (the newest 500 kept).
///
/// Creating the model loads both lists (LiveDiskWatchStore), re-opens the folders' bookmarks and, with
/// monitoring enabled, starts the event source and the polling and measures every folder once without
/// recording. Changes named by the event source are collected and measured 1.5 s after the last batch, and
/// no later than 3 s after the first one, so a folder that keeps changing is still measured every few
/// seconds; the polling measures all folders one interval after each pass. One refresh runs at a time and
/// measures its folders one after another; a refresh asked for while one runs is dropped. Folders a dropped
/// or cancelled event refresh did not measure are kept for the next one, so no change is lost, and changes
/// named while an event refresh measures wait for it to end rather than stop it. Each event says what
/// measured it.
///
/// A folder whose file system is no longer mounted (the mount point of its last measurement is gone from
/// the mount table), or is mounted but does not answer (a FUSE volume whose daemon is gone), is not
/// measured: it keeps its size, records no change and is marked, without an alert; once that file system
/// is mounted again, or answers again, the folder is watched anew and measured without recording what it
/// holds as a change. A folder found on another file system than at its last measurement is measured the
/// same way. They are found when the event source tells of a change of the mount table, else by the next
/// measurement, which also asks again once it is done: a volume that went during a long measure leaves its
/// folder as it was, never a change recorded from what was left of it.
///
/// Failures never reach the caller: what the user must see is published in `error` (the folder limit, a
/// folder that cannot be measured, reported once until it can be measured again, and again by every
/// refresh the user asks for unless it is gone, which its card shows instead) until the screen clears it or
/// the folder is measured again. What the last measurement of a folder found
/// instead of a size stays published in `folderProblems` until a measurement succeeds; a folder that is
/// gone, or replaced by a file or a link, is waited for by the event source and measured when it is back.
///
/// Stored lists that cannot be read are kept aside by the store; stored folder records that cannot be read
/// are left out and the others watched, stored history records that cannot be read are left out and the
/// others kept, and stored folders that may not be watched ("/", the home folder, a folder on a kernel file
/// system) are dropped, the stored list kept aside first in each case; `storageNotice` names the folders,
/// counts the history records and tells the user so for the rest of the run.
///
/// Threading: a main-thread object; every method and field belongs to the main thread. Measurements run on
/// worker threads and their results come back through the event loop, only while the model exists.
/// Destroying the model cancels its refresh, stops its timers and stops the event source (joining its
/// threads).
class LiveDiskWatchViewModel : public QObject
{
    Q_OBJECT

public:
    /// Measures one folder on a worker thread: its size in bytes, or nothing when that failed. Gives up
    /// soon after the token fires.
    using Measure = std::function<std::optional<std::int64_t>(const std::filesystem::path&, std::stop_token)>;

    /// What the model listens and waits with; each left empty takes the application's own (the
    /// file-system event stream, the system clock).
    struct Environment
    {
        std::unique_ptr<LiveDiskEventSource> eventSource;
        std::shared_ptr<LiveDiskWatchClock> clock;
    };

    static constexpr std::size_t folderLimit = 12;
    static constexpr std::size_t eventLimit = 500;
    /// The smallest change recorded (1 MiB).
    static constexpr std::int64_t recordedChangeBytes = 1'048'576;
    /// The quiet time after the last batch of changes before the folders are measured.
    static constexpr std::chrono::nanoseconds debounceDelay{1'500'000'000};
    /// The longest folders named by changes wait for their measurement, from the first batch that named
    /// one of them: changes that never pause still get measured.
    static constexpr std::chrono::nanoseconds longestDebounce{3'000'000'000};
    /// The shortest polling interval, in seconds.
    static constexpr double minimumPollingInterval = 0.25;

    /// `measure` empty: the model's own LiveDiskFolderMeasurer. The polling interval is raised to at least
    /// 0.25 s. `defaults` must outlive the model.
    explicit LiveDiskWatchViewModel(UserDefaults& defaults, bool monitoringEnabled = true,
                                    Measure measure = {},
                                    std::chrono::duration<double> pollingInterval = std::chrono::seconds(60),
                                    QObject* parent = nullptr, Environment environment = {});
    ~LiveDiskWatchViewModel() override;

    // Published state.

    /// At most 12, no path twice, sorted by display name (a loaded list is taken as stored).
    const std::vector<LiveDiskWatchFolder>& folders() const { return m_folders; }
    /// Newest first.
    const std::vector<LiveDiskGrowthEvent>& events() const { return m_events; }
    /// Replaces the history (the screen's Clear History, followed by `saveEvents`).
    void setEvents(std::vector<LiveDiskGrowthEvent> events);
    /// Monitoring is enabled and at least one folder is watched.
    bool monitoringActive() const { return m_monitoringActive; }
    /// The event source runs.
    bool eventStreamActive() const { return m_eventStreamActive; }
    /// The folders the event source could not watch wholly (the application's watch budget was spent):
    /// changes below them that it does not report are found by the polling.
    const QSet<QUuid>& notFullyWatchedFolderIDs() const { return m_notFullyWatchedFolderIDs; }
    bool isRefreshing() const { return m_isRefreshing; }
    /// "Measuring <name>" while that folder is measured; empty otherwise.
    const QString& currentStatus() const { return m_currentStatus; }
    /// The last failure message; the screen clears it.
    const std::optional<QString>& error() const { return m_error; }
    /// What the last measurement of each folder found instead of a size; a folder measured successfully (or
    /// not yet tried) has no entry.
    const QHash<QUuid, LiveDiskFolderProblem>& folderProblems() const { return m_folderProblems; }
    /// One line on stored lists that could not be read, or stored folders that were left out (by path, or
    /// by place in the list for a record without one), or how many stored history records were, and where
    /// the stored value is kept; empty when everything read.
    const QString& storageNotice() const { return m_storageNotice; }
    void setError(std::optional<QString> error);

    bool monitoringEnabled() const { return m_monitoringEnabled; }
    std::uint64_t pollingIntervalNanoseconds() const { return m_pollingIntervalNanoseconds; }

    // Operations.

    /// Watches the folders at `urls` (links resolved): a folder that is not a directory, "/", the home
    /// folder, on a kernel file system (/proc, /sys, ...), already watched, or over the limit of 12 is
    /// skipped. When nothing could be added while 12 are
    /// watched, `error` names the limit. New folders (and every folder never measured above 0 bytes) are
    /// measured at once, without recording.
    void addFolders(const std::vector<std::filesystem::path>& urls);
    /// Stops watching a folder; its events stay in the history.
    void removeFolder(const QUuid& id);
    /// Measures every folder (see `refreshFolders`).
    void refreshAll(bool recordEvents);
    /// Measures the folders `ids` one after another, in list order; with `recordEvents`, a change of at
    /// least 1 MiB against a previous size of at least 1 byte becomes an event, carrying `changedPath` when
    /// that lies inside the folder. Does nothing for no ids or while a refresh runs. A folder that cannot be
    /// measured is reported even when its failure was reported before. Ends by cutting the history to 500
    /// and saving.
    void refreshFolders(const QSet<QUuid>& ids, std::optional<QString> changedPath, bool recordEvents);
    /// Rebuilds the event source and the polling for the current folders.
    void restartMonitoring();
    /// Matches changed paths to the folders and schedules their measurement (what the event source
    /// reports, already matched, through `handleEventMatch`).
    void handleEventPaths(const std::vector<std::filesystem::path>& paths);
    void handleEventMatch(const LiveDiskEventMatch& match);
    /// "Monitoring paused", "Live events + periodic verification" or "Checks for changes every minute".
    QString statusDescription() const;
    /// "Brimvale could not measure <name>. The folder may have moved or its permission may have changed."
    static QString measureFailureMessage(const QString& name);

    // Storage and summaries.

    /// Stores the lists.
    void saveFolders();
    void saveEvents();
    std::int64_t growthLast24Hours() const;
    std::int64_t shrinkLast24Hours() const;
    int rapidGrowthCountLast24Hours() const;

    // For tests.
    const QSet<QUuid>& pendingFolderIDs() const { return m_pendingFolderIDs; }
    /// The folders on which access was started, with the path it was started on.
    const QHash<QUuid, std::filesystem::path>& scopedURLs() const { return m_scopedURLs; }
    const LiveDiskWatchStore& store() const { return m_store; }
    const LiveDiskWatchClock& clock() const { return *m_clock; }

Q_SIGNALS:
    void foldersChanged();
    void eventsChanged();
    void monitoringActiveChanged(bool active);
    void eventStreamActiveChanged(bool active);
    void watchCoverageChanged();
    void isRefreshingChanged(bool refreshing);
    void currentStatusChanged(const QString& status);
    void errorChanged();
    void folderProblemsChanged();

private:
    // Who started a refresh; cancelling that owner cancels the refresh.
    enum class RefreshOwner
    {
        debounce, ///< changes named by the event source
        polling,
        added, ///< the measurement of new folders
        other, ///< first measurement, Refresh
    };
    struct Refresh
    {
        std::uint64_t serial = 0;
        RefreshOwner owner = RefreshOwner::other;
        std::uint64_t pollingGeneration = 0; ///< the polling run that started it (polling refreshes)
        /// By folder: the first changed path inside it.
        QHash<QUuid, QString> changedPaths;
        /// By folder: the paths inside it that the batches named (see `m_pendingNamedPaths`).
        QHash<QUuid, std::vector<std::filesystem::path>> namedPaths;
        bool recordEvents = false;
        LiveDiskGrowthEvent::MeasuredBy measuredBy = LiveDiskGrowthEvent::MeasuredBy::manualRefresh;
        std::deque<QUuid> remaining; ///< in list order
        bool cancelled = false;
        /// The folder being measured: its id and its name when the measurement began.
        QUuid measuringId;
        QString measuringName;
        /// Where its file system was mounted when its measurement began (nothing when unknown).
        std::optional<std::filesystem::path> measuringMountPoint;
        std::shared_ptr<TaskHandle> measuring;
        /// The folders it did not measure because it was cancelled.
        QSet<QUuid> unfinished;
    };

    // LiveDiskWatchViewModel.cpp: lists, storage, adding and removing.
    void loadPersistedState();
    void restoreFolderAccess();
    void sortFolders();
    void setMonitoringActive(bool active);
    void setEventStreamActive(bool active);
    void setNotFullyWatchedFolderIDs(QSet<QUuid> ids);
    void setIsRefreshing(bool refreshing);
    void setCurrentStatus(const QString& status);
    /// Marks a folder that could not be measured and reports it, unless its failure is already reported and
    /// `again` is false.
    void measureFailed(const QUuid& id, const QString& name, LiveDiskFolderProblem problem, bool again);
    /// The folder `id` was measured (or is no longer watched): a failure reported for it is over, and the
    /// alert about it, when it is the one shown, goes away.
    void failureOver(const QUuid& id);
    void setFolderProblem(const QUuid& id, std::optional<LiveDiskFolderProblem> problem);
    void composeStorageNotice(const QStringList& refusedFolders);

    // LiveDiskWatchViewModelRefresh.cpp: event batches, debounce, polling and the refresh itself.
    bool startRefresh(const QSet<QUuid>& ids, QHash<QUuid, QString> changedPaths, bool recordEvents,
                      RefreshOwner owner, QHash<QUuid, std::vector<std::filesystem::path>> namedPaths = {});
    /// Adds folders to `m_pendingFolderIDs`, with their changed paths unless newer ones are pending, and
    /// with the paths their batches named.
    void keepPending(const QSet<QUuid>& ids, const QHash<QUuid, QString>& changedPaths,
                     const QHash<QUuid, std::vector<std::filesystem::path>>& namedPaths);
    /// Adds `paths` to what the batches named in folder `id`, each once, up to the match's limit.
    void addNamedPaths(const QUuid& id, const std::vector<std::filesystem::path>& paths);
    void measureNext();
    /// A folder was measured at `size` (nothing when it could not be); `changedPath` is what its change is
    /// put down to, when the refresh had a path for it; `volumeProblem` what was found of its volume once
    /// the measure was done (gone or not answering), which makes the size worthless.
    void measured(std::uint64_t serial, std::optional<std::int64_t> size, std::optional<QString> changedPath,
                  std::optional<LiveDiskFolderProblem> volumeProblem);
    void finishRefresh();
    void cancelRefresh(RefreshOwner owner);
    /// Arms the debounce for the pending folders: 1.5 s from now, or less when the first of them has waited
    /// nearly the longest already.
    void armDebounce();
    /// Starts the event source over the current folders.
    void startEventSource();
    /// A file system was mounted or unmounted: folders whose volume went are marked at once, and those
    /// whose volume came back (or that now lie on another one) are measured as changed ones are.
    void mountsChanged();
    /// The folder `id`'s file system is no longer mounted, or does not answer (`problem` says which): marks
    /// it, and tells nothing else.
    void volumeUnavailable(const QUuid& id, LiveDiskFolderProblem problem);
    void debounceFired();
    void schedulePoll();
    void pollFired();
    std::vector<LiveDiskWatchedPath> watchedPaths() const;

    LiveDiskWatchStore m_store;
    const bool m_monitoringEnabled;
    Measure m_measure;
    std::uint64_t m_pollingIntervalNanoseconds;
    std::shared_ptr<LiveDiskWatchClock> m_clock;
    std::unique_ptr<LiveDiskEventSource> m_eventSource; ///< owned; stopped before anything else goes

    std::vector<LiveDiskWatchFolder> m_folders;
    std::vector<LiveDiskGrowthEvent> m_events;
    bool m_monitoringActive = false;
    bool m_eventStreamActive = false;
    QSet<QUuid> m_notFullyWatchedFolderIDs;
    bool m_isRefreshing = false;
    QString m_currentStatus;
    std::optional<QString> m_error;
    QHash<QUuid, LiveDiskFolderProblem> m_folderProblems;
    QString m_storageNotice;

    QHash<QUuid, std::filesystem::path> m_scopedURLs;
    QSet<QUuid> m_pendingFolderIDs;
    /// By pending folder: the first changed path inside it of the last batch that named it.
    QHash<QUuid, QString> m_pendingChangedPaths;
    /// By pending folder: the paths inside it that the batches since its last measurement named, first
    /// named first, at most `LiveDiskEventMatch::namedPathsPerFolder`. A change that the first changed path
    /// cannot explain (a drop while that path exists) is put down to one of these instead.
    QHash<QUuid, std::vector<std::filesystem::path>> m_pendingNamedPaths;
    /// When the first batch that named a pending folder came; empty while none is pending.
    std::optional<QDateTime> m_pendingSince;
    /// Folders whose last measurement failed and was reported.
    QSet<QUuid> m_failingFolderIDs;
    std::optional<QUuid> m_errorFolderID; ///< the folder the published error is about, if it is one's

    std::unique_ptr<Refresh> m_refresh; ///< the running refresh; absent when none runs
    std::uint64_t m_refreshSerial = 0;
    std::unique_ptr<LiveDiskWatchClock::Timer> m_debounceTimer; ///< armed while present
    std::unique_ptr<LiveDiskWatchClock::Timer> m_pollingTimer;  ///< armed while present
    std::uint64_t m_pollingGeneration = 0;                      ///< counts the restarts of the polling
};

} // namespace brimvale
