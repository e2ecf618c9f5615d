#include "analyzer/ui/DiskScannerViewModel.h"

#include "analyzer/ui/DiskScannerViewModelOptions.h"
#include "base/NormalizedSelection.h"
#include "base/ReleaseBeside.h"
#include "base/Task.h"
#include "deletion/FileDeleter.h"
#include "platform/Bookmark.h"
#include "platform/FolderReadLog.h"
#include "platform/Volumes.h"
#include "scan/SavedScanLoader.h"
#include "scan/ScanChangeTracker.h"
#include "scan/ScanIndexDatabase.h"
#include "settings/Preferences.h"
#include "widgets/FolderChooserDialog.h"

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace brimvale {

namespace diskmodel {

std::filesystem::path indexFile()
{
    return ScanIndexDatabase::defaultIndexPath();
}

DiskScanOptions folderOptions(bool skipHidden)
{
    return folderScanOptions(skipHidden);
}

DiskScanOptions startupDiskOptions(const StartupDisk& disk)
{
    DiskScanOptions options = folderScanOptions(false);
    options.excludedPathPrefixes = disk.excludedPathPrefixes;
    return options;
}

QString unsavedScanNotice(const QString& reason)
{
    QString text = reason;
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return QStringLiteral("This scan could not be saved: ") + text +
           QStringLiteral(". Refresh rescans the whole folder.");
}

QString cancelledScanMessage()
{
    return QStringLiteral("Scan was cancelled");
}

QString scanFailureMessage(const std::filesystem::path& folder, const std::exception_ptr& failure)
{
    QString reason = errorMessage(failure);
    if (!reason.endsWith(QLatin1Char('.')))
        reason += QLatin1Char('.');
    return QStringLiteral("“%1” could not be scanned: %2").arg(QFile::decodeName(folder.c_str()), reason);
}

std::optional<QString> volumeChangeMessage(const ScanVolume& volume, const std::filesystem::path& root)
{
    const auto& mountPoint = volume.mountPoint;
    if (mountPoint.empty() || mountPoint == "/")
        return std::nullopt;
    const auto mounts = readMountInfo();
    if (mounts.empty())
        return std::nullopt;
    if (std::none_of(mounts.begin(), mounts.end(),
                     [&](const MountEntry& entry) { return entry.mountPoint == mountPoint; }))
        return QStringLiteral("The volume at “%1” is no longer mounted. Mount it again to refresh this scan.")
            .arg(QFile::decodeName(mountPoint.c_str()));
    if (volume.isReplacedAt(root))
        return QStringLiteral("The volume now at “%1” is not the one this scan was made on. Scan it again to "
                              "replace this scan.")
            .arg(QFile::decodeName(mountPoint.c_str()));
    return std::nullopt;
}

std::vector<std::filesystem::path> foldersTheScanCovers(std::vector<std::filesystem::path> folders,
                                                        const DiskScanOptions& options)
{
    std::erase_if(folders, [&](const std::filesystem::path& folder) {
        const auto path = standardizedPath(folder);
        return std::any_of(
            options.excludedPathPrefixes.begin(), options.excludedPathPrefixes.end(),
            [&](const std::string& prefix) { return isSameOrInsideText(path.native(), prefix); });
    });
    return folders;
}

FileNodePtr nodeAt(const FileNodePtr& root, const std::string& path)
{
    if (!root || path == root->path() || !isSameOrInsideText(path, root->path()))
        return nullptr;
    FileNodePtr folder = root;
    for (;;) {
        FileNodePtr next;
        for (const auto& child : folder->children()) {
            if (child->isAggregate())
                continue;
            if (child->path() == path)
                return child;
            if (child->isDirectory() && isSameOrInsideText(path, child->path())) {
                next = child;
                break;
            }
        }
        if (!next)
            return nullptr;
        folder = next;
    }
}

} // namespace diskmodel

using namespace diskmodel;

namespace {

/// The folder chooser of a folder scan opens where the last one was chosen.
const QString scanFolderPurpose = QStringLiteral("scanFolder");

/// Progress reports come from the scanner's thread far faster than a screen can show them; only the newest
/// is kept and at most one delivery waits in the event queue at a time.
struct ProgressMailbox
{
    std::mutex mutex;
    ScanProgress latest;
    bool pending = false;
};

} // namespace

DiskScanner::ProgressObserver DiskScannerViewModel::progressObserver(const QUuid& runID)
{
    auto mailbox = std::make_shared<ProgressMailbox>();
    QPointer<QObject> guard(this);
    return [mailbox, guard, runID, self = this](const ScanProgress& report) {
        std::lock_guard lock(mailbox->mutex);
        mailbox->latest = report;
        if (mailbox->pending)
            return;
        mailbox->pending = true;
        postToMainThread(guard, [mailbox, runID, self] {
            ScanProgress latest;
            {
                std::lock_guard lock(mailbox->mutex);
                latest = mailbox->latest;
                mailbox->pending = false;
            }
            if (self->m_scanID == runID && self->m_isScanning)
                self->setProgress(latest);
        });
    };
}

DiskScannerViewModel::DiskScannerViewModel(QObject* parent)
    : QObject(parent), m_savedScanLoader(std::make_shared<SavedScanLoader>()),
      m_changeTracker(std::make_unique<ScanChangeTracker>()), m_deleter(std::make_shared<FileDeleter>())
{
    m_changeTracker->setCoverageHandler(coverageHandler());
}

std::function<void(const FileSystemEventStream::Coverage&)> DiskScannerViewModel::coverageHandler()
{
    // The tracker is owned here and calls back on the main thread only while it exists.
    return [this](const FileSystemEventStream::Coverage&) { Q_EMIT watchCoverageChanged(); };
}

const FileSystemEventStream::Coverage& DiskScannerViewModel::watchCoverage() const
{
    return m_changeTracker->coverage();
}

std::optional<InotifyWatchBudget::LimitSource> DiskScannerViewModel::watchLimitSource() const
{
    const auto& budget = m_changeTracker->watchBudget();
    return budget ? budget->state().limitSource : std::nullopt;
}

DiskScannerViewModel::~DiskScannerViewModel()
{
    if (m_scanTask)
        m_scanTask->cancel();
    // Access to a saved folder is a no-op on this platform; forgetting it is all there is to stop.
    m_activeSecurityScopedURL.reset();
    // A whole disk's tree takes the better part of a second to free: closing the window need not wait.
    m_navigationStack.clear();
    m_selectedNode.reset();
    m_hoveredNode.reset();
    if (m_scanResult)
        releaseBeside(std::exchange(m_scanResult->rootNode, nullptr));
}

// --- Published state ------------------------------------------------------------------------------------

void DiskScannerViewModel::setError(std::optional<QString> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void DiskScannerViewModel::setSelectedNode(FileNodePtr node)
{
    if (m_selectedNode == node)
        return;
    m_selectedNode = std::move(node);
    Q_EMIT selectedNodeChanged();
}

void DiskScannerViewModel::setHoveredNode(FileNodePtr node)
{
    if (m_hoveredNode == node)
        return;
    m_hoveredNode = std::move(node);
    Q_EMIT hoveredNodeChanged();
}

void DiskScannerViewModel::setNavigationStack(std::vector<FileNodePtr> stack)
{
    m_navigationStack = std::move(stack);
    Q_EMIT navigationStackChanged();
}

void DiskScannerViewModel::setSelectedForDeletion(QSet<QUuid> ids)
{
    if (m_selectedForDeletion == ids)
        return;
    m_selectedForDeletion = std::move(ids);
    Q_EMIT selectedForDeletionChanged();
}

void DiskScannerViewModel::setShowDeleteConfirmation(bool show)
{
    if (m_showDeleteConfirmation == show)
        return;
    m_showDeleteConfirmation = show;
    Q_EMIT showDeleteConfirmationChanged(show);
}

void DiskScannerViewModel::setScanResult(std::optional<ScanResult> result)
{
    FileNodePtr previous = m_scanResult ? std::move(m_scanResult->rootNode) : nullptr;
    m_scanResult = std::move(result);
    Q_EMIT scanResultChanged();
    if (previous && !(m_scanResult && m_scanResult->rootNode == previous)) {
        // A tree let go (a new scan, a whole refresh, Forget) is freed beside the main thread, and what it
        // held goes back to the system: the C library would keep it for good. The release waits for the
        // event loop, so that whatever still holds its nodes in this call (the screens, the folder shown)
        // lets go first.
        QTimer::singleShot(0, this, [previous = std::move(previous)]() mutable {
            releaseBeside(std::move(previous), AfterRelease::returnFreedMemory);
        });
    } else if (!previous && m_scanResult && m_scanResult->rootNode) {
        // A tree came after the one shown was let go (a whole refresh, a scan) or into an empty screen (a
        // saved scan loaded): the run that built it has dropped its working memory (the walk's buffers, the
        // index writer's pages, the files pushed out of the budget), which would stay with the process. A
        // scan started meanwhile reuses it instead, and lets this tree go with a trim of its own.
        QTimer::singleShot(0, this, [this] {
            if (!m_isScanning)
                returnFreedMemoryBeside();
        });
    }
}

void DiskScannerViewModel::setScanning(bool scanning)
{
    if (m_isScanning == scanning)
        return;
    m_isScanning = scanning;
    Q_EMIT isScanningChanged(scanning);
    // What other screens removed while the run went on leaves the tree it brought, and the trash it went to
    // is measured in it.
    if (!scanning && !m_pendingRemovals.empty())
        removeDeletedItems(std::exchange(m_pendingRemovals, {}));
    if (!scanning && !m_pendingTrashed.empty())
        takeInTrashedItems(std::exchange(m_pendingTrashed, {}));
    if (!scanning && !m_pendingPartlyDeleted.empty())
        measurePartlyDeletedItems(std::exchange(m_pendingPartlyDeleted, {}));
}

void DiskScannerViewModel::setDeleting(bool deleting)
{
    if (m_isDeleting == deleting)
        return;
    m_isDeleting = deleting;
    Q_EMIT isDeletingChanged(deleting);
}

void DiskScannerViewModel::setProgress(const ScanProgress& progress)
{
    m_progress = progress;
    Q_EMIT progressChanged();
}

void DiskScannerViewModel::setScanScope(ScanScope scope)
{
    if (m_scanScope == scope)
        return;
    m_scanScope = scope;
    Q_EMIT scanScopeChanged();
}

void DiskScannerViewModel::setSavedScanNotice(QString notice, bool outdatedIndex,
                                              std::optional<QString> volumeNotice)
{
    m_savedScanOutdated = outdatedIndex;
    m_scanVolumeNotice = std::move(volumeNotice);
    m_savedScanNotice = std::move(notice);
    Q_EMIT savedScanNoticeChanged();
}

void DiskScannerViewModel::showIndexSaved(const std::optional<QString>& failure)
{
    m_unsavedScan = failure.has_value();
    setHasSavedIndex(!failure);
    setSavedScanNotice(
        failure ? unsavedScanNotice(*failure)
                : QStringLiteral("Saved on this computer. Changes outside a rescan remain a snapshot."));
}

void DiskScannerViewModel::setHasSavedIndex(bool hasIndex)
{
    if (m_hasSavedIndex == hasIndex)
        return;
    m_hasSavedIndex = hasIndex;
    Q_EMIT hasSavedIndexChanged(hasIndex);
}

void DiskScannerViewModel::setChangedFolderCount(int count)
{
    if (m_changedFolderCount == count)
        return;
    m_changedFolderCount = count;
    Q_EMIT changedFolderCountChanged(count);
}

void DiskScannerViewModel::setRefreshingIndex(bool refreshing)
{
    if (m_isRefreshingIndex == refreshing)
        return;
    m_isRefreshingIndex = refreshing;
    Q_EMIT isRefreshingIndexChanged(refreshing);
}

std::function<void(std::size_t)> DiskScannerViewModel::changedFolderCountHandler()
{
    // The tracker is owned by this model and calls back on the main thread only while it exists.
    return [this](std::size_t count) { setChangedFolderCount(static_cast<int>(count)); };
}

FileNodePtr DiskScannerViewModel::currentNode() const
{
    if (!m_navigationStack.empty())
        return m_navigationStack.back();
    if (m_scanResult)
        return m_scanResult->rootNode;
    return nullptr;
}

// --- Scanning --------------------------------------------------------------------------------------------

FolderChooserDialog* DiskScannerViewModel::makeFolderChooser(QWidget* parent)
{
    return new FolderChooserDialog(
        {QStringLiteral("Select a folder to scan"), {}, tr("Choose"), scanFolderPurpose}, parent);
}

void DiskScannerViewModel::chooseFolderAndScan()
{
    std::optional<std::filesystem::path> folder;
    if (m_folderChooser) {
        folder = m_folderChooser();
    } else {
        const std::unique_ptr<FolderChooserDialog> dialog(makeFolderChooser(QApplication::activeWindow()));
        if (dialog->exec() == QDialog::Accepted)
            folder = dialog->chosenFolders().front();
    }
    if (folder)
        scanFolder(*folder);
}

void DiskScannerViewModel::scanFolder(const std::filesystem::path& folder)
{
    if (m_isScanning || m_isDeleting)
        return;
    // "/" is the whole startup disk, whichever way it was chosen: scanned as one, with the disk's exclusions
    // (as a rescan of "/" from the history already is).
    if (standardizedPath(folder) == "/") {
        scanStartupDisk();
        return;
    }
    keepShownScan();
    stopSecurityScope();
    try {
        m_scanRootBookmarkData = Bookmark::create(folder);
    } catch (const BrimvaleError& failure) {
        std::printf("Failed to remember the scanned folder %s: %s\n", folder.c_str(),
                    failure.message().toLocal8Bit().constData());
        std::fflush(stdout);
        m_scanRootBookmarkData.reset();
    }
    performScan(folder, ScanScope::selectedFolder);
}

void DiskScannerViewModel::scanStartupDisk()
{
    if (m_isScanning || m_isDeleting)
        return;
    keepShownScan();
    stopSecurityScope();
    m_scanRootBookmarkData.reset();
    performScan("/", ScanScope::startupDisk);
}

void DiskScannerViewModel::rescanSavedFolder(const std::filesystem::path& folder,
                                             std::optional<QByteArray> bookmarkData)
{
    if (m_isScanning || m_isDeleting)
        return;
    if (standardizedPath(folder) == "/") {
        scanStartupDisk();
        return;
    }
    keepShownScan();
    stopSecurityScope();
    if (bookmarkData) {
        // Access to a folder needs no grant here: starting it always succeeds and is only remembered.
        m_activeSecurityScopedURL = folder;
        m_hasActiveSecurityScope = true;
    }
    m_scanRootBookmarkData = std::move(bookmarkData);
    performScan(folder, ScanScope::selectedFolder);
}

void DiskScannerViewModel::stopSecurityScope()
{
    m_activeSecurityScopedURL.reset();
    m_hasActiveSecurityScope = false;
}

void DiskScannerViewModel::cancelScan()
{
    if (!m_scanTask)
        return;
    // The run may be held by a folder that does not answer (a network or FUSE volume whose server stopped):
    // its worker stays in the kernel until the folder answers, maybe for good. The run ends now, as a
    // cancelled run ends, and nothing its worker brings later reaches the model, its progress included.
    if (std::shared_ptr<TaskHandle>(m_scanTask)->cancelNow())
        m_scanID = QUuid::createUuid();
}

bool DiskScannerViewModel::canRefresh() const
{
    // A deletion is left out: the menu is not rebuilt when one ends, and the refresh refuses to start
    // during one by itself.
    return m_scanResult.has_value() && !m_isScanning;
}

bool DiskScannerViewModel::canRefreshEntireScan() const
{
    return canRefresh() && m_changeTracker->root().has_value();
}

void DiskScannerViewModel::keepShownScan()
{
    m_shownBeforeScan.reset();
    if (!m_scanResult || !m_scanResult->rootNode)
        return;
    ShownScan shown{*m_scanResult,
                    ScanRefresh::Place::of(m_navigationStack, m_selectedNode),
                    {},
                    m_scanScope,
                    m_scanRootBookmarkData,
                    m_activeSecurityScopedURL,
                    m_hasActiveSecurityScope,
                    m_scanRootVolume,
                    {}};
    for (const auto& marked : markedNodes(false))
        shown.markedPaths.push_back(marked.node->path());
    // The saved index holds the tree shown: the tree goes while the scan runs, as the scan builds one as
    // large, and comes back from the index, which a scan that does not finish leaves as it was. (An index
    // someone removed meanwhile cannot bring it back: then the tree stays.)
    std::error_code error;
    if (m_hasSavedIndex && !m_unsavedScan && std::filesystem::is_regular_file(indexFile(), error))
        shown.result.rootNode = nullptr;
    m_shownBeforeScan = std::move(shown);
}

void DiskScannerViewModel::bringBack(ShownScan shown)
{
    setScanScope(shown.scope);
    m_scanRootBookmarkData = std::move(shown.bookmarkData);
    m_activeSecurityScopedURL = std::move(shown.securityScopedURL);
    m_hasActiveSecurityScope = shown.hasSecurityScope;
    m_scanRootVolume = std::move(shown.rootVolume);
    const auto root = shown.result.rootNode;
    showRefreshedTree(std::move(shown.result), shown.place);
    QSet<QUuid> marks;
    for (const auto& path : shown.markedPaths)
        if (const auto node = nodeAt(root, path); node && isMarkableInTree(*node))
            marks.insert(node->id());
    setSelectedForDeletion(std::move(marks));
    m_changeTracker->record(shown.changedFolders);
}

void DiskScannerViewModel::endScanWithoutResult(const QUuid& runID, std::optional<QString> failure)
{
    if (m_scanID != runID)
        return;
    m_scanChangeTracker.reset();
    m_scanTask.reset();
    auto shown = std::exchange(m_shownBeforeScan, std::nullopt);
    if (shown && !shown->result.rootNode) {
        // Read back from the index, which the scan left as it was. This short load is not cancelled: it is
        // what a cancel asked for. It keeps the figures it had, and so never looks at the scanned volume,
        // which may be the one that does not answer.
        Task::run(
            this,
            [loader = m_savedScanLoader, index = indexFile()](std::stop_token) {
                return loader->loadTree(index, std::nullopt, retainedFileBudget, {});
            },
            [this, shown = std::move(*shown), failure](ScanResult loaded) mutable {
                // The same scan as before: it keeps its identity and figures, and only its tree is new.
                shown.result.rootNode = std::move(loaded.rootNode);
                shown.result.totalSize = loaded.totalSize;
                shown.result.totalFiles = loaded.totalFiles;
                shown.result.totalDirectories = loaded.totalDirectories;
                bringBack(std::move(shown));
                if (failure)
                    setError(*failure);
                setScanning(false);
            },
            [this, failure](std::exception_ptr readFailure) {
                // Nothing can be shown: the scan's own failure, if any, says most; else why the index did
                // not load.
                setHasSavedIndex(false);
                setError(failure ? *failure
                                 : QStringLiteral("The scan shown before could not be read back from its "
                                                  "saved index: ") +
                                       errorMessage(readFailure));
                setScanning(false);
            });
        return;
    }
    if (shown)
        bringBack(std::move(*shown));
    if (failure)
        setError(std::move(*failure));
    setScanning(false);
}

void DiskScannerViewModel::performScan(const std::filesystem::path& folder, ScanScope scope)
{
    setScanning(true);
    setScanScope(scope);
    setError(std::nullopt);
    setProgress(ScanProgress{});
    setScanResult(std::nullopt);
    setSelectedNode(nullptr);
    setNavigationStack({});
    setSelectedForDeletion({});

    const QUuid runID = QUuid::createUuid();
    m_scanID = runID;
    // Read on the main thread: preferences belong to the user's session, not to the worker.
    const bool skipHidden = scope == ScanScope::startupDisk ? false : preferences::skipHiddenFiles();
    // The count after a scan is what changed once its walk had begun: what the scan may have missed. A
    // scan of the folder watched already, as the watch sees it, keeps that watch going; what it held before
    // goes with the scan shown, for a scan that brings no result. Any other scan has its folder watched
    // from the start of its walk, beside the watch of the scan shown, which a scan that brings no result
    // keeps; placing the watches while the walk runs also spares the wait for them after it. A watch that
    // does not cover the whole folder is placed anew, as the watch limit may have been raised since. The
    // walk tells the new watch which folders it read before their watches were in place, so that a change
    // made in between still counts.
    const auto& coverage = m_changeTracker->coverage();
    const bool keepsWatching = m_shownBeforeScan && m_changeTracker->stream() &&
                               m_changeTracker->root() == standardizedPath(folder) &&
                               m_hiddenItemsSkipped == skipHidden && coverage.totalFolders > 0 &&
                               !coverage.isPartial();
    std::shared_ptr<FolderReadLog> readLog;
    if (keepsWatching) {
        m_shownBeforeScan->changedFolders = m_changeTracker->takeDirty();
    } else {
        readLog = std::make_shared<FolderReadLog>();
        m_scanChangeTracker = std::make_unique<ScanChangeTracker>();
        m_scanChangeTracker->takeSettingsFrom(*m_changeTracker);
        m_scanChangeTracker->setSkipHiddenItems(skipHidden);
        m_scanChangeTracker->setWalkBeside(readLog);
        m_scanChangeTracker->start(folder, false, {});
    }

    struct Scanned
    {
        ScanResult result;
        std::optional<ScanVolume> volume;
    };
    auto handle = Task::run(
        this,
        [folder, scope, skipHidden, readLog, observer = progressObserver(runID),
         index = indexFile()](std::stop_token stop) {
            DiskScanner scanner(index);
            if (scope == ScanScope::startupDisk) {
                const auto disk = startupDisk();
                auto options = startupDiskOptions(disk);
                options.readLog = readLog;
                auto result = scanner.scan(folder, options, stop, observer);
                result.volumeCapacity = disk.volumeCapacity;
                result.volumeAvailable = disk.volumeAvailable;
                result.volumeUsed = disk.volumeUsed;
                return Scanned{std::move(result), std::nullopt};
            }
            auto options = folderOptions(skipHidden);
            options.readLog = readLog;
            auto result = scanner.scan(folder, options, stop, observer);
            return Scanned{std::move(result), ScanVolume::of(folder)};
        },
        [this, folder, runID, skipHidden](Scanned scanned) {
            if (m_scanID != runID)
                return;
            // A scan that finished is shown even when a cancel came after its last step: its index is in
            // place already, and what was shown before is gone from it. A tree kept for a cancel goes as a
            // tree let go does (see setScanResult).
            if (m_shownBeforeScan && m_shownBeforeScan->result.rootNode)
                releaseBeside(std::move(m_shownBeforeScan->result.rootNode), AfterRelease::returnFreedMemory);
            m_shownBeforeScan.reset();
            m_hiddenItemsSkipped = skipHidden;
            m_scanRootVolume = std::move(scanned.volume);
            noteScanRate(scanned.result);
            const auto indexFailure = scanned.result.indexFailure;
            setScanResult(std::move(scanned.result));
            showIndexSaved(indexFailure);
            if (m_scanChangeTracker) {
                m_changeTracker = std::move(m_scanChangeTracker);
                m_changeTracker->setCoverageHandler(coverageHandler());
                m_changeTracker->setChangeHandler(changedFolderCountHandler());
                Q_EMIT watchCoverageChanged();
            }
            // A scan that could not be saved is offered again whole.
            if (indexFailure)
                m_changeTracker->record(folder);
            setScanning(false);
            m_scanTask.reset();
        },
        [this, folder, runID](std::exception_ptr failure) {
            // A failure says which folder and why.
            endScanWithoutResult(runID, isCancellation(failure) ? cancelledScanMessage()
                                                                : scanFailureMessage(folder, failure));
        });
    m_scanTask = std::move(handle);
}

} // namespace brimvale
