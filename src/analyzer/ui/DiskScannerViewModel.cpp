#include "analyzer/ui/DiskScannerViewModel.h"

#include "base/FileHelpers.h"
#include "base/HomeDirectory.h"
#include "base/NormalizedSelection.h"
#include "deletion/FileDeleter.h"
#include "platform/Bookmark.h"
#include "platform/Volumes.h"
#include "scan/DiskScanner.h"
#include "scan/SavedScanLoader.h"
#include "scan/ScanChangeTracker.h"
#include "scan/ScanIndexDatabase.h"
#include "scan/StartupDisk.h"
#include "settings/Preferences.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLocale>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>

namespace brimvale {

namespace {

std::filesystem::path indexFile()
{
    return ScanIndexDatabase::defaultIndexPath();
}

DiskScanOptions folderOptions(bool skipHidden)
{
    DiskScanOptions options;
    options.skipHiddenFiles = skipHidden;
    options.skipSymbolicLinks = true;
    options.maximumRetainedFiles = DiskScannerViewModel::retainedFileBudget;
    return options;
}

DiskScanOptions startupDiskOptions(const StartupDisk& disk)
{
    DiskScanOptions options;
    options.skipHiddenFiles = false;
    options.excludedPathPrefixes = disk.excludedPathPrefixes;
    options.skipSymbolicLinks = true;
    options.maximumRetainedFiles = DiskScannerViewModel::retainedFileBudget;
    return options;
}

/// The capacity figures a result of `scope` shows: summed over the startup disk's file systems, or those of
/// the volume that holds the root.
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>
capacityFor(DiskScannerViewModel::ScanScope scope, const std::filesystem::path& root)
{
    if (scope == DiskScannerViewModel::ScanScope::startupDisk) {
        const auto disk = startupDisk();
        return {disk.volumeCapacity, disk.volumeAvailable};
    }
    if (const auto capacity = volumeCapacity(root))
        return {static_cast<std::int64_t>(capacity->total), static_cast<std::int64_t>(capacity->available)};
    return {std::nullopt, std::nullopt};
}

/// Progress reports come from the scanner's thread far faster than a screen can show them; only the newest
/// is kept and at most one delivery waits in the event queue at a time.
struct ProgressMailbox
{
    std::mutex mutex;
    ScanProgress latest;
    bool pending = false;
};

QString failureLine(const std::filesystem::path& path, const QString& message)
{
    return QFile::decodeName(path.filename().c_str()) + QStringLiteral(": ") + message;
}

} // namespace

/// What a deletion run hands back to the main thread.
struct DeletionOutcome
{
    std::vector<std::filesystem::path> succeeded;
    std::vector<std::pair<std::filesystem::path, QString>> failed;
    std::optional<QString> historyError;
    std::optional<std::int64_t> volumeCapacity;
    std::optional<std::int64_t> volumeAvailable;
};

DiskScannerViewModel::DiskScannerViewModel(QObject* parent)
    : QObject(parent), m_savedScanLoader(std::make_shared<SavedScanLoader>()),
      m_changeTracker(std::make_unique<ScanChangeTracker>()), m_deleter(std::make_shared<FileDeleter>())
{}

DiskScannerViewModel::~DiskScannerViewModel()
{
    if (m_scanTask)
        m_scanTask->cancel();
    // Access to a saved folder is a no-op on this platform; forgetting it is all there is to stop.
    m_activeSecurityScopedURL.reset();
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
    m_scanResult = std::move(result);
    Q_EMIT scanResultChanged();
}

void DiskScannerViewModel::setScanning(bool scanning)
{
    if (m_isScanning == scanning)
        return;
    m_isScanning = scanning;
    Q_EMIT isScanningChanged(scanning);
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

void DiskScannerViewModel::setSavedScanNotice(QString notice)
{
    m_savedScanNotice = std::move(notice);
    Q_EMIT savedScanNoticeChanged();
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

void DiskScannerViewModel::chooseFolderAndScan()
{
    std::optional<std::filesystem::path> folder;
    if (m_folderChooser) {
        folder = m_folderChooser();
    } else {
        const QString chosen = QFileDialog::getExistingDirectory(QApplication::activeWindow(),
                                                                 QStringLiteral("Select a folder to scan"),
                                                                 QString(), QFileDialog::ShowDirsOnly);
        if (!chosen.isEmpty())
            folder = std::filesystem::path(QFile::encodeName(chosen).toStdString());
    }
    if (folder)
        scanFolder(*folder);
}

void DiskScannerViewModel::scanFolder(const std::filesystem::path& folder)
{
    if (m_isScanning || m_isDeleting)
        return;
    stopSecurityScope();
    try {
        m_scanRootBookmarkData = Bookmark::create(folder);
    } catch (const BrimvaleError& failure) {
        std::printf("Failed to create security-scoped bookmark for %s: %s\n", folder.c_str(),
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
    if (m_scanTask)
        m_scanTask->cancel();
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
    auto mailbox = std::make_shared<ProgressMailbox>();
    QPointer<QObject> guard(this);

    auto handle = Task::run(
        this,
        [folder, scope, skipHidden, mailbox, guard, runID, index = indexFile(),
         self = this](std::stop_token stop) {
            const auto observer = [&](const ScanProgress& report) {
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
            DiskScanner scanner(index);
            if (scope == ScanScope::startupDisk) {
                const auto disk = startupDisk();
                auto result = scanner.scan(folder, startupDiskOptions(disk), stop, observer);
                result.volumeCapacity = disk.volumeCapacity;
                result.volumeAvailable = disk.volumeAvailable;
                return result;
            }
            return scanner.scan(folder, folderOptions(skipHidden), stop, observer);
        },
        [this, folder, runID](ScanResult result) {
            if (m_scanTask && m_scanTask->isCancelled()) {
                setError(QStringLiteral("Scan was cancelled"));
            } else {
                setScanResult(std::move(result));
                setHasSavedIndex(true);
                setSavedScanNotice(
                    QStringLiteral("Saved on this computer. Changes outside a rescan remain a snapshot."));
                m_changeTracker->start(folder, false, changedFolderCountHandler());
            }
            if (m_scanID == runID) {
                setScanning(false);
                m_scanTask.reset();
            }
        },
        [this, runID](std::exception_ptr failure) {
            setError(isCancellation(failure) ? QStringLiteral("Scan was cancelled") : errorMessage(failure));
            if (m_scanID == runID) {
                setScanning(false);
                m_scanTask.reset();
            }
        });
    m_scanTask = std::move(handle);
}

// --- The saved index -------------------------------------------------------------------------------------

void DiskScannerViewModel::restoreSavedScan()
{
    if (m_scanResult || m_isScanning)
        return;
    const auto index = indexFile();
    struct stat info
    {};
    if (::stat(index.c_str(), &info) != 0)
        return;
    setScanning(true);
    auto loader = m_savedScanLoader;
    Task::run(
        this,
        [loader, index](std::stop_token stop) {
            return loader->load(index, std::nullopt, retainedFileBudget, stop);
        },
        [this](ScanResult result) {
            const auto root = result.rootPath;
            const auto scanDate = result.scanDate;
            setScanResult(std::move(result));
            setScanScope(standardizedPath(root) == "/" ? ScanScope::startupDisk : ScanScope::selectedFolder);
            setHasSavedIndex(true);
            setSavedScanNotice(
                QStringLiteral("Saved snapshot from ") +
                QLocale().toString(scanDate.toLocalTime(), QLocale::ShortFormat) +
                QStringLiteral(". Refresh to include changes made while Brimvale was closed."));
            m_changeTracker->start(root, true, changedFolderCountHandler());
            setScanning(false);
        },
        [this](std::exception_ptr failure) {
            setError(QStringLiteral("Could not restore the saved scan: ") + errorMessage(failure));
            setScanning(false);
        });
}

namespace {

/// What a refresh hands back to the main thread.
struct RefreshOutcome
{
    std::optional<ScanResult> tree;                ///< the reloaded index, when any folder was merged
    std::vector<std::filesystem::path> unfinished; ///< folders to record again
    std::vector<std::filesystem::path> toRecord;   ///< parents of folders that are no longer folders
    std::vector<QString> failures;                 ///< one description per failed folder
    bool cancelled = false;
    std::size_t handled = 0; ///< folders after normalisation
};

/// True when the live index holds rows strictly below `path`: the folder was readable when it was indexed,
/// so merging a scan that could not read it would drop what the index knows about it.
bool indexHasRowsBelow(ScanIndexDatabase& database, const std::filesystem::path& path)
{
    std::string below = standardizedPath(path).native();
    if (below != "/")
        below += '/';
    std::string end = below;
    end.back() = '0'; // the character after "/"
    bool found = false;
    database.query("SELECT 1 FROM nodes WHERE path >= ? AND path < ? LIMIT 1", {below, end},
                   [&](const ScanIndexDatabase::Statement&) { found = true; });
    return found;
}

} // namespace

void DiskScannerViewModel::refreshChangedFolders(bool currentFolderOnly)
{
    if (m_isScanning || m_isDeleting || m_isRefreshingIndex || !m_scanResult)
        return;
    const ScanResult startingTree = *m_scanResult;
    std::vector<std::filesystem::path> folders;
    if (currentFolderOnly) {
        const auto current = currentNode();
        folders.push_back(current ? current->url() : startingTree.rootPath);
    } else {
        folders = m_changeTracker->takeDirty();
    }
    if (folders.empty())
        return;

    setRefreshingIndex(true);
    setScanning(true);
    const QUuid runID = QUuid::createUuid();
    m_scanID = runID;
    setProgress(ScanProgress{});

    // The options of the scan that made the index: hidden files as it decided, the startup disk's exclusions.
    const auto index = indexFile();
    DiskScanOptions options;
    const bool wholeDisk = m_scanScope == ScanScope::startupDisk;
    if (!wholeDisk) {
        bool skipHidden = false;
        try {
            ScanIndexDatabase database(index, false);
            const auto meta = database.readMeta();
            const auto entry = meta.find("skipHidden");
            skipHidden = entry != meta.end() && entry->second == "1";
        } catch (const BrimvaleError&) {
            // An unreadable index only means hidden files are included; the merge reports the real failure.
        }
        options = folderOptions(skipHidden);
    }

    const std::size_t requested = folders.size();
    const auto root = standardizedPath(startingTree.rootPath);
    auto loader = m_savedScanLoader;
    auto handle = Task::run(
        this,
        [folders, options, root, index, loader, wholeDisk](std::stop_token stop) mutable {
            // The mount table and the volumes are read here, off the main thread: a stalled mount must not
            // freeze the window.
            std::optional<StartupDisk> disk;
            if (wholeDisk) {
                disk = startupDisk();
                options = startupDiskOptions(*disk);
            }
            RefreshOutcome outcome;
            const auto normalized = normalizedSelection(folders);
            outcome.handled = normalized.size();
            bool anyMerged = false;
            for (std::size_t i = 0; i < normalized.size(); ++i) {
                const auto folder = standardizedPath(normalized[i]);
                if (stop.stop_requested()) {
                    outcome.cancelled = true;
                    outcome.unfinished.insert(outcome.unfinished.end(), normalized.begin() + i,
                                              normalized.end());
                    break;
                }
                const auto refreshFile = ScanIndexDatabase::companionFile(index, "refresh-");
                try {
                    struct stat info
                    {};
                    const bool exists = ::lstat(folder.c_str(), &info) == 0;
                    // Only a missing item is gone; a folder that cannot be looked at (a parent without
                    // search permission) may still hold everything the index knows of it.
                    if (!exists && errno != ENOENT && errno != ENOTDIR)
                        throw SystemError(errno);
                    const bool isFolder = exists && (S_ISDIR(info.st_mode) || folder == root);
                    if (isFolder) {
                        DiskScanner scanner(refreshFile);
                        const auto result = scanner.scan(folder, options, stop);
                        if (folder != root && !result.errors.empty()) {
                            ScanIndexDatabase live(index, false);
                            const bool losesRows = std::any_of(
                                result.errors.begin(), result.errors.end(),
                                [&](const ScanError& error) { return indexHasRowsBelow(live, error.path); });
                            if (losesRows)
                                throw ScanIndexDatabase::Failure(
                                    QStringLiteral("The changed folder could not be fully read. Its previous "
                                                   "index was preserved."));
                        }
                        loader->mergeAndLoad(index, refreshFile, stop);
                    } else {
                        // Gone, or no longer a folder (a link or a file now): what the index holds below it
                        // is stale, and the parent is rescanned next time to pick up what stands there now.
                        loader->removeFolder(index, folder);
                        if (exists)
                            outcome.toRecord.push_back(folder.parent_path());
                    }
                    anyMerged = true;
                } catch (const CancellationError&) {
                    removeFileQuietly(refreshFile);
                    outcome.cancelled = true;
                    outcome.unfinished.insert(outcome.unfinished.end(), normalized.begin() + i,
                                              normalized.end());
                    break;
                } catch (const BrimvaleError& failure) {
                    outcome.failures.push_back(failure.message());
                    outcome.unfinished.push_back(folder);
                }
                removeFileQuietly(refreshFile);
            }
            if (anyMerged && !outcome.cancelled) {
                auto tree = loader->load(index, std::nullopt, retainedFileBudget, stop);
                if (disk) {
                    tree.volumeCapacity = disk->volumeCapacity;
                    tree.volumeAvailable = disk->volumeAvailable;
                }
                outcome.tree = std::move(tree);
            }
            return outcome;
        },
        [this, requested, runID](RefreshOutcome outcome) {
            if (outcome.tree) {
                setScanResult(std::move(outcome.tree));
                setNavigationStack({});
                setSelectedNode(nullptr);
                setHoveredNode(nullptr);
                setSelectedForDeletion({});
            }
            for (const auto& folder : outcome.unfinished)
                m_changeTracker->record(folder);
            for (const auto& folder : outcome.toRecord)
                m_changeTracker->record(folder);
            if (outcome.cancelled) {
                setError(QStringLiteral("Refresh did not finish: ") + CancellationError().message());
            } else if (!outcome.failures.empty()) {
                QString message = QStringLiteral("Refresh did not finish: ");
                if (outcome.handled > 1)
                    message += QStringLiteral("%1 of %2 folders could not be refreshed. ")
                                   .arg(outcome.failures.size())
                                   .arg(outcome.handled);
                setError(message + outcome.failures.front());
            } else {
                setSavedScanNotice(
                    QStringLiteral("Updated %1 changed folder(s); other folders retain their previous scan.")
                        .arg(requested));
            }
            if (m_scanID == runID) {
                setRefreshingIndex(false);
                setScanning(false);
                m_scanTask.reset();
            }
        },
        [this, folders, runID](std::exception_ptr failure) {
            for (const auto& folder : folders)
                m_changeTracker->record(folder);
            setError(QStringLiteral("Refresh did not finish: ") + errorMessage(failure));
            if (m_scanID == runID) {
                setRefreshingIndex(false);
                setScanning(false);
                m_scanTask.reset();
            }
        });
    m_scanTask = std::move(handle);
}

void DiskScannerViewModel::forgetSavedIndex()
{
    if (m_isScanning || m_isDeleting)
        return;
    auto loader = m_savedScanLoader;
    Task::run(
        this, [loader, index = indexFile()](std::stop_token) { loader->removeIndex(index); },
        [this] {
            setHasSavedIndex(false);
            m_changeTracker->stop();
            setSavedScanNotice(QStringLiteral(
                "Saved index removed. The current in-memory scan and your files were preserved."));
        },
        [this](std::exception_ptr failure) { setError(errorMessage(failure)); });
}

// --- Navigation, marking and deletion --------------------------------------------------------------------

void DiskScannerViewModel::navigateInto(const FileNodePtr& node)
{
    if (!node || !node->isDirectory())
        return;
    const auto current = currentNode();
    if (current && current->id() == node->id())
        return;
    // The stack is the path from the root to the folder shown, however the folder was reached.
    std::vector<FileNodePtr> path;
    const auto root = m_scanResult ? m_scanResult->rootNode : nullptr;
    for (auto step = node; step && !(root && step->id() == root->id()); step = step->parent())
        path.push_back(step);
    std::reverse(path.begin(), path.end());
    setNavigationStack(std::move(path));
    setSelectedNode(nullptr);

    const auto& children = node->children();
    if (std::any_of(children.begin(), children.end(),
                    [](const FileNodePtr& child) { return child->isAggregate(); }))
        reloadFolder(node);
}

void DiskScannerViewModel::reloadFolder(const FileNodePtr& node)
{
    auto loader = m_savedScanLoader;
    const auto folder = node->url();
    std::weak_ptr<FileNode> weakNode = node;
    const auto patchesAtStart = m_treePatches;
    Task::run(
        this,
        [loader, folder, index = indexFile()](std::stop_token stop) {
            return loader->load(index, folder, retainedFileBudget, stop);
        },
        [this, weakNode, patchesAtStart](ScanResult loaded) {
            const auto node = weakNode.lock();
            const auto current = currentNode();
            if (!node || !current || current->id() != node->id() || !loaded.rootNode)
                return;
            // The load may predate a deletion's removal from the index; its fresh nodes would put deleted
            // items back where the deletion looks for the old ones.
            if (m_isDeleting || m_treePatches != patchesAtStart)
                return;
            node->replaceChildren(loaded.rootNode->children());
            node->setSize(loaded.rootNode->size());
            setNavigationStack(m_navigationStack);
        },
        [](std::exception_ptr) {
            // The folder keeps its summary node; nothing is reported.
        });
}

void DiskScannerViewModel::navigateBack()
{
    if (m_navigationStack.empty())
        return;
    auto stack = m_navigationStack;
    stack.pop_back();
    setNavigationStack(std::move(stack));
    setSelectedNode(nullptr);
}

bool DiskScannerViewModel::canSelectForDeletion(const FileNode& node) const
{
    if (node.isAggregate())
        return false;
    if (m_scanResult && m_scanResult->rootNode && node.id() == m_scanResult->rootNode->id())
        return false;
    return FileDeleter::isDeletionAllowed(node.url(), allowedDeletionRoots());
}

void DiskScannerViewModel::toggleDeletionSelection(const FileNodePtr& node)
{
    if (!node || !canSelectForDeletion(*node))
        return;
    auto ids = m_selectedForDeletion;
    if (!ids.remove(node->id()))
        ids.insert(node->id());
    setSelectedForDeletion(std::move(ids));
}

std::vector<std::filesystem::path> DiskScannerViewModel::allowedDeletionRoots() const
{
    if (m_scanScope == ScanScope::startupDisk)
        return {realHomeDirectory()};
    if (m_scanResult)
        return {m_scanResult->rootPath};
    return {};
}

std::vector<FileNodePtr> DiskScannerViewModel::markedNodes() const
{
    std::vector<FileNodePtr> nodes;
    if (!m_scanResult || !m_scanResult->rootNode)
        return nodes;
    for (const auto& id : m_selectedForDeletion) {
        auto node = m_scanResult->rootNode->findNode(id);
        if (node && canSelectForDeletion(*node))
            nodes.push_back(std::move(node));
    }
    return nodes;
}

std::vector<CleanupPreviewItem> DiskScannerViewModel::cleanupPreviewItems() const
{
    std::vector<CleanupPreviewItem> items;
    for (const auto& node : markedNodes()) {
        CleanupPreviewItem item;
        item.url = node->url();
        item.estimatedBytes = node->size();
        item.reason = QStringLiteral("Manually selected in disk analysis");
        item.risk = QStringLiteral("Review");
        items.push_back(std::move(item));
    }
    return items;
}

void DiskScannerViewModel::deleteSelected(bool permanent)
{
    if (m_isScanning || m_isDeleting || !m_scanResult) {
        Q_EMIT deletionFinished(0);
        return;
    }
    const auto root = m_scanResult->rootNode;
    setDeleting(true);
    setError(std::nullopt);
    const auto marked = markedNodes();
    std::vector<std::filesystem::path> urls;
    for (const auto& node : marked)
        urls.push_back(node->url());
    const auto roots = allowedDeletionRoots();
    const auto scope = m_scanScope;
    const auto rootPath = root ? root->url() : std::filesystem::path();
    const bool indexed = m_hasSavedIndex;
    const auto index = indexFile();
    auto deleter = m_deleter;
    auto loader = m_savedScanLoader;
    Task::run(
        this,
        [=](std::stop_token stop) {
            const auto result = deleter->deleteItems(urls, permanent, roots, {},
                                                     QStringLiteral("Disk analysis"), false, {}, stop);
            DeletionOutcome outcome;
            outcome.succeeded = result.successfulDeletions;
            for (const auto& failed : result.failedDeletions)
                outcome.failed.emplace_back(failed.url, failed.error);
            outcome.historyError = result.historyError;
            // Deleted items leave the saved index too, so that reloading a summarised folder later cannot
            // bring them back. The index stays true without a rescan; a failure here only costs that.
            if (indexed) {
                for (const auto& path : outcome.succeeded) {
                    try {
                        loader->removeFolder(index, path);
                    } catch (const BrimvaleError&) {
                    }
                }
            }
            std::tie(outcome.volumeCapacity, outcome.volumeAvailable) = capacityFor(scope, rootPath);
            return outcome;
        },
        [this, marked, root](DeletionOutcome outcome) { applyDeletion(outcome, marked, root); },
        [this, marked, root](std::exception_ptr failure) {
            DeletionOutcome outcome;
            for (const auto& node : marked)
                outcome.failed.emplace_back(node->url(), errorMessage(failure));
            applyDeletion(outcome, marked, root);
        });
}

void DiskScannerViewModel::applyDeletion(const DeletionOutcome& outcome,
                                         const std::vector<FileNodePtr>& marked, const FileNodePtr& root)
{
    ++m_treePatches;
    if (outcome.historyError)
        setError(outcome.historyError);
    const auto isAmong = [](const FileNodePtr& node, const std::vector<std::filesystem::path>& paths) {
        const auto path = standardizedPath(node->url());
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    };
    std::vector<std::filesystem::path> failedPaths;
    for (const auto& [path, message] : outcome.failed)
        failedPaths.push_back(standardizedPath(path));
    for (const auto& node : marked) {
        if (!isAmong(node, outcome.succeeded))
            continue;
        if (const auto parent = node->parent())
            parent->removeChild(*node);
    }
    setNavigationStack({});
    setSelectedNode(nullptr);
    setHoveredNode(nullptr);
    QSet<QUuid> stillMarked;
    for (const auto& node : marked)
        if (isAmong(node, failedPaths))
            stillMarked.insert(node->id());
    setSelectedForDeletion(std::move(stillMarked));
    if (!outcome.failed.empty()) {
        QStringList lines;
        for (const auto& [path, message] : outcome.failed)
            lines << failureLine(path, message);
        setError(lines.join(QLatin1Char('\n')));
    }
    setShowDeleteConfirmation(false);
    if (m_scanResult && root) {
        root->calculateSize();
        root->sortChildrenBySize();
        ScanResult rebuilt;
        rebuilt.id = m_scanResult->id;
        rebuilt.scanDate = m_scanResult->scanDate;
        rebuilt.scanDuration = m_scanResult->scanDuration;
        rebuilt.errors = m_scanResult->errors;
        rebuilt.rootNode = root;
        rebuilt.rootPath = root->url();
        rebuilt.totalSize = root->size();
        std::tie(rebuilt.totalFiles, rebuilt.totalDirectories) = root->countFilesAndDirectories();
        rebuilt.volumeCapacity = outcome.volumeCapacity;
        rebuilt.volumeAvailable = outcome.volumeAvailable;
        setScanResult(std::move(rebuilt));
    }
    setDeleting(false);
    Q_EMIT deletionFinished(static_cast<int>(outcome.succeeded.size()));
}

} // namespace brimvale
