// The clean-up model's state, its scan and its selection; the deletion is SystemCleanupViewModelDeletion.cpp.

#include "cleanup/ui/SystemCleanupViewModel.h"

#include "deletion/CleanupHistoryStore.h"
#include "deletion/FileDeleter.h"

#include <algorithm>

namespace brimvale {

// Delegates with empty dependencies so the other constructor fills in every default.
SystemCleanupViewModel::SystemCleanupViewModel(QObject* parent)
    : SystemCleanupViewModel(Dependencies{}, parent)
{}

SystemCleanupViewModel::SystemCleanupViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_dependencies(std::move(dependencies))
{
    // The default measure is installed only together with the default scan, so both come from the
    // same cleaner; a caller's own scan leaves measure empty unless the caller gives one too.
    if (!m_dependencies.scan) {
        m_dependencies.scan = [](const SystemCleaner::Progress& progress, std::stop_token stop) {
            return SystemCleaner().scan(progress, std::move(stop));
        };
        if (!m_dependencies.measure) {
            m_dependencies.measure = [](const std::vector<CleanupCategoryKind>& kinds, std::stop_token stop) {
                SystemCleaner cleaner;
                std::vector<MeasuredCategory> measured;
                for (const auto kind : kinds) {
                    // Stop is checked between categories, so a cancelled measure returns only the
                    // categories measured before the request.
                    if (stop.stop_requested())
                        break;
                    measured.push_back({kind, cleaner.scanCategory(kind, stop)});
                }
                return measured;
            };
        }
    }
    if (!m_dependencies.deleter)
        m_dependencies.deleter = std::make_shared<FileDeleter>(&CleanupHistoryStore::shared());
    if (!m_dependencies.clock)
        m_dependencies.clock = &QDateTime::currentDateTimeUtc;
}

SystemCleanupViewModel::~SystemCleanupViewModel()
{
    if (scanTask)
        scanTask->cancel();
}

QDateTime SystemCleanupViewModel::now() const
{
    return m_dependencies.clock();
}

// Each setter returns early when nothing changed, so its signal fires only on real changes and
// listeners such as the tab's content switch do not rerun needlessly.
void SystemCleanupViewModel::setScanning(bool scanning)
{
    if (m_isScanning == scanning)
        return;
    m_isScanning = scanning;
    Q_EMIT isScanningChanged(scanning);
}

void SystemCleanupViewModel::setDeleting(bool deleting)
{
    if (m_isDeleting == deleting)
        return;
    m_isDeleting = deleting;
    Q_EMIT isDeletingChanged(deleting);
}

void SystemCleanupViewModel::setCurrentScanPath(const QString& path)
{
    if (m_currentScanPath == path)
        return;
    m_currentScanPath = path;
    Q_EMIT currentScanPathChanged(path);
}

void SystemCleanupViewModel::setError(std::optional<QString> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void SystemCleanupViewModel::setSelectedItems(QSet<QUuid> items)
{
    if (m_selectedItems == items)
        return;
    m_selectedItems = std::move(items);
    Q_EMIT selectedItemsChanged();
}

// Progress and status are compared together because one signal announces both.
void SystemCleanupViewModel::setDeletionProgress(double progress, const QString& status)
{
    if (m_deletionProgress == progress && m_deletionStatus == status)
        return;
    m_deletionProgress = progress;
    m_deletionStatus = status;
    Q_EMIT deletionProgressChanged();
}

void SystemCleanupViewModel::setLastCleanup(int count, std::vector<CleanupOperation> operations)
{
    if (m_lastDeletedCount == count && m_lastCleanup == operations)
        return;
    m_lastDeletedCount = count;
    m_lastCleanup = std::move(operations);
    Q_EMIT lastDeletedCountChanged(count);
}

void SystemCleanupViewModel::scan(bool selectSafeItems, bool hasFullDiskAccess)
{
    if (m_isScanning || m_isDeleting)
        return;
    // Scanning is set before anything is cleared, so listeners of the later signals already see a
    // scan running. The tab then goes straight to the scanning view rather than passing through
    // the empty view.
    setScanning(true);
    // Read before the reset so the outcome signal fires only when one of the two flags was
    // actually true.
    const bool outcomeChanged = m_hasScanned || m_needsFullDiskAccess;
    m_hasScanned = false;
    m_needsFullDiskAccess = false;
    if (outcomeChanged)
        Q_EMIT scanOutcomeChanged();
    setError(std::nullopt);
    // The line about the last deletion belongs to the list it patched.
    setLastCleanup(0, {});
    setCurrentScanPath(QString());
    if (!m_categories.empty() || m_totalCleanableSize != 0) {
        m_categories.clear();
        m_totalCleanableSize = 0;
        Q_EMIT categoriesChanged();
    }
    setSelectedItems({});

    // Every callback of this run compares its own id with m_scanID, so the result, failure or
    // progress of an earlier run that arrives late is dropped.
    const QUuid run = QUuid::createUuid();
    m_scanID = run;
    // The engine reports from its worker; each text hops to the main thread on its own and is applied only
    // while this run is the current one and still scanning, however late it arrives.
    auto progress = [guard = QPointer<QObject>(this), this, run](const QString& text) {
        postToMainThread(guard, [this, run, text] {
            if (m_scanID == run && m_isScanning)
                setCurrentScanPath(text);
        });
    };
    // The scan function is captured by value, so the worker never reads m_dependencies; success
    // and failure both come back through finishScan or failScan.
    scanTask = Task::run(
        this,
        [scan = m_dependencies.scan, progress](std::stop_token stop) {
            return scan(progress, std::move(stop));
        },
        [this, run, selectSafeItems, hasFullDiskAccess](CleanupResult result) {
            finishScan(run, std::move(result), selectSafeItems, hasFullDiskAccess);
        },
        [this, run](const std::exception_ptr& error) { failScan(run, error); });
}

void SystemCleanupViewModel::finishScan(const QUuid& run, CleanupResult result, bool selectSafe,
                                        bool hasFullDiskAccess)
{
    if (run != m_scanID)
        return;
    m_hasScanned = true;
    m_categories = std::move(result.categories);
    m_totalCleanableSize = result.totalCleanableSize;
    Q_EMIT categoriesChanged();
    m_allCollapsed = false;
    // Each new result starts fully expanded, and the collapse-all state is dropped.
    m_expandedCategories.clear();
    for (const auto& category : m_categories)
        m_expandedCategories.insert(category.id);
    Q_EMIT expansionChanged();
    // Runs only after m_categories holds the new result, because safeItems reads it.
    if (selectSafe)
        selectSafeItems();
    // For example, an empty result without Full Disk Access sets this flag, while any category
    // found clears it whatever the access.
    m_needsFullDiskAccess = m_categories.empty() && !hasFullDiskAccess;
    Q_EMIT scanOutcomeChanged();
    // The task is released before scanning ends, so listeners of isScanningChanged find no task to
    // cancel.
    scanTask.reset();
    setScanning(false);
    setCurrentScanPath(QString());
}

void SystemCleanupViewModel::failScan(const QUuid& run, const std::exception_ptr& error)
{
    if (run != m_scanID)
        return;
    // Cancellation becomes a fixed message; any other failure keeps its own text. The categories
    // cleared at the start stay empty, and hasScanned stays false.
    setError(isCancellation(error) ? QStringLiteral("Scan was cancelled") : errorMessage(error));
    scanTask.reset();
    setScanning(false);
    setCurrentScanPath(QString());
}

void SystemCleanupViewModel::toggleItem(const QUuid& id)
{
    auto items = m_selectedItems;
    // Deselecting is always allowed, even for a locked item. Only adding is checked, and an id
    // that no category lists is still inserted.
    if (!items.remove(id)) {
        for (const auto& category : m_categories) {
            for (const auto& item : category.items) {
                if (item.id == id && item.lockedBy)
                    return; // its application runs: the deletion service would refuse it
            }
        }
        items.insert(id);
    }
    chooseItems(std::move(items));
}

void SystemCleanupViewModel::toggleCategory(const CleanupCategory& category)
{
    auto items = m_selectedItems;
    const auto selectable = [](const CleanupItem& item) { return !item.lockedBy; };
    // Locked items count as satisfied. With A locked and B and C selected, the whole category
    // counts as selected and all three are removed; with only B selected, B and C are inserted and
    // A is skipped. An empty category changes nothing.
    const bool allSelected =
        std::all_of(category.items.begin(), category.items.end(),
                    [&](const CleanupItem& item) { return !selectable(item) || items.contains(item.id); });
    for (const auto& item : category.items) {
        if (allSelected)
            items.remove(item.id);
        else if (selectable(item))
            items.insert(item.id);
    }
    chooseItems(std::move(items));
}

void SystemCleanupViewModel::selectSafeItems()
{
    chooseItems(safeItems());
}

bool SystemCleanupViewModel::canSelectSafeItems() const
{
    const QSet<QUuid> safe = safeItems();
    // False when there are no safe items or all are already selected; selected items that are not
    // safe do not matter here.
    return std::any_of(safe.begin(), safe.end(), [this](const QUuid& id) { return !m_selectedItems.contains(id); });
}

QSet<QUuid> SystemCleanupViewModel::safeItems() const
{
    QSet<QUuid> items;
    for (const auto& category : m_categories) {
        if (category.safetyLevel != SafetyLevel::safe)
            continue;
        for (const auto& item : category.items) {
            // An item whose files all keep other names frees nothing: no rule picks it.
            if (item.safetyLevel == SafetyLevel::safe && !item.lockedBy && item.freesContent)
                items.insert(item.id);
        }
    }
    return items;
}

void SystemCleanupViewModel::deselectAll()
{
    chooseItems({});
}

void SystemCleanupViewModel::chooseItems(QSet<QUuid> items)
{
    // Choosing the same set again returns before the last deletion's report is cleared, so that
    // report survives.
    if (m_selectedItems == items)
        return;
    // The line about the last deletion spoke of the selection it took; under a new choice it would seem to
    // speak of that one.
    setLastCleanup(0, {});
    setSelectedItems(std::move(items));
}

void SystemCleanupViewModel::toggleExpanded(const QUuid& id)
{
    // Remove reports whether the id was present, which makes this a toggle; the collapse-all flag
    // is left as it is.
    if (!m_expandedCategories.remove(id))
        m_expandedCategories.insert(id);
    Q_EMIT expansionChanged();
}

void SystemCleanupViewModel::collapseAll()
{
    m_allCollapsed = true;
    m_expandedCategories.clear();
    Q_EMIT expansionChanged();
}

bool SystemCleanupViewModel::isExpanded(const QUuid& id) const
{
    if (m_allCollapsed && m_expandedCategories.isEmpty())
        return false;
    return m_expandedCategories.contains(id);
}

std::int64_t SystemCleanupViewModel::selectedSize() const
{
    // The pointers point into m_categories and stay valid only during this call. All selected
    // items go to freedTogether in a single call rather than being summed one by one.
    std::vector<const CleanupItem*> selected;
    for (const auto& category : m_categories) {
        for (const auto& item : category.items) {
            if (m_selectedItems.contains(item.id))
                selected.push_back(&item);
        }
    }
    return CleanupItem::freedTogether(selected);
}

std::vector<std::filesystem::path> SystemCleanupViewModel::selectedCleanupItems() const
{
    std::vector<std::filesystem::path> urls;
    for (const auto& category : m_categories) {
        for (const auto& item : category.items) {
            // A selected id that no listed item has adds no path.
            if (m_selectedItems.contains(item.id))
                urls.push_back(item.url);
        }
    }
    return urls;
}

} // namespace brimvale
