#include "analyzer/ui/DiskScannerViewModel.h"
#include "analyzer/ui/DiskScannerViewModelOptions.h"
#include "base/FileHelpers.h"
#include "base/NormalizedSelection.h"
#include "deletion/FileDeleter.h"
#include "platform/FileStat.h"
#include "platform/Volumes.h"
#include "scan/SavedScanLoader.h"
#include "scan/ScanChangeTracker.h"
#include "scan/ScanIndexDatabase.h"

#include <QFile>
#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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

/// The folder node of the tree under `root` at `path` (standardised): the root itself, or a folder below it;
/// none when the path names no folder node of the tree.
FileNodePtr folderNodeAt(const FileNodePtr& root, const std::string& path)
{
    if (root && path == root->path())
        return root;
    auto node = nodeAt(root, path);
    return node && node->isDirectory() ? node : nullptr;
}

/// What the tree under `root` takes in for the item at `path` (standardised) that appeared on disk: the item
/// itself where the tree holds its folder, else the outermost folder on the way to it that the tree lacks (a
/// trash the tree has not seen yet is taken in whole). None when the path lies outside the tree, or, while
/// the tree leaves hidden items out, when a name on the way below the root begins with ".".
std::optional<std::filesystem::path> itemToTakeIn(const FileNodePtr& root, const std::filesystem::path& path,
                                                  bool skipHidden)
{
    if (path.native() == root->path() || !isSameOrInsideText(path.native(), root->path()))
        return std::nullopt;
    if (skipHidden) {
        for (auto at = path; at.native() != root->path(); at = at.parent_path())
            if (at.filename().native().starts_with('.'))
                return std::nullopt;
    }
    auto item = path;
    while (item.parent_path().native() != root->path() && !folderNodeAt(root, item.parent_path().native()))
        item = item.parent_path();
    return item;
}

/// The summary node of `folder`, if it has one.
FileNodePtr summaryOf(const FileNodePtr& folder)
{
    if (!folder)
        return nullptr;
    const auto& children = folder->children();
    const auto found = std::find_if(children.begin(), children.end(),
                                    [](const FileNodePtr& child) { return child->isAggregate(); });
    return found == children.end() ? nullptr : *found;
}

} // namespace

bool diskmodel::applyIndexRemoval(const FileNodePtr& root, const ScanIndexDatabase::Removal& removal,
                                  const std::set<std::string>& folded)
{
    bool changed = false;
    // A removed file the tree held only in its folder's summary leaves that summary, with what it counted.
    for (const auto& file : removal.files) {
        const std::string path = file.path.native();
        if (!folded.contains(path))
            continue;
        const auto folder = folderNodeAt(root, file.path.parent_path().native());
        if (const auto summary = summaryOf(folder)) {
            summary->adjustAggregate(-1, -file.countedSize);
            if (summary->representedFileCount() == 0)
                folder->removeChild(*summary);
            changed = true;
        }
    }
    // A file whose counting name went counts at one of its other names now: that name's folders grow.
    for (const auto& name : removal.nowCounted) {
        const auto folder = folderNodeAt(root, name.path.parent_path().native());
        if (!folder)
            continue;
        const auto& children = folder->children();
        const auto node = std::find_if(children.begin(), children.end(), [&](const FileNodePtr& child) {
            return !child->isAggregate() && !child->isDirectory() && child->path() == name.path.native();
        });
        if (node != children.end()) {
            if ((*node)->isCountedElsewhere()) {
                (*node)->setCountedElsewhere(false);
                changed = true;
            }
        } else if (const auto summary = summaryOf(folder)) {
            summary->adjustAggregate(0, name.size);
            changed = true;
        }
    }
    return changed;
}

/// What a deletion run hands back to the main thread.
struct DeletionOutcome
{
    std::vector<std::filesystem::path> succeeded;
    ScanIndexDatabase::Removal indexRemoval; ///< what the saved index let go of with them
    bool indexRemovalFailed = false;         ///< the saved index still holds them
    std::vector<std::pair<std::filesystem::path, QString>> failed;
    /// Items removed in part: where what remains of each lies (its own path, or beside it).
    std::vector<std::filesystem::path> partlyDeleted;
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
    auto deleter = m_deleter;
    auto loader = m_savedScanLoader;
    Task::run(
        this,
        [paths = std::move(paths), roots = allowedDeletionRoots(), index = indexFile(), permanent, scope,
         rootPath, indexed, deleter, loader](std::stop_token stop) {
            // The marks the deletion service no longer allows are passed over, not failed, as if they had
            // not been marked.
            const std::vector<std::filesystem::path> urls(paths.begin(), paths.end());
            const auto allowed = FileDeleter::areDeletionsAllowed(urls, roots);
            std::vector<std::filesystem::path> kept;
            for (std::size_t i = 0; i < urls.size(); ++i)
                if (allowed[i])
                    kept.push_back(urls[i]);
            const auto result = deleter->deleteItems(kept, permanent, roots, {},
                                                     QStringLiteral("Disk analysis"), false, {}, stop);
            DeletionOutcome outcome;
            outcome.succeeded = result.successfulDeletions;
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
                try {
                    outcome.indexRemoval = loader->removeFolders(index, outcome.succeeded);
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
    if (outcome.historyError)
        setError(outcome.historyError);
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
    for (auto& [folder, entry] : removals) {
        auto children = folder->children();
        std::erase_if(children,
                      [&](const FileNodePtr& child) { return entry.second.count(child.get()) > 0; });
        // The sizes are summed again below, for the whole tree at once.
        folder->replaceChildren(std::move(children));
    }
    // A file with several names whose counting name was deleted counts at a name left in the tree.
    applyIndexRemoval(root, outcome.indexRemoval, {});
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
    std::vector<std::filesystem::path> trashed;
    for (const auto& item : outcome.operation.items)
        if (item.trashPath)
            trashed.push_back(*item.trashPath);
    takeInTrashedItems(trashed);
    // What a removal left of an item it could not finish stays in the tree at its measured size.
    measurePartlyDeletedItems(outcome.partlyDeleted);
    Q_EMIT deletionFinished(static_cast<int>(outcome.succeeded.size()));
    if (!outcome.operation.items.empty())
        Q_EMIT cleanupFinished({outcome.operation});
}

} // namespace brimvale

namespace brimvale {

namespace {

/// True when `node` is still part of the tree under `root`. A removed node keeps its link to the parent
/// it had, so each step up checks that the parent still holds it.
bool isAttached(const FileNodePtr& node, const FileNodePtr& root)
{
    for (auto at = node; at; at = at->parent()) {
        if (at == root)
            return true;
        const auto parent = at->parent();
        if (!parent ||
            std::find(parent->children().begin(), parent->children().end(), at) == parent->children().end())
            return false;
    }
    return false;
}

} // namespace

void DiskScannerViewModel::letGoOfDetachedNodes(const FileNodePtr& root)
{
    // What the user looks at stays where it is unless it went away: then the nearest folder above.
    auto stack = m_navigationStack;
    const auto gone = std::find_if(stack.begin(), stack.end(),
                                   [&](const FileNodePtr& node) { return !isAttached(node, root); });
    if (gone != stack.end()) {
        stack.erase(gone, stack.end());
        setNavigationStack(std::move(stack));
    }
    if (m_selectedNode && !isAttached(m_selectedNode, root))
        setSelectedNode(nullptr);
    if (m_hoveredNode && !isAttached(m_hoveredNode, root))
        setHoveredNode(nullptr);
}

void DiskScannerViewModel::publishResummedTree(const FileNodePtr& root)
{
    root->calculateSize();
    root->sortChildrenBySize();
    ScanResult rebuilt = *m_scanResult;
    rebuilt.totalSize = root->size();
    std::tie(rebuilt.totalFiles, rebuilt.totalDirectories) = root->countFilesAndDirectories();
    setScanResult(std::move(rebuilt));
}

void DiskScannerViewModel::removeDeletedItems(const std::vector<std::filesystem::path>& paths)
{
    if (paths.empty())
        return;
    if (m_isScanning) {
        // The tree a scan, restore or refresh brings may hold them still: read from the disk before they
        // went, or from the index before they left it. They are taken out of it when it lands; the index
        // forgets them now and again then (a refresh may merge a folder it read before they went).
        m_pendingRemovals.insert(m_pendingRemovals.end(), paths.begin(), paths.end());
        removeFromIndex(paths, nullptr);
        return;
    }
    if (!m_scanResult || !m_scanResult->rootNode) {
        removeFromIndex(paths, nullptr);
        return;
    }
    const FileNodePtr root = m_scanResult->rootNode;
    std::vector<std::filesystem::path> inside;
    std::vector<FileNodePtr> removed;
    std::set<std::string> folded; // paths the tree holds in a summary at most: the index tells what they were
    for (const auto& path : paths) {
        const auto standardized = standardizedPath(path);
        if (!isSameOrInsideText(standardized.native(), root->path()) || standardized.native() == root->path())
            continue;
        inside.push_back(standardized);
        if (const auto node = nodeAt(root, standardized.native())) {
            if (const auto parent = node->parent()) {
                parent->removeChild(*node);
                removed.push_back(node);
            }
        } else {
            folded.insert(standardized.native());
        }
    }
    if (inside.empty())
        return;

    if (!removed.empty()) {
        letGoOfDetachedNodes(root);
        // The marks inside the removed subtrees go: one walk of what was removed, not a search of the whole
        // tree per mark (a disk's tree holds millions of nodes). A list, not recursion: trees run deep.
        if (!m_selectedForDeletion.isEmpty()) {
            QSet<QUuid> marks = m_selectedForDeletion;
            std::vector<const FileNode*> pending;
            for (const auto& node : removed)
                pending.push_back(node.get());
            while (!pending.empty() && !marks.isEmpty()) {
                const FileNode* node = pending.back();
                pending.pop_back();
                marks.remove(node->id());
                for (const auto& child : node->children())
                    pending.push_back(child.get());
            }
            setSelectedForDeletion(std::move(marks));
        }

        publishResummedTree(root);
    }
    removeFromIndex(inside, root, std::move(folded));
}

void DiskScannerViewModel::recordFoldersOf(const std::vector<std::filesystem::path>& paths)
{
    // A missing index (forgotten) has no tracker running: recording then does nothing.
    for (const auto& path : paths)
        m_changeTracker->record(standardizedPath(path).parent_path());
}

void DiskScannerViewModel::removeFromIndex(const std::vector<std::filesystem::path>& paths,
                                           const FileNodePtr& root, std::set<std::string> folded)
{
    // A folder reload that reads the index before the removal lands would put the items back (some may
    // sit folded in a summary node, out of the patch's reach): reloads that overlap it are dropped, and
    // one asked for meanwhile waits for it.
    ++m_treePatches;
    ++m_indexRemovalsRunning;
    // The index forgets them (a missing or unreadable one only lags: the next refresh of the folder brings it
    // up to date); the volume's figures are read again. Both off the main thread: a slow disk must not hold
    // the window.
    const auto index = indexFile();
    auto loader = m_savedScanLoader;
    const auto scope = m_scanScope;
    const auto rootPath = root ? root->url() : std::filesystem::path();
    const bool measure = root != nullptr;
    const QUuid resultID = m_scanResult ? m_scanResult->id : QUuid();
    const auto finished = [this] {
        --m_indexRemovalsRunning;
        ++m_treePatches;
        if (m_indexRemovalsRunning == 0)
            if (const auto waiting = std::exchange(m_reloadAfterRemovals, {}).lock();
                waiting && waiting == currentNode())
                reloadFolder(waiting);
    };
    struct Removed
    {
        ScanIndexDatabase::Removal removal;
        bool failed = false; ///< the index still holds them
        VolumeFigures volume;
    };
    Task::run(
        this,
        [loader, index, paths, scope, rootPath, measure](std::stop_token) {
            Removed removed;
            try {
                removed.removal = loader->removeFolders(index, paths);
            } catch (const BrimvaleError&) {
                removed.failed = true;
            }
            removed.volume = measure ? capacityFor(scope, rootPath) : VolumeFigures{};
            return removed;
        },
        [this, resultID, root, finished, paths, folded = std::move(folded)](Removed removed) {
            finished();
            if (removed.failed)
                recordFoldersOf(paths);
            if (!root || !m_scanResult || m_scanResult->id != resultID || m_scanResult->rootNode != root)
                return;
            ScanResult updated = *m_scanResult;
            // What only the index knew: files folded into summaries, names that count their file now.
            if (applyIndexRemoval(root, removed.removal, folded)) {
                root->calculateSize();
                root->sortChildrenBySize();
                updated.totalSize = root->size();
                std::tie(updated.totalFiles, updated.totalDirectories) = root->countFilesAndDirectories();
            }
            updated.volumeCapacity = removed.volume.capacity;
            updated.volumeAvailable = removed.volume.available;
            updated.volumeUsed = removed.volume.used;
            setScanResult(std::move(updated));
        },
        [finished](std::exception_ptr) { finished(); });
}

} // namespace brimvale

namespace brimvale {

void DiskScannerViewModel::takeInTrashedItems(const std::vector<std::filesystem::path>& trashedPaths)
{
    if (trashedPaths.empty())
        return;
    if (m_isScanning) {
        m_pendingTrashed.insert(m_pendingTrashed.end(), trashedPaths.begin(), trashedPaths.end());
        return;
    }
    if (!m_scanResult || !m_scanResult->rootNode)
        return;
    const FileNodePtr root = m_scanResult->rootNode;
    // What each move added, and nothing else of the trash: the item in "<trash>/files" and its record in
    // "<trash>/info".
    std::vector<std::filesystem::path> added;
    for (const auto& path : trashedPaths) {
        const auto item = standardizedPath(path);
        const auto trash = item.parent_path().parent_path();
        for (const auto& entry : {item, trash / "info" / (item.filename().native() + ".trashinfo")})
            if (auto taken = itemToTakeIn(root, entry, m_hiddenItemsSkipped))
                added.push_back(std::move(*taken));
    }
    takeInItems(normalizedSelection(added));
}

void DiskScannerViewModel::measurePartlyDeletedItems(const std::vector<std::filesystem::path>& paths)
{
    if (paths.empty())
        return;
    if (m_isScanning) {
        m_pendingPartlyDeleted.insert(m_pendingPartlyDeleted.end(), paths.begin(), paths.end());
        return;
    }
    if (!m_scanResult || !m_scanResult->rootNode)
        return;
    std::vector<std::filesystem::path> items;
    for (const auto& path : paths)
        if (auto taken = itemToTakeIn(m_scanResult->rootNode, standardizedPath(path), m_hiddenItemsSkipped))
            items.push_back(std::move(*taken));
    takeInItems(normalizedSelection(items));
}

void DiskScannerViewModel::takeInItems(const std::vector<std::filesystem::path>& items)
{
    if (items.empty() || !m_scanResult || !m_scanResult->rootNode)
        return;
    const FileNodePtr root = m_scanResult->rootNode;

    struct Measured
    {
        std::vector<FileNodePtr> trees; // one per item that could be read
        /// Why the items could not be saved in the index (the tree takes them all the same).
        std::optional<QString> indexFailure;
    };
    ++m_treePatches;
    const auto index = indexFile();
    const bool indexed = m_hasSavedIndex;
    const bool wholeDisk = m_scanScope == ScanScope::startupDisk;
    const bool skipHidden = m_hiddenItemsSkipped;
    auto loader = m_savedScanLoader;
    const QUuid resultID = m_scanResult->id;
    Task::run(
        this,
        [items, index, indexed, wholeDisk, skipHidden, loader](std::stop_token stop) {
            Measured measured;
            const auto options = wholeDisk ? startupDiskOptions(startupDisk()) : folderOptions(skipHidden);
            const auto covered = foldersTheScanCovers(items, options);
            if (covered.empty())
                return measured;
            if (indexed) {
                // One scan of the items into one file, merged into the index: the merge settles which name
                // of a file with several names counts it (one elsewhere in the tree keeps counting), and the
                // tree takes each item as merged. An index that cannot take them leaves the tree with the
                // items as measured.
                const auto refreshFile = ScanIndexDatabase::companionFile(index, "refresh-");
                try {
                    DiskScanner scanner(refreshFile);
                    const auto scans = scanner.scanItems(covered, options, stop, {});
                    std::vector<std::filesystem::path> taken;
                    std::vector<std::filesystem::path> failed;
                    for (const auto& scan : scans)
                        (scan.failure ? failed : taken).push_back(scan.path);
                    if (!taken.empty())
                        loader->merge(index, {refreshFile}, failed);
                    for (const auto& item : taken)
                        measured.trees.push_back(
                            loader->load(index, item, retainedFileBudget, stop).rootNode);
                } catch (const CancellationError&) {
                    removeFileQuietly(refreshFile);
                    throw;
                } catch (const BrimvaleError& failure) {
                    measured.indexFailure = failure.message();
                    measured.trees.clear();
                }
                removeFileQuietly(refreshFile);
                if (!measured.indexFailure)
                    return measured;
            }
            // Measured as they stand; one that cannot be read or is gone keeps what the tree showed, and the
            // next refresh of its folder brings it up to date.
            for (const auto& item : covered) {
                if (stop.stop_requested())
                    throw CancellationError();
                FileStat stat;
                if (statPath(item, stat))
                    continue;
                if (stat.isDirectory) {
                    try {
                        DiskScanner scanner(std::nullopt);
                        measured.trees.push_back(scanner.scan(item, options, stop).rootNode);
                    } catch (const CancellationError&) {
                        throw;
                    } catch (const BrimvaleError&) {
                    }
                } else if (!(options.skipSymbolicLinks && stat.isSymbolicLink)) {
                    const auto allocated =
                        static_cast<std::int64_t>(stat.allocatedSize.value_or(stat.size.value_or(0)));
                    std::optional<std::int64_t> modified;
                    if (stat.modified)
                        modified = stat.modified->seconds * 1000 + stat.modified->nanoseconds / 1'000'000;
                    measured.trees.push_back(
                        FileNode::makeFile(item.native(), allocated,
                                           static_cast<std::int64_t>(stat.size.value_or(0)), modified));
                }
            }
            return measured;
        },
        [this, resultID, root](Measured measured) {
            ++m_treePatches;
            if (!m_scanResult || m_scanResult->id != resultID || m_scanResult->rootNode != root ||
                m_isDeleting)
                return;
            bool changed = false;
            for (auto& tree : measured.trees) {
                const auto path = std::filesystem::path(tree->path());
                const auto holderPath = path.parent_path().native();
                const FileNodePtr holder = holderPath == root->path() ? root : nodeAt(root, holderPath);
                if (!holder || !holder->isDirectory())
                    continue;
                auto children = holder->children();
                const auto old =
                    std::find_if(children.begin(), children.end(),
                                 [&](const FileNodePtr& child) { return child->path() == path; });
                if (old != children.end())
                    *old = tree;
                else
                    children.push_back(tree);
                holder->replaceChildren(std::move(children));
                changed = true;
            }
            if (!changed)
                return;
            if (measured.indexFailure) {
                // The index no longer holds this tree: a whole scan saves it again.
                showIndexSaved(measured.indexFailure);
                if (const auto watched = m_changeTracker->root())
                    m_changeTracker->record(*watched);
            }
            // Whoever looked inside a folder that was replaced looks at its holder.
            letGoOfDetachedNodes(root);
            publishResummedTree(root);
        },
        [](std::exception_ptr) {});
}

} // namespace brimvale
