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
#include <functional>
#include <set>
#include <tuple>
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

/// The Trash records ("<trash>/info/<name>.trashinfo") of the items of `paths` that lay in a trash's
/// "files" folder, where the record is gone from the disk too: an item purged from the Trash takes its
/// record along, and the tree and the index let go of both. Looks at the disk once per such item.
std::vector<std::filesystem::path> recordsGoneWith(const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::filesystem::path> records;
    for (const auto& path : paths) {
        const auto item = standardizedPath(path);
        if (!item.has_filename() || item.parent_path().filename() != "files")
            continue;
        auto record = item.parent_path().parent_path() / "info" / (item.filename().native() + ".trashinfo");
        FileStat info;
        if (statPath(record, info) == std::errc::no_such_file_or_directory)
            records.push_back(std::move(record));
    }
    return records;
}

/// Calls `visit` for each file node (not a summary) of the subtrees of `tops`, the tops included. A list,
/// not recursion: trees run deep.
void forEachFileBelow(const std::vector<const FileNode*>& tops,
                      const std::function<void(const FileNode&)>& visit)
{
    std::vector<const FileNode*> pending(tops.rbegin(), tops.rend());
    while (!pending.empty()) {
        const FileNode* node = pending.back();
        pending.pop_back();
        if (node->isDirectory()) {
            for (auto child = node->children().rbegin(); child != node->children().rend(); ++child)
                pending.push_back(child->get());
        } else if (!node->isAggregate()) {
            visit(*node);
        }
    }
}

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

/// Names of files with several names that a deletion may leave without their counting name, as the tree
/// shows them. Only needed without a saved index, which otherwise tells.
struct LinkedNames
{
    std::vector<std::string> others;   ///< the tree's names that count elsewhere
    std::vector<std::string> counting; ///< the counting names at or below the marks
};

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
    /// The Trash records that went with purged items of the Trash.
    std::vector<std::filesystem::path> recordsGone;
    /// Without a saved index: names that count their file now that the counting name went.
    std::vector<HandedCount> handedCounts;
    ScanIndexDatabase::Removal indexRemoval; ///< what the saved index let go of with them
    bool indexRemovalFailed = false;         ///< the saved index still holds them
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
            for (const auto& failed : result.failedDeletions)
                outcome.failed.emplace_back(failed.url, failed.error);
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
    std::vector<std::filesystem::path> trashed;
    for (const auto& item : outcome.operation.items)
        if (item.trashPath)
            trashed.push_back(*item.trashPath);
    takeInTrashedItems(trashed);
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

void DiskScannerViewModel::removeDeletedItems(
    const std::vector<std::filesystem::path>& deleted,
    std::optional<std::map<std::string, std::filesystem::path>> trashedTo)
{
    if (deleted.empty())
        return;
    // An item purged from the Trash took its record along.
    auto paths = deleted;
    const auto records = recordsGoneWith(deleted);
    paths.insert(paths.end(), records.begin(), records.end());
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
        if (!m_hasSavedIndex && trashedTo) {
            // A name moved into a trash the tree takes in goes on counting its file there.
            std::vector<const FileNode*> gone;
            for (const auto& node : removed) {
                const auto moved = trashedTo->find(node->path());
                if (moved == trashedTo->end() ||
                    !itemToTakeIn(root, standardizedPath(moved->second), m_hiddenItemsSkipped))
                    gone.push_back(node.get());
            }
            handOverCounts(root, gone);
        }
    }
    removeFromIndex(inside, root, std::move(folded));
}

void DiskScannerViewModel::handOverCounts(const FileNodePtr& root, const std::vector<const FileNode*>& gone)
{
    // The names are gone, so their identities cannot be read any more: a name that went is matched to the
    // names left by what the tree recorded of the file (its sizes and date), and the disk tells which of
    // those are one file, and whether that file still counts at a name left.
    using Key = std::tuple<std::int64_t, std::int64_t, std::optional<std::int64_t>>;
    const auto keyOf = [](const FileNode& node) {
        return Key{node.size(), node.logicalSize(), node.modifiedAtMSecs()};
    };
    std::set<Key> keys;
    forEachFileBelow(gone, [&](const FileNode& node) {
        if (!node.isCountedElsewhere() && !node.isSymbolicLink())
            keys.insert(keyOf(node));
    });
    if (keys.empty())
        return;
    LinkedNames names; // the names left of those sizes and dates: other names, and counting names
    forEachFileBelow({root.get()}, [&](const FileNode& node) {
        if (!node.isSymbolicLink() && keys.contains(keyOf(node)))
            (node.isCountedElsewhere() ? names.others : names.counting).push_back(node.path());
    });
    if (names.others.empty())
        return;
    const QUuid resultID = m_scanResult->id;
    Task::run(
        this,
        [names = std::move(names)](std::stop_token) {
            std::unordered_set<FileIdentity, FileIdentityHash> counted;
            for (const auto& path : names.counting) {
                FileStat info;
                if (!statPath(path, info))
                    counted.insert(info.identity);
            }
            std::vector<std::string> nowCounting;
            for (const auto& path : names.others) {
                FileStat info;
                if (!statPath(path, info) && !info.isDirectory && counted.insert(info.identity).second)
                    nowCounting.push_back(path);
            }
            return nowCounting;
        },
        [this, root, resultID](std::vector<std::string> nowCounting) {
            if (!m_scanResult || m_scanResult->id != resultID || m_scanResult->rootNode != root)
                return;
            bool changed = false;
            for (const auto& path : nowCounting)
                if (const auto node = nodeAt(root, path); node && node->isCountedElsewhere()) {
                    node->setCountedElsewhere(false);
                    changed = true;
                }
            if (changed)
                publishResummedTree(root);
        },
        [](std::exception_ptr) {});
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
    const auto items = normalizedSelection(added);
    if (items.empty())
        return;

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
