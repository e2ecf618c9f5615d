// The clean-up model's deletion: the review lines, the path guard, the run through the deletion service and
// the patching of the lists afterwards.

#include "base/CountText.h"
#include "base/HomeDirectory.h"
#include "base/NormalizedSelection.h"
#include "cleanup/ui/SystemCleanupViewModel.h"
#include "deletion/FileDeleter.h"
#include "deletion/ui/FailureListText.h"
#include "platform/FileStat.h"
#include "platform/Trash.h"

#include <unordered_set>

namespace brimvale {

struct SystemCleanupViewModel::DeletionOutcome
{
    std::vector<std::filesystem::path> successfulDeletions;
    std::vector<FileDeleter::FailedDeletion> failedDeletions;
    std::optional<QString> historyError;
    std::vector<CleanupOperation> operations; ///< the record of each run that had items
    std::vector<MeasuredCategory> measured;   ///< the touched categories, measured after the runs
};

namespace {

std::string standardizedText(const std::filesystem::path& path)
{
    return standardizedPath(path).string();
}

/// True when `path` is `folder` or lies inside one of the folders of `folders` (all standardised).
bool isAtOrInsideAny(std::string path, const std::unordered_set<std::string>& folders)
{
    for (;;) {
        if (folders.count(path))
            return true;
        const auto slash = path.rfind('/');
        if (slash == std::string::npos || path == "/")
            return false;
        path.resize(slash == 0 ? 1 : slash);
    }
}

} // namespace

CleanupPreviewItem SystemCleanupViewModel::makePreviewItem(const CleanupItem& item,
                                                           const CleanupCategory& category)
{
    const SafetyLevel risk = item.safetyLevel == SafetyLevel::safe ? category.safetyLevel : item.safetyLevel;
    CleanupPreviewItem line{item.url,       item.size,    category.description,
                            rawValue(risk), std::nullopt, item.name};
    line.freedBytes = item.freedBytes;
    return line;
}

std::vector<CleanupPreviewItem> SystemCleanupViewModel::cleanupPreviewItems() const
{
    std::vector<CleanupPreviewItem> lines;
    for (const auto& category : m_categories) {
        for (const auto& item : category.items) {
            if (m_selectedItems.contains(item.id))
                lines.push_back(makePreviewItem(item, category));
        }
    }
    return lines;
}

SystemCleanupViewModel::Partition
SystemCleanupViewModel::partitionSafeItems(const std::vector<std::filesystem::path>& urls) const
{
    const std::string home = standardizedText(realHomeDirectory());
    std::unordered_set<std::string> scanned;
    for (const auto& category : m_categories) {
        for (const auto& item : category.items)
            scanned.insert(standardizedText(item.url));
    }
    // The deletion service's own table, so the two layers never disagree about what is protected; and the
    // Trash the service moves items into, wherever XDG_DATA_HOME puts it.
    std::unordered_set<std::string> exact;
    for (const char* place : FileDeleter::protectedExactPaths())
        exact.insert(standardizedText(std::filesystem::path(home) / place));
    for (const char* place : {"", "files", "info"})
        exact.insert(standardizedText(Trash::homeTrash() / place));
    std::vector<std::string> trees;
    for (const char* place : FileDeleter::protectedSubtrees())
        trees.push_back(standardizedText(std::filesystem::path(home) / place));

    Partition partition;
    std::unordered_set<std::string> seen;
    for (const auto& url : urls) {
        const std::string path = standardizedText(url);
        FileStat info;
        const bool known = !statPath(path, info);
        const bool blocked = (known && info.isSymbolicLink) || exact.count(path) ||
                             std::any_of(trees.begin(), trees.end(),
                                         [&](const auto& tree) { return isSameOrInsideText(path, tree); }) ||
                             !(path.size() > home.size() && isSameOrInsideText(path, home)) ||
                             !scanned.count(path) || !known || info.isMountRoot || !seen.insert(path).second;
        if (blocked)
            partition.blocked.push_back(path);
        else
            partition.safe.emplace_back(path);
    }
    return partition;
}

void SystemCleanupViewModel::reportDeletionProgress(int processed, int total)
{
    postToMainThread(QPointer<QObject>(this),
                     [this, processed, total] { applyDeletionProgress(processed, total); });
}

void SystemCleanupViewModel::applyDeletionProgress(int processed, int total)
{
    // A report that arrives after the deletion ended changes nothing.
    if (!m_isDeleting)
        return;
    setDeletionProgress(
        static_cast<double>(processed) / std::max(total, 1),
        QStringLiteral("Processed %1 of %2")
            .arg(groupedCount(processed), countText(total, QStringLiteral("item"), QStringLiteral("items"))));
}

void SystemCleanupViewModel::applyItemProgress(int processed, int total, std::int64_t removed,
                                               std::int64_t files)
{
    if (!m_isDeleting || files <= 0)
        return;
    // Inside one large item the overlay moves with the files removed, not only from item to item.
    const double share = std::min(1.0, static_cast<double>(removed) / static_cast<double>(files));
    setDeletionProgress(
        (processed + share) / std::max(total, 1),
        QStringLiteral("Processed %1 of %2 · %3 of %4 removed")
            .arg(groupedCount(processed), countText(total, QStringLiteral("item"), QStringLiteral("items")),
                 groupedCount(removed), countText(files, QStringLiteral("file"), QStringLiteral("files"))));
}

void SystemCleanupViewModel::deleteSelected(bool permanent)
{
    if (m_isScanning || m_isDeleting)
        return;
    const auto partition = partitionSafeItems(selectedCleanupItems());
    if (!partition.blocked.empty())
        setError(QStringLiteral("Brimvale blocked %1 because %2 no longer safe to clean. Please scan again.")
                     .arg(countText(static_cast<std::int64_t>(partition.blocked.size()),
                                    QStringLiteral("item"), QStringLiteral("items")),
                          partition.blocked.size() == 1 ? QStringLiteral("its path was")
                                                        : QStringLiteral("their paths were")));
    if (partition.safe.empty()) {
        if (partition.blocked.empty())
            setError(QStringLiteral("No items selected"));
        return;
    }

    setDeleting(true);
    setDeletionProgress(0, QStringLiteral("Preparing..."));
    if (partition.blocked.empty())
        setError(std::nullopt);
    setLastCleanup(0, {});

    // The service reduces the run to its outermost paths (a folder and an item inside it are one): the
    // count shown inside an item is the paths it handles.
    const int total = static_cast<int>(normalizedSelection(partition.safe).size());
    // The figures of what the run touches are read again before the list shows them.
    const auto touched = touchedCategories(partition.safe, permanent);
    auto progress = [guard = QPointer<QObject>(this), this](int processed, int all) {
        postToMainThread(guard, [this, processed, all] { applyDeletionProgress(processed, all); });
    };
    auto itemProgress = [guard = QPointer<QObject>(this), this](int processed, int all, std::int64_t removed,
                                                                std::int64_t files) {
        postToMainThread(guard, [this, processed, all, removed, files] {
            applyItemProgress(processed, all, removed, files);
        });
    };
    // Items of the Trash go for good whatever is chosen: moved into the Trash again they would free nothing
    // while the history reported them cleaned. The deletion service sees to that.
    Task::run(
        this,
        [deleter = m_dependencies.deleter, measure = m_dependencies.measure, touched,
         home = realHomeDirectory(), urls = partition.safe, permanent, total, progress,
         itemProgress](std::stop_token stop) {
            DeletionOutcome outcome;
            int handled = 0;
            auto result = deleter->deleteItems(
                urls, permanent, {home}, {}, QStringLiteral("System cleanup"), true,
                [&](int done, int all) {
                    handled = done;
                    progress(done, all);
                },
                {},
                [&](std::int64_t removed, std::int64_t files) {
                    itemProgress(handled, total, removed, files);
                });
            outcome.successfulDeletions = std::move(result.successfulDeletions);
            outcome.failedDeletions = std::move(result.failedDeletions);
            outcome.historyError = std::move(result.historyError);
            if (!result.operation.items.empty())
                outcome.operations.push_back(std::move(result.operation));
            if (measure)
                outcome.measured = measure(touched, stop);
            return outcome;
        },
        [this](DeletionOutcome outcome) { finishDeletion(outcome); },
        [this](const std::exception_ptr& error) {
            DeletionOutcome outcome;
            outcome.historyError = errorMessage(error);
            finishDeletion(outcome);
        });
}

QString SystemCleanupViewModel::deletionFailureText(std::int64_t failedCount, const QString& firstError)
{
    return QStringLiteral("Failed to delete %1: %2")
        .arg(countText(failedCount, QStringLiteral("item"), QStringLiteral("items")), firstError);
}

void SystemCleanupViewModel::finishDeletion(const DeletionOutcome& outcome)
{
    setDeletionProgress(1, QStringLiteral("Finishing..."));

    // An item inside a removed folder left with it, though the service reports only the folder.
    std::unordered_set<std::string> deleted;
    for (const auto& path : outcome.successfulDeletions)
        deleted.insert(standardizedText(path));
    for (auto& category : m_categories) {
        std::erase_if(category.items, [&](const CleanupItem& item) {
            return isAtOrInsideAny(standardizedText(item.url), deleted);
        });
    }
    std::erase_if(m_categories, [](const CleanupCategory& category) { return category.items.empty(); });
    replaceMeasuredCategories(outcome.measured);
    std::vector<const CleanupItem*> remaining;
    for (const auto& category : m_categories) {
        for (const auto& item : category.items)
            remaining.push_back(&item);
    }
    m_totalCleanableSize = CleanupItem::freedTogether(remaining);
    Q_EMIT categoriesChanged();
    setLastCleanup(static_cast<int>(outcome.successfulDeletions.size()), outcome.operations);

    std::unordered_set<std::string> failed;
    for (const auto& failure : outcome.failedDeletions)
        failed.insert(standardizedText(failure.url));
    const auto message =
        deletionMessage(outcome.failedDeletions.empty()
                            ? QString()
                            : deletionFailureText(static_cast<std::int64_t>(outcome.failedDeletions.size()),
                                                  outcome.failedDeletions.front().error),
                        outcome.historyError);
    if (message)
        setError(message);
    // Only what failed stays selected, so trying again takes exactly that.
    QSet<QUuid> stillSelected;
    for (const auto& category : m_categories) {
        for (const auto& item : category.items) {
            if (failed.count(standardizedText(item.url)) && !item.lockedBy)
                stillSelected.insert(item.id);
        }
    }
    setSelectedItems(std::move(stillSelected));

    if (m_showDeleteConfirmation) {
        m_showDeleteConfirmation = false;
        Q_EMIT showDeleteConfirmationChanged(false);
    }
    setDeleting(false);
    setDeletionProgress(0, QString());
    if (!outcome.operations.empty())
        Q_EMIT cleanupFinished(outcome.operations);
}

} // namespace brimvale
