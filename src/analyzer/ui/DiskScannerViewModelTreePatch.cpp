// Patching the tree after a deletion of any screen: removed nodes leave it, the marks and places that went
// with them too, the saved index forgets them, and a file whose counting name went counts at another name.

#include "analyzer/ui/DiskScannerViewModel.h"
#include "analyzer/ui/DiskScannerViewModelOptions.h"
#include "base/FileHelpers.h"
#include "base/Task.h"
#include "platform/FileStat.h"
#include "platform/Volumes.h"
#include "scan/SavedScanLoader.h"
#include "scan/ScanChangeTracker.h"
#include "scan/ScanIndexDatabase.h"
#include "scan/StartupDisk.h"

#include <algorithm>
#include <functional>
#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>

namespace brimvale {

namespace diskmodel {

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

FileNodePtr folderNodeAt(const FileNodePtr& root, const std::string& path)
{
    if (root && path == root->path())
        return root;
    auto node = nodeAt(root, path);
    return node && node->isDirectory() ? node : nullptr;
}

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

} // namespace diskmodel

using namespace diskmodel;

namespace {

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
    std::vector<std::filesystem::path> folders;
    folders.reserve(paths.size());
    for (const auto& path : paths)
        folders.push_back(standardizedPath(path).parent_path());
    m_changeTracker->record(folders);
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
