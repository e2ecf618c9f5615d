#include "analyzer/ui/DiskScannerViewModel.h"
#include "analyzer/ui/DiskScannerViewModelOptions.h"
#include "base/NormalizedSelection.h"
#include "deletion/FileDeleter.h"
#include "platform/Volumes.h"
#include "scan/SavedScanLoader.h"

#include <QFile>
#include <algorithm>

namespace brimvale {

using namespace diskmodel;

namespace {

struct VolumeFigures
{
    std::optional<std::int64_t> capacity;
    std::optional<std::int64_t> available;
    std::optional<std::int64_t> used;
};

/// The capacity figures a result of `scope` shows: summed over the startup disk's file systems, or those of
/// the volume that holds the root.
VolumeFigures capacityFor(DiskScannerViewModel::ScanScope scope, const std::filesystem::path& root)
{
    if (scope == DiskScannerViewModel::ScanScope::startupDisk) {
        const auto disk = startupDisk();
        return {disk.volumeCapacity, disk.volumeAvailable, disk.volumeUsed};
    }
    if (const auto capacity = volumeCapacity(root))
        return {static_cast<std::int64_t>(capacity->total), static_cast<std::int64_t>(capacity->available),
                static_cast<std::int64_t>(capacity->used)};
    return {};
}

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
    VolumeFigures volume;
    CleanupOperation operation; ///< the run's history record
};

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
            outcome.operation = result.operation;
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
            outcome.volume = capacityFor(scope, rootPath);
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
        rebuilt.volumeCapacity = outcome.volume.capacity;
        rebuilt.volumeAvailable = outcome.volume.available;
        rebuilt.volumeUsed = outcome.volume.used;
        setScanResult(std::move(rebuilt));
    }
    setDeleting(false);
    Q_EMIT deletionFinished(static_cast<int>(outcome.succeeded.size()));
    if (!outcome.operation.items.empty())
        Q_EMIT cleanupFinished({outcome.operation});
}

} // namespace brimvale
