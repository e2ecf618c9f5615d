#include "livewatch/ui/LiveDiskWatchViewModel.h"

#include "base/BrimvaleError.h"
#include "base/CountText.h"
#include "base/HomeDirectory.h"
#include "base/NameCollator.h"
#include "base/NormalizedSelection.h"
#include "base/Task.h"
#include "livewatch/LiveDiskEventStream.h"
#include "livewatch/LiveDiskFolderMeasurer.h"
#include "livewatch/LiveDiskGrowthSummary.h"
#include "livewatch/ui/LiveWatchFormat.h"
#include "platform/Bookmark.h"
#include "platform/FileSystemKind.h"
#include "platform/Volumes.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace brimvale {
namespace {

std::uint64_t nanosecondsOf(std::chrono::duration<double> interval)
{
    const double seconds = std::isfinite(interval.count())
                               ? std::max(interval.count(), LiveDiskWatchViewModel::minimumPollingInterval)
                               : LiveDiskWatchViewModel::minimumPollingInterval;
    const double nanoseconds = seconds * 1e9;
    // A double at or beyond 2^64 does not convert; such an interval means "never" anyway.
    if (nanoseconds >= 18446744073709549568.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(nanoseconds);
}

/// `path` made absolute and standardised with every link resolved; nothing when it does not exist.
std::optional<std::filesystem::path> resolvedPath(const std::filesystem::path& path)
{
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error)
        return std::nullopt;
    return resolved;
}

// The stored form keeps paths as JSON text: a name that is not UTF-8 would come back as another path.
bool isUtf8(const std::string& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !decoder.hasError();
}

/// The home folder as the rules compare it: standardised, links resolved where it exists.
std::filesystem::path homeFolder()
{
    return resolvedPath(realHomeDirectory()).value_or(standardizedPath(realHomeDirectory()));
}

/// The rule a folder must meet to be watched, whether chosen now or stored earlier: an absolute,
/// standardised path in UTF-8 that is neither "/" nor the home folder itself, on a file system that holds
/// stored data (a kernel file system such as /proc or /sys only describes the kernel, and measuring all of
/// it can take a very long time). Asks only the mount table, so a folder that is gone can be checked.
bool mayWatch(const std::filesystem::path& folder, const std::filesystem::path& home,
              const std::vector<MountEntry>& mounts)
{
    if (!folder.is_absolute() || folder != standardizedPath(folder) || !isUtf8(folder.native()))
        return false;
    if (folder == "/" || folder == home || folder == standardizedPath(realHomeDirectory()))
        return false;
    const auto mount = mountEntryFor(folder, mounts);
    return !mount || !isPseudoFileSystemType(mount->fileSystemType);
}

std::optional<QByteArray> makeBookmark(const std::filesystem::path& folder)
{
    try {
        return Bookmark::create(folder);
    } catch (const BrimvaleError&) {
        return std::nullopt;
    }
}

} // namespace

LiveDiskWatchViewModel::LiveDiskWatchViewModel(UserDefaults& defaults, bool monitoringEnabled,
                                               Measure measure, std::chrono::duration<double> pollingInterval,
                                               QObject* parent, Environment environment)
    : QObject(parent), m_store(defaults), m_monitoringEnabled(monitoringEnabled),
      m_measure(std::move(measure)), m_pollingIntervalNanoseconds(nanosecondsOf(pollingInterval)),
      m_clock(std::move(environment.clock)), m_eventSource(std::move(environment.eventSource))
{
    if (!m_measure) {
        // Shared with the measuring threads, which may outlive the model by one cancelled measurement.
        auto measurer = std::make_shared<LiveDiskFolderMeasurer>();
        m_measure = [measurer](const std::filesystem::path& folder, std::stop_token stopToken) {
            return measurer->measure(folder, stopToken);
        };
    }
    if (!m_clock)
        m_clock = LiveDiskWatchClock::system();
    if (!m_eventSource)
        m_eventSource = std::make_unique<LiveDiskEventStream>();
    // The source calls back on the main thread only while it runs, and the model stops it before it goes.
    m_eventSource->setCoverageHandler(
        [this](QSet<QUuid> ids) { setNotFullyWatchedFolderIDs(std::move(ids)); });
    m_eventSource->setMountHandler([this] { mountsChanged(); });

    loadPersistedState();
    restoreFolderAccess();
    restartMonitoring();
    if (m_monitoringEnabled && !m_folders.empty()) {
        // After the creator has connected to the model: the first pass brings the sizes up to date.
        QMetaObject::invokeMethod(
            this, [this] { refreshAll(false); }, Qt::QueuedConnection);
    }
}

LiveDiskWatchViewModel::~LiveDiskWatchViewModel()
{
    m_eventSource->stop();
    m_debounceTimer.reset();
    m_pollingTimer.reset();
    if (m_refresh)
        cancelRefresh(m_refresh->owner);
    // Starting and stopping access to a folder do nothing on this platform; forgetting is all there is.
    m_scopedURLs.clear();
}

void LiveDiskWatchViewModel::loadPersistedState()
{
    QStringList refused;
    if (auto folders = m_store.loadFolders()) {
        const auto home = homeFolder();
        const auto mounts = readMountInfo();
        const auto kept = std::stable_partition(folders->begin(), folders->end(), [&](const auto& folder) {
            return mayWatch(folder.path, home, mounts);
        });
        for (auto it = kept; it != folders->end(); ++it)
            refused.append(QFile::decodeName(QByteArray::fromStdString(it->path.native())));
        if (!refused.isEmpty()) {
            // The list as stored stays readable aside before the kept folders replace it.
            m_store.keepFoldersAside();
            folders->erase(kept, folders->end());
        }
        m_folders = std::move(*folders);
    }
    if (auto events = m_store.loadEvents())
        m_events = std::move(*events);
    composeStorageNotice(refused);
}

void LiveDiskWatchViewModel::composeStorageNotice(const QStringList& refusedFolders)
{
    const auto& foldersCopy = m_store.foldersKeptAside();
    const auto& eventsCopy = m_store.eventsKeptAside();
    if (!foldersCopy && !eventsCopy)
        return;
    const QString file = livewatchformat::tildeAbbreviated(
        QFile::decodeName(QByteArray::fromStdString(m_store.file().native())), realHomeDirectory());
    const auto quoted = [](const QString& key) { return QStringLiteral("\u201c%1\u201d").arg(key); };
    // Folders left out are named: those whose records could not be read, and those that may not be
    // watched; a list that could not be read at all is named as a whole.
    const auto list = [](const auto& names) {
        QStringList texts(names.begin(), names.end());
        return texts.join(QStringLiteral(", "));
    };
    const auto& damaged = m_store.damagedFolders();
    QString what;
    if (!damaged.empty())
        what = QStringLiteral("Stored folders that could not be read were left out (%1)").arg(list(damaged));
    if (!refusedFolders.isEmpty())
        what = what.isEmpty()
                   ? QStringLiteral("Stored folders that cannot be watched were left out (%1)")
                         .arg(list(refusedFolders))
                   : what + QStringLiteral(", and so were stored folders that cannot be watched (%1)")
                                .arg(list(refusedFolders));
    // History records are many and alike: those left out are counted, not named.
    const auto damagedEvents = static_cast<std::int64_t>(m_store.damagedEventCount());
    const QString eventsLeftOut =
        damagedEvents == 1
            ? QStringLiteral("1 stored growth record that could not be read was left out")
            : QStringLiteral("%1 stored growth records that could not be read were left out")
                  .arg(groupedCount(damagedEvents));
    const bool historyUnreadable = eventsCopy && damagedEvents == 0;
    if (foldersCopy && what.isEmpty() && historyUnreadable)
        what = QStringLiteral("The earlier list of watched folders and growth history could not be read");
    else {
        if (foldersCopy && what.isEmpty())
            what = QStringLiteral("The earlier list of watched folders could not be read");
        if (eventsCopy) {
            const QString history = historyUnreadable
                                        ? QStringLiteral("the earlier growth history could not be read")
                                        : eventsLeftOut;
            what = what.isEmpty() ? history.left(1).toUpper() + history.mid(1)
                                  : what + QStringLiteral(" and ") + history;
        }
    }
    QStringList where;
    if (foldersCopy)
        where.append(QStringLiteral("the stored list is kept as %1").arg(quoted(*foldersCopy)));
    if (eventsCopy)
        where.append(foldersCopy
                         ? QStringLiteral("the stored history as %1").arg(quoted(*eventsCopy))
                         : QStringLiteral("the stored history is kept as %1").arg(quoted(*eventsCopy)));
    m_storageNotice = QStringLiteral("%1; %2 in %3.").arg(what, where.join(QStringLiteral(" and ")), file);
}

void LiveDiskWatchViewModel::restoreFolderAccess()
{
    if (m_folders.empty()) {
        m_store.saveFolders(m_folders);
        return;
    }
    for (auto& folder : m_folders) {
        if (!folder.bookmarkData)
            continue;
        const auto resolved = Bookmark::resolve(*folder.bookmarkData);
        if (!resolved)
            continue;
        m_scopedURLs.insert(folder.id, resolved->url);
        if (resolved->isStale) {
            if (auto renewed = makeBookmark(resolved->url))
                folder.bookmarkData = std::move(renewed);
        }
    }
    m_store.saveFolders(m_folders);
}

void LiveDiskWatchViewModel::saveFolders()
{
    m_store.saveFolders(m_folders);
}

void LiveDiskWatchViewModel::saveEvents()
{
    m_store.saveEvents(m_events);
}

void LiveDiskWatchViewModel::setEvents(std::vector<LiveDiskGrowthEvent> events)
{
    m_events = std::move(events);
    Q_EMIT eventsChanged();
}

void LiveDiskWatchViewModel::setError(std::optional<QString> error)
{
    m_errorFolderID.reset();
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void LiveDiskWatchViewModel::setMonitoringActive(bool active)
{
    if (m_monitoringActive == active)
        return;
    m_monitoringActive = active;
    Q_EMIT monitoringActiveChanged(active);
}

void LiveDiskWatchViewModel::setEventStreamActive(bool active)
{
    if (m_eventStreamActive == active)
        return;
    m_eventStreamActive = active;
    Q_EMIT eventStreamActiveChanged(active);
}

void LiveDiskWatchViewModel::setIsRefreshing(bool refreshing)
{
    if (m_isRefreshing == refreshing)
        return;
    m_isRefreshing = refreshing;
    Q_EMIT isRefreshingChanged(refreshing);
}

void LiveDiskWatchViewModel::setCurrentStatus(const QString& status)
{
    if (m_currentStatus == status)
        return;
    m_currentStatus = status;
    Q_EMIT currentStatusChanged(status);
}

void LiveDiskWatchViewModel::setFolderProblem(const QUuid& id, std::optional<LiveDiskFolderProblem> problem)
{
    const auto found = m_folderProblems.constFind(id);
    const bool had = found != m_folderProblems.constEnd();
    if (problem ? (had && *found == *problem) : !had)
        return;
    if (problem)
        m_folderProblems.insert(id, *problem);
    else
        m_folderProblems.remove(id);
    Q_EMIT folderProblemsChanged();
}

void LiveDiskWatchViewModel::measureFailed(const QUuid& id, const QString& name,
                                           LiveDiskFolderProblem problem, bool again)
{
    setFolderProblem(id, problem);
    // A folder that is gone, or has a file or link in its place, is waited for: it is measured when a
    // folder is back at its path.
    if (problem != LiveDiskFolderProblem::unmeasurable)
        m_eventSource->awaitFolder(id);
    // Polling and changes would otherwise raise the same alert every time for a folder that stays
    // unmeasurable; a refresh the user asks for says it again. A folder that is gone says so on its card
    // while it is awaited: one alert for the loss is enough.
    if (m_failingFolderIDs.contains(id) && (!again || problem != LiveDiskFolderProblem::unmeasurable))
        return;
    m_failingFolderIDs.insert(id);
    setError(measureFailureMessage(name));
    m_errorFolderID = id;
}

void LiveDiskWatchViewModel::failureOver(const QUuid& id)
{
    m_failingFolderIDs.remove(id);
    if (m_errorFolderID == id)
        setError(std::nullopt);
}

QString LiveDiskWatchViewModel::measureFailureMessage(const QString& name)
{
    return QStringLiteral("Brimvale could not measure ") + name +
           QStringLiteral(". The folder may have moved or its permission may have changed.");
}

void LiveDiskWatchViewModel::setNotFullyWatchedFolderIDs(QSet<QUuid> ids)
{
    if (m_notFullyWatchedFolderIDs == ids)
        return;
    m_notFullyWatchedFolderIDs = std::move(ids);
    Q_EMIT watchCoverageChanged();
}

QString LiveDiskWatchViewModel::statusDescription() const
{
    if (!m_monitoringActive)
        return QStringLiteral("Monitoring paused");
    return m_eventStreamActive ? QStringLiteral("Live events + periodic verification")
                               : QStringLiteral("Checks for changes every minute");
}

std::int64_t LiveDiskWatchViewModel::growthLast24Hours() const
{
    return LiveDiskGrowthSummary::of(m_events, m_clock->now()).growth;
}

std::int64_t LiveDiskWatchViewModel::shrinkLast24Hours() const
{
    return LiveDiskGrowthSummary::of(m_events, m_clock->now()).shrink;
}

int LiveDiskWatchViewModel::rapidGrowthCountLast24Hours() const
{
    return LiveDiskGrowthSummary::of(m_events, m_clock->now()).rapidGrowthCount;
}

void LiveDiskWatchViewModel::sortFolders()
{
    const QCollator collator = nameCollator(false);
    std::stable_sort(m_folders.begin(), m_folders.end(),
                     [&](const LiveDiskWatchFolder& left, const LiveDiskWatchFolder& right) {
                         return collator.compare(left.displayName, right.displayName) < 0;
                     });
}

void LiveDiskWatchViewModel::addFolders(const std::vector<std::filesystem::path>& urls)
{
    if (urls.empty())
        return;
    const auto home = homeFolder();
    const auto mounts = readMountInfo();
    std::set<std::filesystem::path> known;
    for (const auto& folder : m_folders)
        known.insert(folder.path);

    std::size_t added = 0;
    for (const auto& url : urls) {
        if (m_folders.size() >= folderLimit)
            continue;
        const auto folderPath = resolvedPath(url);
        std::error_code error;
        if (!folderPath || !std::filesystem::is_directory(*folderPath, error))
            continue;
        if (!mayWatch(*folderPath, home, mounts))
            continue;
        if (!known.insert(*folderPath).second)
            continue;
        LiveDiskWatchFolder folder{
            QUuid::createUuid(),
            *folderPath,
            QFile::decodeName(QByteArray::fromStdString(folderPath->filename().native())),
            makeBookmark(*folderPath),
            0,
            std::nullopt};
        m_scopedURLs.insert(folder.id, *folderPath);
        m_folders.push_back(std::move(folder));
        ++added;
    }
    if (added == 0) {
        if (m_folders.size() >= folderLimit)
            setError(
                QStringLiteral("Live Disk Watch supports up to %1 folders. Remove one before adding another.")
                    .arg(folderLimit));
        return;
    }
    sortFolders();
    Q_EMIT foldersChanged();
    saveFolders();
    restartMonitoring();

    // The new folders, and any that never measured above 0 bytes, are measured now, without an event.
    QSet<QUuid> unmeasured;
    for (const auto& folder : m_folders) {
        if (folder.currentSize == 0)
            unmeasured.insert(folder.id);
    }
    QMetaObject::invokeMethod(
        this, [this, unmeasured] { startRefresh(unmeasured, {}, false, RefreshOwner::added); },
        Qt::QueuedConnection);
}

void LiveDiskWatchViewModel::removeFolder(const QUuid& id)
{
    // Stopping access does nothing on this platform; the entry is forgotten.
    m_scopedURLs.remove(id);
    const auto removed =
        std::erase_if(m_folders, [&](const LiveDiskWatchFolder& folder) { return folder.id == id; });
    m_pendingFolderIDs.remove(id);
    m_pendingNamedPaths.remove(id);
    if (m_pendingFolderIDs.isEmpty())
        m_pendingSince.reset();
    failureOver(id);
    setFolderProblem(id, std::nullopt);
    // Nothing to store for an id that is not watched, and an unreadable stored list stays as it is.
    if (removed == 0)
        return;
    Q_EMIT foldersChanged();
    saveFolders();
    restartMonitoring();
}

} // namespace brimvale
