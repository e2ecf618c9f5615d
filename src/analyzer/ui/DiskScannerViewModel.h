#pragma once

#include "analyzer/ui/ScanRefresh.h"
#include "base/Task.h"
#include "deletion/CleanupOperation.h"
#include "deletion/CleanupPreviewItem.h"
#include "platform/FileSystemEventStream.h"
#include "platform/InotifyWatchBudget.h"
#include "scan/DiskScanner.h"
#include "scan/FileNode.h"
#include "scan/ScanProgress.h"
#include "scan/ScanResult.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace brimvale {

class FileDeleter;
class FolderChooserDialog;
class SavedScanLoader;
class ScanChangeTracker;
struct DeletionOutcome;

/// The model of the Disk Space screen: the scanned tree on screen, the scans that make it, the saved index
/// that brings it back and keeps it fresh, and the navigation, marks and deletions on it.
///
/// Threading: a main-thread object; every method and every field belongs to the main thread. Long work
/// (scans, loads, merges, deletions) runs on worker threads through `Task`, and only finished results come
/// back; progress reports are coalesced so that at most one waits in the event queue. A run's results are
/// applied only while its identifier is still current. Scans, restores, refreshes, forgets and deletions
/// refuse to start, silently, while another of them runs (`isScanning`, `isDeleting`). Destroying the model
/// cancels its running scan or refresh; nothing reaches it afterwards.
class DiskScannerViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(bool isDeleting READ isDeleting NOTIFY isDeletingChanged)
    Q_PROPERTY(bool hasSavedIndex READ hasSavedIndex NOTIFY hasSavedIndexChanged)
    Q_PROPERTY(int changedFolderCount READ changedFolderCount NOTIFY changedFolderCountChanged)
    Q_PROPERTY(bool isRefreshingIndex READ isRefreshingIndex NOTIFY isRefreshingIndexChanged)
    Q_PROPERTY(bool showDeleteConfirmation READ showDeleteConfirmation WRITE setShowDeleteConfirmation NOTIFY
                   showDeleteConfirmationChanged)

public:
    enum class ScanScope
    {
        selectedFolder, ///< the tree is a folder the user chose
        startupDisk,    ///< the tree is the whole startup disk, root "/"
    };

    /// Asks the user for one folder; nothing when the chooser is cancelled.
    using FolderChooser = std::function<std::optional<std::filesystem::path>()>;

    /// The number of file nodes a scan or a load keeps in memory.
    static constexpr std::int64_t retainedFileBudget = screenRetainedFileBudget;

    explicit DiskScannerViewModel(QObject* parent = nullptr);
    ~DiskScannerViewModel() override;

    // Published state.
    const std::optional<ScanResult>& scanResult() const { return m_scanResult; }
    bool isScanning() const { return m_isScanning; }
    bool isDeleting() const { return m_isDeleting; }
    const ScanProgress& progress() const { return m_progress; }
    const std::optional<QString>& error() const { return m_error; }
    void setError(std::optional<QString> error);
    const FileNodePtr& selectedNode() const { return m_selectedNode; }
    void setSelectedNode(FileNodePtr node);
    const FileNodePtr& hoveredNode() const { return m_hoveredNode; }
    void setHoveredNode(FileNodePtr node);
    /// The folders from the root down to the folder shown; empty while the root is shown.
    const std::vector<FileNodePtr>& navigationStack() const { return m_navigationStack; }
    void setNavigationStack(std::vector<FileNodePtr> stack);
    const QSet<QUuid>& selectedForDeletion() const { return m_selectedForDeletion; }
    void setSelectedForDeletion(QSet<QUuid> ids);
    bool showDeleteConfirmation() const { return m_showDeleteConfirmation; }
    void setShowDeleteConfirmation(bool show);
    ScanScope scanScope() const { return m_scanScope; }
    const std::optional<QString>& savedScanNotice() const { return m_savedScanNotice; }
    bool hasSavedIndex() const { return m_hasSavedIndex; }
    /// True while the tree on screen is a scan whose index could not be saved (the saved index, if any, is
    /// an older one): its notice says why, and a Refresh of any kind rescans the whole root.
    bool isScanUnsaved() const { return m_unsavedScan; }
    /// True while `savedScanNotice` says that the saved index found at start was written by an earlier
    /// version of Brimvale (left as it is, not read); any later notice clears it.
    bool isSavedScanOutdated() const { return m_savedScanOutdated; }
    /// Why the restored scan cannot be refreshed now: the volume it was made on is not mounted at its place,
    /// or another one is ("The volume now at … is not the one this scan was made on. …"); part of
    /// `savedScanNotice`, which any later notice replaces. Nothing otherwise.
    const std::optional<QString>& scanVolumeNotice() const { return m_scanVolumeNotice; }
    int changedFolderCount() const { return m_changedFolderCount; }
    /// How many folders of the scanned root the change tracker watches (empty while it does not watch).
    const FileSystemEventStream::Coverage& watchCoverage() const;
    /// The setting that limits the watches (as the watch budget last read it); nothing when unknown.
    std::optional<InotifyWatchBudget::LimitSource> watchLimitSource() const;
    bool isRefreshingIndex() const { return m_isRefreshingIndex; }
    /// True when the tree on screen was scanned without hidden items (names beginning with "."); set with
    /// each new result, before `scanResultChanged`.
    bool hiddenItemsSkipped() const { return m_hiddenItemsSkipped; }
    /// The bookmark of the folder of the current scan, stored with the scan history entry.
    const std::optional<QByteArray>& scanRootBookmarkData() const { return m_scanRootBookmarkData; }
    /// True while a scan, restore or refresh that `cancelScan` can stop is running.
    bool hasScanTask() const { return m_scanTask != nullptr; }
    /// Whether a Refresh of the folder shown (or of the changed folders) can act: a scan is shown and no
    /// scan, restore or refresh runs.
    bool canRefresh() const;
    /// Whether "Entire scan" can act: as `canRefresh`, with the scanned root watched.
    bool canRefreshEntireScan() const;

    /// The folder shown: the last entered folder, else the root of the result, else nothing.
    FileNodePtr currentNode() const;

    // Scanning.
    void chooseFolderAndScan();
    void scanFolder(const std::filesystem::path& folder);
    void scanStartupDisk();
    void rescanSavedFolder(const std::filesystem::path& folder, std::optional<QByteArray> bookmarkData);
    /// Cancels the running scan, restore or refresh, and ends it at once, even while a folder that does not
    /// answer holds its worker: a scan brings back what was shown before it started (the tree, the folder
    /// shown, its selection and marks) and a restore the start, each saying "Scan was cancelled"; a refresh
    /// brings back the tree (read back from the index when it let go of it), records its folders again and
    /// says "Refresh did not finish: " with the cancellation's words. Nothing the cancelled run brings later
    /// reaches the model.
    void cancelScan();
    void stopSecurityScope();

    // The saved index.
    void restoreSavedScan();
    void refreshChangedFolders(bool currentFolderOnly);
    /// Rescans the whole scanned root as a refresh does (and so also the folders the tracker does not watch).
    void refreshEntireScan();
    void forgetSavedIndex();

    // Navigation, marking and deletion.
    /// Shows `node` (a folder of the tree) and selects nothing. The node is taken by value: the views pass
    /// nodes out of rows that showing the folder rebuilds.
    void navigateInto(FileNodePtr node);
    /// Shows the parent of the folder on screen and selects the folder it came from, so the keyboard goes
    /// on from there. Nothing at the root.
    void navigateBack();
    /// Shows the root and selects the folder below it that led to the folder on screen (nothing when the
    /// root is on screen already).
    void navigateToRoot();
    void toggleDeletionSelection(FileNodePtr node);
    bool canSelectForDeletion(const FileNode& node) const;
    /// The nodes of `nodes` that `canSelectForDeletion` accepts, in their order, with the deletion service's
    /// rules read once for all of them (thousands of rows marked at once).
    QList<FileNodePtr> selectableForDeletion(const QList<FileNodePtr>& nodes) const;
    std::vector<std::filesystem::path> allowedDeletionRoots() const;
    /// Builds the review items of the marked nodes still in the tree, each with its allocated size and, for
    /// a folder, how many items below it the tree shows; `cleanupPreviewReady` brings those the deletion
    /// service still allows. The marks are found in one walk of the tree here; the checks on disk run on a
    /// worker. A later call supersedes an earlier one that has not delivered yet.
    void prepareCleanupPreview();
    /// Deletes the marked nodes (to the Trash, or outright when `permanent`); `deletionFinished` reports the
    /// number deleted. Refused (reporting 0) while scanning or deleting, or without a tree.
    void deleteSelected(bool permanent);
    /// The message naming the items of a deletion that failed, one line each with its error
    /// ("name: error"), in their order; for many the first few and a count of the rest (see
    /// `failureListText`).
    static QString deletionFailureText(const std::vector<std::pair<std::filesystem::path, QString>>& failed,
                                       bool inHistory);
    /// Takes out of the tree what another screen removed, as this screen's own deletions do: each path that
    /// names a node below the root leaves the tree with its marks, the sizes and counts of its folders
    /// shrink, and the result is republished under the same identifier (so the sidebar and the recent scan
    /// follow). The paths leave the saved index too, and the volume figures are read again off the main
    /// thread. A path folded into a summarised node leaves that node (its count and what it counted, from the
    /// index) once the index has let it go; a file with several names whose counting name went counts at a
    /// name left. Paths outside the tree change nothing on screen. While a scan, restore or refresh runs they
    /// leave the index at once and its tree when it lands. Without a saved index, when `trashedTo` tells
    /// where the items that moved to a trash went (by their former paths, standardised), a file with several
    /// names whose counting name left the tree (for good, or into a trash the tree does not take in) counts
    /// at a name the tree still shows, as the disk tells off the main thread.
    void
    removeDeletedItems(const std::vector<std::filesystem::path>& paths,
                       std::optional<std::map<std::string, std::filesystem::path>> trashedTo = std::nullopt);
    /// Items a deletion (this screen's or another's) moved into a trash, as the history records them
    /// ("<trash>/files/<name>"): each trash folder inside the scanned tree is measured again, off the main
    /// thread, and takes its new place in the tree and in the saved index, so the tree grows by what moved
    /// in. Trash folders the tree does not show (left out with hidden items) change nothing. While a scan,
    /// restore or refresh runs, they are measured once it ends.
    void takeInTrashedItems(const std::vector<std::filesystem::path>& trashedPaths);
    /// Items a deletion removed only in part (this screen's or another's): each one inside the scanned tree
    /// is measured again the same way and takes its new place in the tree and the saved index, so the tree
    /// shows what remains.
    void measurePartlyDeletedItems(const std::vector<std::filesystem::path>& paths);
    /// Items a deletion failed on, or found gone from where they were (this screen's, another's, or the
    /// start-up finisher's): each that no longer exists, as the disk tells off the main thread, leaves the
    /// tree, its marks and the saved index as a deleted item does; one still there stays as it is.
    void dropVanishedItems(const std::vector<std::filesystem::path>& paths);

    /// Replaces the folder chooser (tests); the default shows `makeFolderChooser` over the active window.
    void setFolderChooser(FolderChooser chooser) { m_folderChooser = std::move(chooser); }
    /// The Scan Folder dialog, the caller's to own: one folder, opened by the folder last scanned from it,
    /// which it remembers when accepted.
    static FolderChooserDialog* makeFolderChooser(QWidget* parent);
    /// The change tracker of the scanned root (tests feed it changes).
    ScanChangeTracker& changeTracker() { return *m_changeTracker; }

Q_SIGNALS:
    void scanResultChanged();
    void isScanningChanged(bool scanning);
    void isDeletingChanged(bool deleting);
    void progressChanged();
    void errorChanged();
    void selectedNodeChanged();
    void hoveredNodeChanged();
    void navigationStackChanged();
    void selectedForDeletionChanged();
    void showDeleteConfirmationChanged(bool show);
    void scanScopeChanged();
    void savedScanNoticeChanged();
    void hasSavedIndexChanged(bool hasIndex);
    void changedFolderCountChanged(int count);
    void watchCoverageChanged();
    void isRefreshingIndexChanged(bool refreshing);
    /// A deletion run ended with this many items deleted (0 when it was refused).
    void deletionFinished(int deletedCount);
    /// A deletion the user confirmed has ended; `operations` is its history record (one run).
    void cleanupFinished(const std::vector<brimvale::CleanupOperation>& operations);
    /// The review items `prepareCleanupPreview` asked for.
    void cleanupPreviewReady(const std::vector<brimvale::CleanupPreviewItem>& items);

private:
    /// What was on screen when a scan began, brought back when the scan is cancelled or fails.
    struct ShownScan
    {
        /// The result shown. Its tree is let go of while the scan runs when the saved index holds it (it is
        /// read back from there), so that two trees never take memory at once; a tree that was never saved
        /// is kept.
        ScanResult result;
        ScanRefresh::Place place;
        std::vector<std::string> markedPaths;
        ScanScope scope = ScanScope::selectedFolder;
        std::optional<QByteArray> bookmarkData;
        std::optional<std::filesystem::path> securityScopedURL;
        bool hasSecurityScope = false;
        std::optional<ScanVolume> rootVolume;
        /// The folders the change tracker held when a scan of the same root started: the watch goes on
        /// through that scan, and they are the tracker's again when it brings no result.
        std::vector<std::filesystem::path> changedFolders;
    };
    /// Notes what is on screen as a scan is about to start (nothing when no scan is shown).
    void keepShownScan();
    /// Ends scan `runID`, which brought no result: what was shown before comes back (read back from the
    /// index when its tree was let go of), and `failure`, when there is one, is reported.
    void endScanWithoutResult(const QUuid& runID, std::optional<QString> failure);
    /// Publishes `shown` again, at its folder, with its selection and the marks still found in it.
    void bringBack(ShownScan shown);
    void performScan(const std::filesystem::path& folder, ScanScope scope);
    /// What the change tracker in place calls with the watches' coverage.
    std::function<void(const FileSystemEventStream::Coverage&)> coverageHandler();
    /// A marked node, with the files and folders below it when that was asked for (folders only).
    struct MarkedNode
    {
        FileNodePtr node;
        std::optional<std::int64_t> itemsBelow;
    };
    /// The marked nodes still in the tree that are neither summaries nor the root, found in one walk (the
    /// deletion service's checks on disk are not made here).
    std::vector<MarkedNode> markedNodes(bool countItems) const;
    /// Whether `node` may be marked as far as the tree tells: not a summary, not a symbolic link, not the
    /// root.
    bool isMarkableInTree(const FileNode& node) const;
    void applyDeletion(const DeletionOutcome& outcome, const std::vector<FileNodePtr>& marked,
                       const FileNodePtr& root);
    void reloadFolder(const FileNodePtr& node);
    /// Drops the navigation, selection and hover of nodes no longer in the tree under `root`.
    void letGoOfDetachedNodes(const FileNodePtr& root);
    /// Sums the tree under `root` again after a change inside it and publishes the result's new totals.
    void publishResummedTree(const FileNodePtr& root);
    /// Measures `items` (outermost first, inside the tree) again off the main thread and puts each in the
    /// tree and the saved index in place of what the tree showed.
    void takeInItems(const std::vector<std::filesystem::path>& items);
    /// Takes `paths` out of the saved index off the main thread; with `root` (the tree on screen) the
    /// volume figures of the result are read again too, and what only the index knew reaches the tree: the
    /// files of `folded` (paths the tree holds in a summary at most) leave their summaries, and names that
    /// count their file now that the counting one went count in their folders.
    void removeFromIndex(const std::vector<std::filesystem::path>& paths, const FileNodePtr& root,
                         std::set<std::string> folded = {});
    /// Without a saved index: the nodes of `gone` (taken out of the tree under `root`) may have held the
    /// counting name of a file whose other names the tree shows; each such file counts at the first of them
    /// left on disk. Which names are one file, the disk tells, off the main thread.
    void handOverCounts(const FileNodePtr& root, const std::vector<const FileNode*>& gone);
    /// Marks the folders holding `paths` as changed, so that Refresh offers them: the saved index could not
    /// let go of what was deleted there.
    void recordFoldersOf(const std::vector<std::filesystem::path>& paths);
    std::function<void(std::size_t)> changedFolderCountHandler();
    /// Hands the reports of run `runID` to `progress`, the newest only and at most one waiting at a time.
    DiskScanner::ProgressObserver progressObserver(const QUuid& runID);
    /// Refreshes `folders` (as taken from the tracker or asked for). With `skipHidden`, a refresh of the
    /// whole root: it follows that choice for hidden items, not the index's, and lets go of the tree while it
    /// runs.
    void refreshFolders(std::vector<std::filesystem::path> folders, std::optional<bool> skipHidden);
    /// Publishes the tree a refresh brought, at the place the user was (see ScanRefresh::Place).
    void showRefreshedTree(ScanResult tree, const ScanRefresh::Place& place);
    /// Keeps the rate a scan of the whole root measured, which prices the next refresh.
    void noteScanRate(const ScanResult& result);

    void setScanResult(std::optional<ScanResult> result);
    void setScanning(bool scanning);
    void setDeleting(bool deleting);
    void setProgress(const ScanProgress& progress);
    void setScanScope(ScanScope scope);
    /// Sets the notice; `outdatedIndex` when it says that the saved index is of an earlier format, and
    /// `volumeNotice` when it says that the scan's volume is not at its place.
    void setSavedScanNotice(QString notice, bool outdatedIndex = false,
                            std::optional<QString> volumeNotice = std::nullopt);
    void setHasSavedIndex(bool hasIndex);
    /// Publishes whether the tree just shown was saved as the index (`failure` says why not) and its notice.
    void showIndexSaved(const std::optional<QString>& failure);
    void setChangedFolderCount(int count);
    void setRefreshingIndex(bool refreshing);

    std::optional<ScanResult> m_scanResult;
    /// What a running scan replaced on screen; absent when nothing was shown or no scan runs.
    std::optional<ShownScan> m_shownBeforeScan;
    /// The volume that held the scanned root when it was scanned (or, restored, when its index was written):
    /// a Refresh after that volume went away, or while another is mounted in its place, says so instead of
    /// scanning the folder it finds there into this scan.
    std::optional<ScanVolume> m_scanRootVolume;
    bool m_isScanning = false;
    bool m_isDeleting = false;
    ScanProgress m_progress;
    std::optional<QString> m_error;
    FileNodePtr m_selectedNode;
    FileNodePtr m_hoveredNode;
    std::vector<FileNodePtr> m_navigationStack;
    QSet<QUuid> m_selectedForDeletion;
    bool m_showDeleteConfirmation = false;
    ScanScope m_scanScope = ScanScope::selectedFolder;
    std::optional<QString> m_savedScanNotice;
    bool m_hasSavedIndex = false;
    bool m_savedScanOutdated = false;
    std::optional<QString> m_scanVolumeNotice;
    bool m_unsavedScan = false;
    int m_changedFolderCount = 0;
    bool m_isRefreshingIndex = false;
    bool m_hiddenItemsSkipped = false;
    /// Files and folders a second, as the last scan of the whole root measured them.
    std::optional<double> m_scanRowsPerSecond;

    std::shared_ptr<TaskHandle> m_scanTask;
    QUuid m_scanID = QUuid::createUuid();
    std::shared_ptr<SavedScanLoader> m_savedScanLoader; // shared with the worker of a running load
    std::unique_ptr<ScanChangeTracker> m_changeTracker;
    /// The watch of the folder a scan walks, from the start of its walk; it takes the place of
    /// `m_changeTracker` when the scan brings its result, and goes with a scan that does not.
    std::unique_ptr<ScanChangeTracker> m_scanChangeTracker;
    std::shared_ptr<FileDeleter> m_deleter; // shared with the worker of a running deletion
    std::optional<std::filesystem::path> m_activeSecurityScopedURL;
    bool m_hasActiveSecurityScope = false;
    std::optional<QByteArray> m_scanRootBookmarkData;
    FolderChooser m_folderChooser;
    /// Deletions that have patched the tree or the index (counted when they start and again when the
    /// index has them). A folder reload read from the index before the latest patch, or arriving while a
    /// deletion runs, may hold items that are deleted, under new node ids that the patch cannot find, so it
    /// is dropped.
    std::uint64_t m_treePatches = 0;
    /// Removals from the index still running (a reload meanwhile could read the rows they take out).
    int m_indexRemovalsRunning = 0;
    /// The folder whose reload waits for those removals to end.
    std::weak_ptr<FileNode> m_reloadAfterRemovals;
    /// Items other screens removed while a scan, restore or refresh ran; taken out when it ends.
    std::vector<std::filesystem::path> m_pendingRemovals;
    /// The latest review asked for; an earlier one that ends later is dropped.
    std::uint64_t m_previewRequest = 0;
    /// Items moved into a trash while a scan, restore or refresh ran; their trash is measured when it ends.
    std::vector<std::filesystem::path> m_pendingTrashed;
    /// Items removed in part while a scan, restore or refresh ran; measured again when it ends.
    std::vector<std::filesystem::path> m_pendingPartlyDeleted;
};

} // namespace brimvale
