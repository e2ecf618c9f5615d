// The monitoring half of LiveDiskWatchViewModel: the event source, the debounce of its batches, the
// polling and the refresh that measures folders one after another.

#include "base/NormalizedSelection.h"
#include "base/Task.h"
#include "livewatch/LiveDiskEventSource.h"
#include "livewatch/ui/LiveDiskWatchViewModel.h"
#include "platform/FileStat.h"
#include "platform/Volumes.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <limits>
#include <sys/stat.h>
#include <utility>

namespace brimvale {
namespace {

bool isThere(const std::filesystem::path& path)
{
    struct stat info
    {};
    return ::lstat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// What a measured change of a folder is put down to. The path the last batch named first, unless the
// change went the other way: a drop while that path is there (a folder deleted and made again with a new,
// smaller file), or a growth while it is gone. Then the first path the batches named that went the
// change's way stands in: one that is gone for a drop, one that is there for a growth; without one, the
// first path stays. Reads the file system: a worker thread's work.
std::optional<QString> pathBehindChange(bool grew, const std::optional<QString>& noted,
                                        const std::vector<std::filesystem::path>& named)
{
    if (!noted || named.empty())
        return noted;
    const auto text = [](const std::filesystem::path& path) {
        return QFile::decodeName(QByteArray::fromStdString(path.native()));
    };
    const auto first = std::find_if(named.begin(), named.end(),
                                    [&](const std::filesystem::path& path) { return text(path) == *noted; });
    if (first != named.end() && isThere(*first) == grew)
        return noted;
    const auto fitting = std::find_if(
        named.begin(), named.end(), [&](const std::filesystem::path& path) { return isThere(path) == grew; });
    return fitting != named.end() ? text(*fitting) : noted;
}

/// Where the file system holding `path` is mounted, by the mount table; nothing when the table cannot be
/// read.
std::optional<std::filesystem::path> mountPointOf(const std::filesystem::path& path,
                                                  const std::vector<MountEntry>& mounts)
{
    if (const auto entry = mountEntryFor(path, mounts))
        return entry->mountPoint;
    return std::nullopt;
}

bool isMountPoint(const std::filesystem::path& point, const std::vector<MountEntry>& mounts)
{
    return std::any_of(mounts.begin(), mounts.end(),
                       [&](const MountEntry& entry) { return entry.mountPoint == point; });
}

/// What stands at a watched folder's path instead of a folder; nothing when a folder is there. Measured
/// through a link, or as a file, the size would be that of something else (a link measures as nothing at
/// all): such a folder is unavailable, not empty.
std::optional<LiveDiskFolderProblem> problemAt(const std::filesystem::path& path)
{
    FileStat info;
    if (const std::error_code error = statPath(path, info)) {
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
            return LiveDiskFolderProblem::missing;
        // A FUSE volume whose daemon is gone answers so for everything on it: the folder did not move.
        if (error == std::errc::not_connected)
            return LiveDiskFolderProblem::volumeNotConnected;
        return LiveDiskFolderProblem::unmeasurable;
    }
    if (!info.isDirectory)
        return LiveDiskFolderProblem::notAFolder;
    return std::nullopt;
}

/// The volume of a folder just measured, asked again: gone from the mount table since the measure began at
/// `mountPoint`, or not answering. A measure that lost its volume on the way found what was left of it (the
/// empty folder it was mounted on, a walk cut short): never a size, let alone space reclaimed. Reads the
/// file system: a worker thread's work.
std::optional<LiveDiskFolderProblem> volumeProblemAfterMeasure(
    const std::filesystem::path& path, const std::optional<std::filesystem::path>& mountPoint)
{
    if (mountPoint) {
        const auto mounts = readMountInfo();
        // A table that could not be read says nothing of any volume.
        if (!mounts.empty() && !isMountPoint(*mountPoint, mounts))
            return LiveDiskFolderProblem::volumeNotMounted;
    }
    if (problemAt(path) == LiveDiskFolderProblem::volumeNotConnected)
        return LiveDiskFolderProblem::volumeNotConnected;
    return std::nullopt;
}

} // namespace

std::vector<LiveDiskWatchedPath> LiveDiskWatchViewModel::watchedPaths() const
{
    std::vector<LiveDiskWatchedPath> paths;
    paths.reserve(m_folders.size());
    for (const auto& folder : m_folders)
        paths.push_back({folder.id, folder.path});
    return paths;
}

void LiveDiskWatchViewModel::restartMonitoring()
{
    m_eventSource->stop();
    setEventStreamActive(false);
    setNotFullyWatchedFolderIDs({});
    m_pollingTimer.reset();
    ++m_pollingGeneration;
    cancelRefresh(RefreshOwner::polling);

    if (!m_monitoringEnabled) {
        setMonitoringActive(false);
        return;
    }
    setMonitoringActive(!m_folders.empty());
    if (m_folders.empty())
        return;
    schedulePoll();
    startEventSource();
}

void LiveDiskWatchViewModel::startEventSource()
{
    // The source's handler runs on the main thread and never after the source stopped, which the model
    // does before it goes.
    const bool started =
        m_eventSource->start(watchedPaths(), [this](LiveDiskEventMatch match) { handleEventMatch(match); });
    setEventStreamActive(started);
}

void LiveDiskWatchViewModel::handleEventPaths(const std::vector<std::filesystem::path>& paths)
{
    handleEventMatch(matchEventPaths(watchedPaths(), paths));
}

void LiveDiskWatchViewModel::handleEventMatch(const LiveDiskEventMatch& match)
{
    if (match.folderIds.empty())
        return;
    if (m_pendingFolderIDs.isEmpty())
        m_pendingSince = m_clock->now();
    // Each folder keeps the first path inside it of the last batch that named it: a path of another folder
    // never lands on its row.
    for (const auto& id : match.folderIds) {
        m_pendingFolderIDs.insert(id);
        if (const auto path = match.firstPaths.constFind(id); path != match.firstPaths.constEnd())
            m_pendingChangedPaths.insert(id, *path);
        else
            m_pendingChangedPaths.remove(id);
        addNamedPaths(id, match.namedPaths.value(id));
    }
    // Every batch postpones the measurement, up to the longest wait. A measurement under way is left to
    // end: stopped by every batch, a folder whose changes come faster than it can be measured would never
    // be; the folders named again are measured once more after it.
    m_debounceTimer.reset();
    armDebounce();
}

void LiveDiskWatchViewModel::armDebounce()
{
    auto delay = debounceDelay;
    if (m_pendingSince) {
        const auto waited = std::chrono::milliseconds(m_pendingSince->msecsTo(m_clock->now()));
        delay = std::clamp<std::chrono::nanoseconds>(longestDebounce - waited, std::chrono::nanoseconds(0),
                                                     debounceDelay);
    }
    m_debounceTimer = m_clock->schedule(delay, [this] { debounceFired(); });
}

void LiveDiskWatchViewModel::debounceFired()
{
    m_debounceTimer.reset();
    const QSet<QUuid> ids = std::exchange(m_pendingFolderIDs, {});
    const QHash<QUuid, QString> changedPaths = std::exchange(m_pendingChangedPaths, {});
    const auto namedPaths = std::exchange(m_pendingNamedPaths, {});
    const auto since = std::exchange(m_pendingSince, std::nullopt);
    if (ids.isEmpty() || startRefresh(ids, changedPaths, true, RefreshOwner::debounce, namedPaths))
        return;
    // Another refresh runs: keep the folders, with the time they have waited, for when it ends (see
    // finishRefresh) rather than lose their change.
    keepPending(ids, changedPaths, namedPaths);
    m_pendingSince = since;
}

void LiveDiskWatchViewModel::keepPending(const QSet<QUuid>& ids, const QHash<QUuid, QString>& changedPaths,
                                         const QHash<QUuid, std::vector<std::filesystem::path>>& namedPaths)
{
    if (!ids.isEmpty() && !m_pendingSince)
        m_pendingSince = m_clock->now();
    for (const auto& id : ids) {
        const bool newer = m_pendingFolderIDs.contains(id);
        m_pendingFolderIDs.insert(id);
        if (!newer && changedPaths.contains(id))
            m_pendingChangedPaths.insert(id, changedPaths.value(id));
        // The earlier paths come first, as they were named.
        auto later = std::exchange(m_pendingNamedPaths[id], namedPaths.value(id));
        addNamedPaths(id, later);
    }
}

void LiveDiskWatchViewModel::addNamedPaths(const QUuid& id, const std::vector<std::filesystem::path>& paths)
{
    if (paths.empty())
        return;
    auto& named = m_pendingNamedPaths[id];
    for (const auto& path : paths) {
        if (named.size() == LiveDiskEventMatch::namedPathsPerFolder)
            break;
        if (std::find(named.begin(), named.end(), path) == named.end())
            named.push_back(path);
    }
}

void LiveDiskWatchViewModel::schedulePoll()
{
    m_pollingTimer =
        m_clock->schedule(std::chrono::nanoseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(
                              m_pollingIntervalNanoseconds, std::numeric_limits<std::int64_t>::max()))),
                          [this] { pollFired(); });
}

void LiveDiskWatchViewModel::pollFired()
{
    m_pollingTimer.reset();
    QSet<QUuid> ids;
    for (const auto& folder : m_folders)
        ids.insert(folder.id);
    // The next interval starts when this pass ends (finishRefresh), or now when the pass is dropped.
    if (!startRefresh(ids, {}, true, RefreshOwner::polling))
        schedulePoll();
}

void LiveDiskWatchViewModel::refreshAll(bool recordEvents)
{
    QSet<QUuid> ids;
    for (const auto& folder : m_folders)
        ids.insert(folder.id);
    refreshFolders(ids, std::nullopt, recordEvents);
}

void LiveDiskWatchViewModel::refreshFolders(const QSet<QUuid>& ids, std::optional<QString> changedPath,
                                            bool recordEvents)
{
    // The path goes only to the folders that hold it.
    QHash<QUuid, QString> changedPaths;
    if (changedPath) {
        const std::string text = QFile::encodeName(*changedPath).toStdString();
        for (const auto& folder : m_folders) {
            if (ids.contains(folder.id) && isSameOrInsideText(text, folder.path.native()))
                changedPaths.insert(folder.id, *changedPath);
        }
    }
    startRefresh(ids, std::move(changedPaths), recordEvents, RefreshOwner::other);
}

bool LiveDiskWatchViewModel::startRefresh(const QSet<QUuid>& ids, QHash<QUuid, QString> changedPaths,
                                          bool recordEvents, RefreshOwner owner,
                                          QHash<QUuid, std::vector<std::filesystem::path>> namedPaths)
{
    if (ids.isEmpty() || m_refresh)
        return false;
    auto refresh = std::make_unique<Refresh>();
    refresh->serial = ++m_refreshSerial;
    refresh->owner = owner;
    refresh->pollingGeneration = m_pollingGeneration;
    refresh->changedPaths = std::move(changedPaths);
    refresh->namedPaths = std::move(namedPaths);
    refresh->recordEvents = recordEvents;
    using MeasuredBy = LiveDiskGrowthEvent::MeasuredBy;
    refresh->measuredBy = owner == RefreshOwner::polling ? MeasuredBy::periodicCheck
                          : owner == RefreshOwner::debounce || !refresh->changedPaths.isEmpty()
                              ? MeasuredBy::liveChange
                              : MeasuredBy::manualRefresh;
    for (const auto& folder : m_folders) {
        if (ids.contains(folder.id))
            refresh->remaining.push_back(folder.id);
    }
    // Ids of folders that are gone are skipped; a debounced refresh keeps none of them.
    m_refresh = std::move(refresh);
    setIsRefreshing(true);
    measureNext();
    return true;
}

void LiveDiskWatchViewModel::measureNext()
{
    Refresh& refresh = *m_refresh;
    while (!refresh.remaining.empty()) {
        const QUuid id = refresh.remaining.front();
        refresh.remaining.pop_front();
        if (refresh.cancelled) {
            refresh.unfinished.insert(id);
            continue;
        }
        const auto folder =
            std::find_if(m_folders.begin(), m_folders.end(),
                         [&](const LiveDiskWatchFolder& candidate) { return candidate.id == id; });
        if (folder == m_folders.end())
            continue;
        setCurrentStatus(QStringLiteral("Measuring ") + folder->displayName);
        // A folder whose file system is gone would measure as the empty folder it was mounted on, or not at
        // all: neither is what it lost.
        const auto mounts = readMountInfo();
        const auto mountPoint = mountPointOf(folder->path, mounts);
        if (folder->mountPoint && mountPoint && *mountPoint != *folder->mountPoint &&
            !isMountPoint(*folder->mountPoint, mounts)) {
            volumeUnavailable(id, LiveDiskFolderProblem::volumeNotMounted);
            continue;
        }
        const auto problem = problemAt(folder->path);
        if (problem == LiveDiskFolderProblem::volumeNotConnected) {
            volumeUnavailable(id, *problem);
            continue;
        }
        if (problem) {
            measureFailed(id, folder->displayName, *problem, refresh.owner == RefreshOwner::other);
            continue;
        }
        refresh.measuringId = id;
        refresh.measuringName = folder->displayName;
        refresh.measuringMountPoint = mountPoint;
        const std::uint64_t serial = refresh.serial;
        std::optional<QString> noted;
        if (const auto path = refresh.changedPaths.constFind(id); path != refresh.changedPaths.constEnd())
            noted = *path;
        struct Measured
        {
            std::optional<std::int64_t> size;
            std::optional<QString> changedPath;
            std::optional<LiveDiskFolderProblem> volumeProblem;
        };
        refresh.measuring = Task::run(
            this,
            [measure = m_measure, path = folder->path, mountPoint, previous = folder->currentSize, noted,
             named = refresh.namedPaths.value(id)](std::stop_token stopToken) -> Measured {
                const auto size = measure(path, stopToken);
                const auto volumeProblem = volumeProblemAfterMeasure(path, mountPoint);
                if (!size || volumeProblem)
                    return {size, noted, volumeProblem};
                return {size, pathBehindChange(*size > previous, noted, named), std::nullopt};
            },
            [this, serial](const Measured& result) {
                measured(serial, result.size, result.changedPath, result.volumeProblem);
            },
            [this, serial](const std::exception_ptr&) {
                measured(serial, std::nullopt, std::nullopt, std::nullopt);
            });
        return;
    }
    finishRefresh();
}

void LiveDiskWatchViewModel::measured(std::uint64_t serial, std::optional<std::int64_t> size,
                                      std::optional<QString> changedPath,
                                      std::optional<LiveDiskFolderProblem> volumeProblem)
{
    if (!m_refresh || m_refresh->serial != serial)
        return;
    Refresh& refresh = *m_refresh;
    refresh.measuring.reset();
    const QUuid id = refresh.measuringId;
    if (refresh.cancelled) {
        // A cancelled measurement says nothing about the folder: no error, no size.
        refresh.unfinished.insert(id);
        measureNext();
        return;
    }
    // Asked before anything is recorded: the folder keeps its size and its history.
    if (volumeProblem) {
        volumeUnavailable(id, *volumeProblem);
        measureNext();
        return;
    }
    if (!size) {
        measureFailed(id, refresh.measuringName, LiveDiskFolderProblem::unmeasurable,
                      refresh.owner == RefreshOwner::other);
        measureNext();
        return;
    }
    // The list may have changed while the folder was measured.
    const auto folder =
        std::find_if(m_folders.begin(), m_folders.end(),
                     [&](const LiveDiskWatchFolder& candidate) { return candidate.id == id; });
    if (folder == m_folders.end()) {
        measureNext();
        return;
    }
    // Back from a volume that was not mounted, or on another file system than last time: what it holds
    // now is where it starts from, not a change.
    const auto problem = m_folderProblems.constFind(id);
    const bool volumeBack = problem != m_folderProblems.constEnd() &&
                            (*problem == LiveDiskFolderProblem::volumeNotMounted ||
                             *problem == LiveDiskFolderProblem::volumeNotConnected);
    const bool otherVolume = folder->mountPoint && refresh.measuringMountPoint &&
                             *folder->mountPoint != *refresh.measuringMountPoint;
    failureOver(id);
    setFolderProblem(id, std::nullopt);
    const std::int64_t previousSize = folder->currentSize;
    const QDateTime now = m_clock->now();
    folder->currentSize = *size;
    folder->lastMeasuredAt = now;
    if (refresh.measuringMountPoint)
        folder->mountPoint = refresh.measuringMountPoint;
    Q_EMIT foldersChanged();

    std::int64_t change = 0;
    const bool overflow = __builtin_sub_overflow(*size, previousSize, &change);
    const bool large = overflow || change >= recordedChangeBytes || change <= -recordedChangeBytes;
    if (refresh.recordEvents && previousSize >= 1 && large && !volumeBack && !otherVolume) {
        m_events.insert(m_events.begin(),
                        LiveDiskGrowthEvent{QUuid::createUuid(), id, refresh.measuringName, changedPath, now,
                                            previousSize, *size, refresh.measuredBy});
        Q_EMIT eventsChanged();
    }
    // The watches below it went with its file system; the source walks it anew.
    if (volumeBack && m_monitoringActive)
        startEventSource();
    measureNext();
}

void LiveDiskWatchViewModel::mountsChanged()
{
    const auto mounts = readMountInfo();
    if (mounts.empty())
        return; // a table that could not be read says nothing of any volume
    QSet<QUuid> toMeasure;
    for (const auto& folder : m_folders) {
        if (!folder.mountPoint)
            continue; // never measured: nothing to compare with
        const auto problem = m_folderProblems.value(folder.id, LiveDiskFolderProblem::unmeasurable);
        const bool markedGone = problem == LiveDiskFolderProblem::volumeNotMounted;
        // A volume that did not answer may answer now that something was mounted or unmounted.
        const bool markedUnavailable = markedGone || problem == LiveDiskFolderProblem::volumeNotConnected;
        if (!isMountPoint(*folder.mountPoint, mounts)) {
            if (!markedGone)
                volumeUnavailable(folder.id, LiveDiskFolderProblem::volumeNotMounted);
        } else if (markedUnavailable || mountPointOf(folder.path, mounts) != folder.mountPoint) {
            toMeasure.insert(folder.id);
        }
    }
    if (toMeasure.isEmpty())
        return;
    keepPending(toMeasure, {}, {});
    if (!m_debounceTimer)
        armDebounce();
}

void LiveDiskWatchViewModel::volumeUnavailable(const QUuid& id, LiveDiskFolderProblem problem)
{
    // No alert: a disk taken away, or whose daemon went, is no failure of the folder, and its card says
    // where it is.
    setFolderProblem(id, problem);
}

void LiveDiskWatchViewModel::cancelRefresh(RefreshOwner owner)
{
    if (!m_refresh || m_refresh->owner != owner)
        return;
    m_refresh->cancelled = true;
    if (m_refresh->measuring)
        m_refresh->measuring->cancel();
}

void LiveDiskWatchViewModel::finishRefresh()
{
    const std::unique_ptr<Refresh> refresh = std::move(m_refresh);
    if (m_events.size() > eventLimit) {
        m_events.resize(eventLimit);
        Q_EMIT eventsChanged();
    }
    m_store.saveFolders(m_folders);
    m_store.saveEvents(m_events);
    setIsRefreshing(false);
    setCurrentStatus(QString());

    if (refresh->owner == RefreshOwner::debounce && !refresh->unfinished.isEmpty()) {
        // Folders named by changes that this refresh did not get to wait for the next one.
        QSet<QUuid> unfinished;
        for (const auto& id : refresh->unfinished) {
            if (std::any_of(m_folders.begin(), m_folders.end(),
                            [&](const LiveDiskWatchFolder& folder) { return folder.id == id; }))
                unfinished.insert(id);
        }
        keepPending(unfinished, refresh->changedPaths, refresh->namedPaths);
    }
    // Changes named while this refresh ran, and folders whose measurement came due meanwhile, are
    // measured now or at their time.
    if (!m_debounceTimer && !m_pendingFolderIDs.isEmpty())
        armDebounce();
    if (refresh->owner == RefreshOwner::polling && refresh->pollingGeneration == m_pollingGeneration &&
        m_monitoringActive && !m_pollingTimer)
        schedulePoll();
}

} // namespace brimvale
