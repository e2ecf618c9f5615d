// Deleting the marked items: the run on a worker, and the tree patched with its outcome on the main thread.

#include "analyzer/ui/DiskScannerViewModel.h"
#include "analyzer/ui/DiskScannerViewModelOptions.h"
#include "base/FileHelpers.h"
#include "base/NormalizedSelection.h"
#include "deletion/FileDeleter.h"
#include "deletion/ui/FailureListText.h"
#include "platform/FileStat.h"
#include "scan/SavedScanLoader.h"
#include "scan/ScanChangeTracker.h"
#include "scan/ScanIndexDatabase.h"

#include <QFile>
#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace brimvale {

using namespace diskmodel;

namespace {

/// The paths of the file nodes of the subtrees of `tops` that `wanted` accepts, in the tree's order.
std::vector<std::string> filePathsBelow(const std::vector<const FileNode*>& tops,
                                        const std::function<bool(const FileNode&)>& wanted)
{
    std::vector<std::string> paths;
    forEachFileBelow(tops, [&](const FileNode& node) {
        if (wanted(node))
            paths.push_back(node.path());
    });
    return paths;
}

/// The identities of the names of LinkedNames, read before the deletion: every other name's (in the tree's
/// order), and those of the counting names whose file has one of those other names.
struct NameIdentities
{
    std::unordered_map<FileIdentity, std::vector<std::size_t>, FileIdentityHash> others; ///< name indexes
    std::vector<std::pair<std::size_t, FileIdentity>> counting;
};

NameIdentities identitiesOf(const LinkedNames& names)
{
    NameIdentities found;
    for (std::size_t i = 0; i < names.others.size(); ++i) {
        FileStat info;
        if (!statPath(names.others[i], info) && !info.isDirectory)
            found.others[info.identity].push_back(i);
    }
    if (found.others.empty())
        return found;
    for (std::size_t i = 0; i < names.counting.size(); ++i) {
        FileStat info;
        if (!statPath(names.counting[i], info) && info.hardLinkCount > 1 &&
            found.others.contains(info.identity))
            found.counting.emplace_back(i, info.identity);
    }
    return found;
}

/// A name that counts its file now that the counting one went, and where that one went when it was moved
/// to a trash.
struct HandedCount
{
    ScanIndexDatabase::Removal::CountedName name;
    std::optional<std::filesystem::path> countingNameMovedTo;
};

/// After the deletion: for each file whose counting name went, its first other name still there, which
/// counts it now.
std::vector<HandedCount> handedCounts(const LinkedNames& names, const NameIdentities& before,
                                      const CleanupOperation& operation)
{
    std::vector<HandedCount> handed;
    std::unordered_set<FileIdentity, FileIdentityHash> settled;
    for (const auto& [index, identity] : before.counting) {
        if (settled.contains(identity))
            continue;
        const std::filesystem::path counting = names.counting[index];
        FileStat info;
        if (statPath(counting, info) != std::errc::no_such_file_or_directory)
            continue; // still there: it keeps counting
        settled.insert(identity);
        for (const std::size_t other : before.others.at(identity)) {
            if (statPath(names.others[other], info) || !(info.identity == identity))
                continue; // gone too, or another file by now
            HandedCount count{{names.others[other],
                               static_cast<std::int64_t>(info.allocatedSize.value_or(info.size.value_or(0)))},
                              std::nullopt};
            // The deleted item that held the counting name, and the trash it went to, if any.
            for (const auto& item : operation.items) {
                const auto original = standardizedPath(item.originalPath);
                if (!item.trashPath || !isSameOrInsideText(counting.native(), original.native()))
                    continue;
                count.countingNameMovedTo = counting == original
                                                ? *item.trashPath
                                                : *item.trashPath / counting.lexically_relative(original);
            }
            handed.push_back(std::move(count));
            break;
        }
    }
    return handed;
}

} // namespace

/// What a deletion run hands back to the main thread.
struct DeletionOutcome
{
    std::vector<std::filesystem::path> succeeded;
    /// The Trash records that went with purged items of the Trash.
    std::vector<std::filesystem::path> recordsGone;
    /// Without a saved index: names that count their file now that the counting name went.
    std::vector<HandedCount> handedCounts;
    ScanIndexDatabase::Removal indexRemoval; ///< what the saved index let go of with them
    bool indexRemovalFailed = false;         ///< the saved index still holds them
    std::vector<std::pair<std::filesystem::path, QString>> failed;
    /// Items removed in part: where what remains of each lies (its own path, or beside it).
    std::vector<std::filesystem::path> partlyDeleted;
    std::optional<QString> historyError;
    VolumeFigures volume;
    CleanupOperation operation; ///< the run's history record
};

QString DiskScannerViewModel::deletionFailureText(
    const std::vector<std::pair<std::filesystem::path, QString>>& failed, bool inHistory)
{
    QStringList lines;
    for (const auto& [path, message] : failed)
        lines << QFile::decodeName(path.filename().c_str()) + QStringLiteral(": ") + message;
    return failureListText(lines, QStringLiteral("\n"), inHistory);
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
    // The main thread only finds the marked nodes; their paths become path objects, and the deletion
    // service's checks run, on the worker.
    auto marked = std::make_shared<std::vector<FileNodePtr>>();
    std::vector<std::string> paths;
    for (auto& [node, itemsBelow] : markedNodes(false)) {
        paths.push_back(node->path());
        marked->push_back(std::move(node));
    }
    const auto scope = m_scanScope;
    const auto rootPath = root ? root->url() : std::filesystem::path();
    const bool indexed = m_hasSavedIndex;
    // Without a saved index, only the tree knows which names of a file with several names it holds: the
    // names that count elsewhere, and the counting names the deletion may take, are looked at on disk on the
    // worker, before and after.
    LinkedNames linked;
    if (!indexed && root) {
        linked.others =
            filePathsBelow({root.get()}, [](const FileNode& node) { return node.isCountedElsewhere(); });
        if (!linked.others.empty()) {
            std::vector<const FileNode*> tops;
            for (const auto& node : *marked)
                tops.push_back(node.get());
            linked.counting = filePathsBelow(tops, [](const FileNode& node) {
                return !node.isCountedElsewhere() && !node.isSymbolicLink();
            });
        }
    }
    auto deleter = m_deleter;
    auto loader = m_savedScanLoader;
    Task::run(
        this,
        [paths = std::move(paths), roots = allowedDeletionRoots(), index = indexFile(), permanent, scope,
         rootPath, indexed, deleter, loader, linked = std::move(linked)](std::stop_token stop) {
            // The marks the deletion service no longer allows are passed over, not failed, as if they had
            // not been marked.
            const std::vector<std::filesystem::path> urls(paths.begin(), paths.end());
            const auto allowed = FileDeleter::areDeletionsAllowed(urls, roots);
            std::vector<std::filesystem::path> kept;
            for (std::size_t i = 0; i < urls.size(); ++i)
                if (allowed[i])
                    kept.push_back(urls[i]);
            const auto identities = identitiesOf(linked);
            const auto result = deleter->deleteItems(kept, permanent, roots, {},
                                                     QStringLiteral("Disk analysis"), false, {}, stop);
            DeletionOutcome outcome;
            outcome.succeeded = result.successfulDeletions;
            outcome.recordsGone = recordsGoneWith(outcome.succeeded);
            outcome.handedCounts = handedCounts(linked, identities, result.operation);
            for (const auto& failed : result.failedDeletions) {
                outcome.failed.emplace_back(failed.url, failed.error);
                if (failed.partlyDone()) {
                    outcome.partlyDeleted.push_back(failed.url);
                    if (failed.remains && *failed.remains != failed.url)
                        outcome.partlyDeleted.push_back(*failed.remains);
                }
            }
            outcome.historyError = result.historyError;
            outcome.operation = result.operation;
            // Deleted items leave the saved index too, so that reloading a summarised folder later cannot
            // bring them back. The index stays true without a rescan; when it cannot be changed, their
            // folders count as changed, so that a Refresh brings it up to date.
            if (indexed) {
                auto removed = outcome.succeeded;
                removed.insert(removed.end(), outcome.recordsGone.begin(), outcome.recordsGone.end());
                try {
                    outcome.indexRemoval = loader->removeFolders(index, removed);
                } catch (const BrimvaleError&) {
                    outcome.indexRemovalFailed = true;
                }
            }
            outcome.volume = capacityFor(scope, rootPath);
            return outcome;
        },
        [this, marked, root](DeletionOutcome outcome) { applyDeletion(outcome, *marked, root); },
        [this, marked, root](std::exception_ptr failure) {
            DeletionOutcome outcome;
            for (const auto& node : *marked)
                outcome.failed.emplace_back(node->url(), errorMessage(failure));
            applyDeletion(outcome, *marked, root);
        });
}

void DiskScannerViewModel::applyDeletion(const DeletionOutcome& outcome,
                                         const std::vector<FileNodePtr>& marked, const FileNodePtr& root)
{
    ++m_treePatches;
    // Thousands of marks: looked up by path in sets, and taken out of each folder in one pass, not one
    // search and one removal per mark.
    std::unordered_set<std::string> succeeded;
    for (const auto& path : outcome.succeeded)
        succeeded.insert(standardizedPath(path).native());
    std::unordered_set<std::string> failedPaths;
    for (const auto& [path, message] : outcome.failed)
        failedPaths.insert(standardizedPath(path).native());
    // A node's path is standardised as the tree is built.
    const auto isAmong = [](const FileNodePtr& node, const std::unordered_set<std::string>& paths) {
        return paths.count(node->path()) > 0;
    };
    std::unordered_map<FileNode*, std::pair<FileNodePtr, std::unordered_set<const FileNode*>>> removals;
    for (const auto& node : marked) {
        if (!isAmong(node, succeeded))
            continue;
        if (auto parent = node->parent()) {
            auto& entry = removals[parent.get()];
            entry.first = std::move(parent);
            entry.second.insert(node.get());
        }
    }
    // The Trash records that went with their items, which nobody marked.
    std::set<std::string> foldedRecords;
    for (const auto& record : outcome.recordsGone) {
        const auto node = root ? nodeAt(root, record.native()) : nullptr;
        const auto parent = node ? node->parent() : nullptr;
        if (!parent) {
            foldedRecords.insert(record.native());
            continue;
        }
        auto& entry = removals[parent.get()];
        entry.first = parent;
        entry.second.insert(node.get());
    }
    for (auto& [folder, entry] : removals) {
        auto children = folder->children();
        std::erase_if(children,
                      [&](const FileNodePtr& child) { return entry.second.count(child.get()) > 0; });
        // The sizes are summed again below, for the whole tree at once.
        folder->replaceChildren(std::move(children));
    }
    // A file with several names whose counting name was deleted counts at a name left in the tree: the
    // index tells which, or without one the names the tree showed. A counting name moved into a trash the
    // tree takes in goes on counting there.
    applyIndexRemoval(root, outcome.indexRemoval, foldedRecords);
    if (root && !outcome.handedCounts.empty()) {
        ScanIndexDatabase::Removal handed;
        for (const auto& count : outcome.handedCounts)
            if (!count.countingNameMovedTo ||
                !itemToTakeIn(root, standardizedPath(*count.countingNameMovedTo), m_hiddenItemsSkipped))
                handed.nowCounted.push_back(count.name);
        applyIndexRemoval(root, handed, {});
    }
    if (outcome.indexRemovalFailed)
        recordFoldersOf(outcome.succeeded);
    setNavigationStack({});
    setSelectedNode(nullptr);
    setHoveredNode(nullptr);
    // An item removed in part is measured again below and replaced in the tree: its mark goes with it.
    std::unordered_set<std::string> partlyDeleted;
    for (const auto& path : outcome.partlyDeleted)
        partlyDeleted.insert(standardizedPath(path).native());
    QSet<QUuid> stillMarked;
    for (const auto& node : marked)
        if (isAmong(node, failedPaths) && !isAmong(node, partlyDeleted))
            stillMarked.insert(node->id());
    setSelectedForDeletion(std::move(stillMarked));
    const auto message = deletionMessage(
        outcome.failed.empty()
            ? QString()
            : deletionFailureText(outcome.failed, isInHistory(outcome.operation, outcome.historyError)),
        outcome.historyError);
    if (message)
        setError(message);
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
    std::vector<std::filesystem::path> trashed;
    for (const auto& item : outcome.operation.items)
        if (item.trashPath)
            trashed.push_back(*item.trashPath);
    takeInTrashedItems(trashed);
    // What a removal left of an item it could not finish stays in the tree at its measured size; an item
    // that failed because it is gone (removed outside the program) leaves it.
    measurePartlyDeletedItems(outcome.partlyDeleted);
    std::vector<std::filesystem::path> failed;
    for (const auto& [path, message] : outcome.failed)
        if (!partlyDeleted.contains(standardizedPath(path).native()))
            failed.push_back(path);
    dropVanishedItems(failed);
    Q_EMIT deletionFinished(static_cast<int>(outcome.succeeded.size()));
    if (!outcome.operation.items.empty())
        Q_EMIT cleanupFinished({outcome.operation});
}

} // namespace brimvale
