#pragma once

#include "base/Task.h"
#include "cleanup/SystemCleaner.h"
#include "deletion/CleanupOperation.h"
#include "deletion/CleanupPreviewItem.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brimvale {

class FileDeleter;

/// The state of the System Cleanup tab: the categories and items of the last clean-up scan, the user's
/// selection (by item id) and expanded categories, and the deletion of the selection through the deletion
/// service after a path guard of its own.
///
/// A scan runs a new `SystemCleaner` on a worker thread; its progress texts and its result come back on the
/// main thread, and only while they belong to the current run. A deletion runs the model's `FileDeleter` on a
/// worker thread: selected items of the Trash are removed permanently together with their ".trashinfo" (the
/// deletion service does so for anything already in a trash), everything else goes to the Trash unless the
/// user chose permanent deletion; items of running applications are refused; the deletion service records the
/// run in the clean-up history. Afterwards the lists are patched in memory, without a rescan.
///
/// Main thread only; every change is announced by the signal named after what changed. Creating the model
/// starts nothing; destroying it cancels a running scan (a running deletion finishes unseen).
class SystemCleanupViewModel : public QObject
{
    Q_OBJECT

public:
    /// Runs one clean-up scan on the scan's worker thread: by default a new `SystemCleaner`'s scan.
    using ScanFunction = std::function<CleanupResult(const SystemCleaner::Progress&, std::stop_token)>;
    /// The present moment (UTC), for the items' ages.
    using Clock = std::function<QDateTime()>;
    /// One category measured again after a deletion; no category when it holds nothing any more.
    struct MeasuredCategory
    {
        CleanupCategoryKind kind;
        std::optional<CleanupCategory> category;
    };
    /// Measures the given categories again, on the deletion's worker thread.
    using MeasureFunction = std::function<std::vector<MeasuredCategory>(
        const std::vector<CleanupCategoryKind>&, std::stop_token)>;

    /// What the model is made of; tests replace parts.
    struct Dependencies
    {
        ScanFunction scan; ///< default: a new cleaner of the real home folder
        /// Default: with the default scan, a new cleaner's scan of each category; a model given a scan of
        /// its own measures nothing again unless it is given this too (the two must agree).
        MeasureFunction measure;
        std::shared_ptr<FileDeleter> deleter; ///< default: a deletion service with the shared history
        Clock clock;                          ///< default: the system clock
    };

    /// The guard's verdict on a list of paths, both lists in the order given.
    struct Partition
    {
        std::vector<std::filesystem::path> safe; ///< standardised; handed to the deletion service
        std::vector<std::string> blocked;        ///< standardised paths; only counted
    };

    explicit SystemCleanupViewModel(QObject* parent = nullptr);
    SystemCleanupViewModel(Dependencies dependencies, QObject* parent = nullptr);
    ~SystemCleanupViewModel() override;

    // State.

    /// The categories of the last successful scan, as patched by deletions.
    const std::vector<CleanupCategory>& categories() const { return m_categories; }
    bool isScanning() const { return m_isScanning; }
    bool isDeleting() const { return m_isDeleting; }
    /// The latest progress text of the running scan; empty when none runs.
    const QString& currentScanPath() const { return m_currentScanPath; }
    /// What removing every listed item frees (`CleanupItem::freedTogether`).
    std::int64_t totalCleanableSize() const { return m_totalCleanableSize; }
    /// The message of the last failed scan or deletion (blocked paths, failures, history).
    const std::optional<QString>& error() const { return m_error; }
    /// True after a successful scan that found nothing without Full Disk Access.
    bool needsFullDiskAccess() const { return m_needsFullDiskAccess; }
    bool hasScanned() const { return m_hasScanned; }
    const QSet<QUuid>& selectedItems() const { return m_selectedItems; }
    bool showDeleteConfirmation() const { return m_showDeleteConfirmation; }
    /// 0 to 1 while a deletion runs.
    double deletionProgress() const { return m_deletionProgress; }
    const QString& deletionStatus() const { return m_deletionStatus; }
    /// The number of items the last deletion removed; 0 again once a new scan starts or the user changes the
    /// selection.
    int lastDeletedCount() const { return m_lastDeletedCount; }
    /// The history record of the last deletion (a list: none when nothing was handed to the deletion
    /// service); empty before the first deletion and again once a new scan starts or the user changes the
    /// selection.
    const std::vector<CleanupOperation>& lastCleanup() const { return m_lastCleanup; }
    const QSet<QUuid>& expandedCategories() const { return m_expandedCategories; }
    bool allCollapsed() const { return m_allCollapsed; }
    /// The identifier of the current (or last) scan run.
    const QUuid& scanID() const { return m_scanID; }
    /// The present moment of the model's clock.
    QDateTime now() const;

    /// The running scan, if any; cancelling it ends the scan with "Scan was cancelled".
    std::shared_ptr<TaskHandle> scanTask;

    /// The model's scan and deletion set these; the main window's tests set them to stand for a run.
    void setScanning(bool scanning);
    void setDeleting(bool deleting);

    // Scan and selection.

    /// Starts a scan unless one or a deletion runs: everything found before is dropped, and when the scan
    /// succeeds every category starts expanded, the safe items are selected if `selectSafeItems`, and
    /// `needsFullDiskAccess` is set when nothing was found and `hasFullDiskAccess` is false.
    void scan(bool selectSafeItems, bool hasFullDiskAccess);
    /// Selects or deselects one item; an item locked by a running application (`CleanupItem::lockedBy`) is
    /// never selected.
    void toggleItem(const QUuid& id);
    /// Selects every item of `category` that is not locked, or deselects them all when those are all
    /// selected.
    void toggleCategory(const CleanupCategory& category);
    /// Selects exactly the items that are safe, lie in a safe category, are not locked and free some of
    /// their content (`CleanupItem::freesContent`: not one whose every file keeps a name elsewhere).
    void selectSafeItems();
    /// The items `selectSafeItems` selects.
    QSet<QUuid> safeItems() const;
    /// Whether `selectSafeItems` would select an item that is not selected yet.
    bool canSelectSafeItems() const;
    /// "Deselect": empties the selection.
    void deselectAll();
    void toggleExpanded(const QUuid& id);
    /// "Collapse All": no category expanded until one is expanded again.
    void collapseAll();
    bool isExpanded(const QUuid& id) const;
    /// What removing the selected items frees (`CleanupItem::freedTogether`).
    std::int64_t selectedSize() const;
    /// The paths of the selected items, in category order, then item order.
    std::vector<std::filesystem::path> selectedCleanupItems() const;

    // Deletion.

    /// The review sheet's lines for the selection, in category order, then item order.
    std::vector<CleanupPreviewItem> cleanupPreviewItems() const;
    /// The review line of `item` of `category`: its size, the category's description as the reason, and the
    /// item's own level as the risk unless it is safe, else the category's.
    static CleanupPreviewItem makePreviewItem(const CleanupItem& item, const CleanupCategory& category);

    /// Re-checks the selection and deletes what passes (see the class comment). Does nothing while a scan
    /// or a deletion runs; "No items selected" when nothing is selected. Before the deletion ends, the
    /// categories it touched (and the Trash, whenever anything went into or out of it) are measured again,
    /// so that their rows and the total show what is on disk now rather than the old figures less what
    /// went.
    void deleteSelected(bool permanent);
    /// The message of a deletion of which `failedCount` items failed, the first with `firstError`: it counts
    /// them and gives that one's words, "Failed to delete 3 items: <error>", however many failed.
    static QString deletionFailureText(std::int64_t failedCount, const QString& firstError);
    /// The categories a deletion of `selected` touches: those that list any of them, and the Trash when
    /// anything goes into it (`permanent` false) or out of it (an entry of the Trash), in scan order.
    std::vector<CleanupCategoryKind> touchedCategories(const std::vector<std::filesystem::path>& selected,
                                                       bool permanent) const;
    /// The guard: a path is blocked when it is a symbolic link, a protected place (the deletion service's
    /// table: exactly, or anywhere inside the protected trees), not strictly inside the real home folder,
    /// not listed by the last scan, missing, a mount root, or a repeat. Paths are compared standardised.
    Partition partitionSafeItems(const std::vector<std::filesystem::path>& urls) const;
    /// The deletion service's progress (paths handled, paths in the run); any thread. Applied on the main
    /// thread while the deletion still runs.
    void reportDeletionProgress(int processed, int total);

Q_SIGNALS:
    void isScanningChanged(bool isScanning);
    void isDeletingChanged(bool isDeleting);
    void currentScanPathChanged(const QString& path);
    /// `categories` or `totalCleanableSize`.
    void categoriesChanged();
    /// `hasScanned` or `needsFullDiskAccess`.
    void scanOutcomeChanged();
    void errorChanged();
    void selectedItemsChanged();
    /// `expandedCategories` or `allCollapsed`.
    void expansionChanged();
    /// `deletionProgress` or `deletionStatus`.
    void deletionProgressChanged();
    /// `lastDeletedCount` or `lastCleanup`.
    void lastDeletedCountChanged(int count);
    /// A deletion the user confirmed has ended; `operations` are all its history records (see `lastCleanup`).
    void cleanupFinished(const std::vector<brimvale::CleanupOperation>& operations);
    void showDeleteConfirmationChanged(bool show);

private:
    struct DeletionOutcome;

    void setCurrentScanPath(const QString& path);
    void setError(std::optional<QString> error);
    void setSelectedItems(QSet<QUuid> items);
    /// The user's own change of the selection: as `setSelectedItems`, and a change ends the last deletion's
    /// report (`lastDeletedCount` and `lastCleanup` go back to nothing).
    void chooseItems(QSet<QUuid> items);
    void setDeletionProgress(double progress, const QString& status);
    void setLastCleanup(int count, std::vector<CleanupOperation> operations);
    void applyDeletionProgress(int processed, int total);
    void applyItemProgress(int processed, int total, std::int64_t removed, std::int64_t files);
    void finishScan(const QUuid& run, CleanupResult result, bool selectSafe, bool hasFullDiskAccess);
    void failScan(const QUuid& run, const std::exception_ptr& error);
    void finishDeletion(const DeletionOutcome& outcome);
    /// Puts the categories measured after a deletion in place of the old ones, in scan order; an item that
    /// another listed category holds stays there only (the first claim of a full scan).
    void replaceMeasuredCategories(std::vector<MeasuredCategory> measured);

    Dependencies m_dependencies;
    std::vector<CleanupCategory> m_categories;
    bool m_isScanning = false;
    bool m_isDeleting = false;
    QString m_currentScanPath;
    std::int64_t m_totalCleanableSize = 0;
    std::optional<QString> m_error;
    bool m_needsFullDiskAccess = false;
    bool m_hasScanned = false;
    QSet<QUuid> m_selectedItems;
    bool m_showDeleteConfirmation = false;
    double m_deletionProgress = 0;
    QString m_deletionStatus;
    int m_lastDeletedCount = 0;
    std::vector<CleanupOperation> m_lastCleanup;
    QSet<QUuid> m_expandedCategories;
    bool m_allCollapsed = false;
    QUuid m_scanID = QUuid::createUuid();
};

} // namespace brimvale
