// The monitoring half of LiveDiskWatchViewModel: the event source, the debounce of its batches, the
// polling and the refresh that measures folders one after another.

#include "base/Task.h"
#include "livewatch/LiveDiskEventSource.h"
#include "livewatch/ui/LiveDiskWatchViewModel.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace brimvale {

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
    for (const auto& id : match.folderIds)
        m_pendingFolderIDs.insert(id);
    m_pendingChangedPath = match.firstPath;
    // Every batch postpones the measurement and stops one that a batch started earlier: what it did not
    // measure is put back (see finishRefresh).
    cancelRefresh(RefreshOwner::debounce);
    m_debounceTimer.reset();
    armDebounce();
}

void LiveDiskWatchViewModel::armDebounce()
{
    m_debounceTimer = m_clock->schedule(debounceDelay, [this] { debounceFired(); });
}

void LiveDiskWatchViewModel::debounceFired()
{
    m_debounceTimer.reset();
    const QSet<QUuid> ids = std::exchange(m_pendingFolderIDs, {});
    const std::optional<QString> changedPath = std::exchange(m_pendingChangedPath, std::nullopt);
    if (ids.isEmpty() || startRefresh(ids, changedPath, true, RefreshOwner::debounce))
        return;
    // Another refresh runs: keep the folders for a later try rather than lose their change.
    m_pendingFolderIDs.unite(ids);
    if (!m_pendingChangedPath)
        m_pendingChangedPath = changedPath;
    armDebounce();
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
    if (!startRefresh(ids, std::nullopt, true, RefreshOwner::polling))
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
    startRefresh(ids, std::move(changedPath), recordEvents, RefreshOwner::other);
}

bool LiveDiskWatchViewModel::startRefresh(const QSet<QUuid>& ids, std::optional<QString> changedPath,
                                          bool recordEvents, RefreshOwner owner)
{
    if (ids.isEmpty() || m_refresh)
        return false;
    auto refresh = std::make_unique<Refresh>();
    refresh->serial = ++m_refreshSerial;
    refresh->owner = owner;
    refresh->pollingGeneration = m_pollingGeneration;
    refresh->changedPath = std::move(changedPath);
    refresh->recordEvents = recordEvents;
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
        std::error_code error;
        if (!std::filesystem::exists(folder->path, error)) {
            reportMeasureFailure(id, folder->displayName);
            continue;
        }
        refresh.measuringId = id;
        refresh.measuringName = folder->displayName;
        const std::uint64_t serial = refresh.serial;
        refresh.measuring = Task::run(
            this,
            [measure = m_measure, path = folder->path](std::stop_token stopToken) {
                return measure(path, stopToken);
            },
            [this, serial](std::optional<std::int64_t> size) { measured(serial, size); },
            [this, serial](const std::exception_ptr&) { measured(serial, std::nullopt); });
        return;
    }
    finishRefresh();
}

void LiveDiskWatchViewModel::measured(std::uint64_t serial, std::optional<std::int64_t> size)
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
    if (!size) {
        reportMeasureFailure(id, refresh.measuringName);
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
    m_failingFolderIDs.remove(id);
    const std::int64_t previousSize = folder->currentSize;
    const QDateTime now = m_clock->now();
    folder->currentSize = *size;
    folder->lastMeasuredAt = now;
    Q_EMIT foldersChanged();

    std::int64_t change = 0;
    const bool overflow = __builtin_sub_overflow(*size, previousSize, &change);
    const bool large = overflow || change >= recordedChangeBytes || change <= -recordedChangeBytes;
    if (refresh.recordEvents && previousSize >= 1 && large) {
        m_events.insert(m_events.begin(), LiveDiskGrowthEvent{QUuid::createUuid(), id, refresh.measuringName,
                                                              refresh.changedPath, now, previousSize, *size});
        Q_EMIT eventsChanged();
    }
    measureNext();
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
    m_store.saveFolders(m_folders, LiveDiskWatchStore::Cause::program);
    m_store.saveEvents(m_events, LiveDiskWatchStore::Cause::program);
    setIsRefreshing(false);
    setCurrentStatus(QString());

    if (refresh->owner == RefreshOwner::debounce && !refresh->unfinished.isEmpty()) {
        // Folders named by changes that this refresh did not get to wait for the next one.
        for (const auto& id : refresh->unfinished) {
            if (std::any_of(m_folders.begin(), m_folders.end(),
                            [&](const LiveDiskWatchFolder& folder) { return folder.id == id; }))
                m_pendingFolderIDs.insert(id);
        }
        if (!m_pendingChangedPath)
            m_pendingChangedPath = refresh->changedPath;
        if (!m_debounceTimer && !m_pendingFolderIDs.isEmpty())
            armDebounce();
    }
    if (refresh->owner == RefreshOwner::polling && refresh->pollingGeneration == m_pollingGeneration &&
        m_monitoringActive && !m_pollingTimer)
        schedulePoll();
}

} // namespace brimvale
