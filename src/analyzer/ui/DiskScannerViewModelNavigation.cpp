#include "analyzer/ui/DiskScannerViewModel.h"
#include "analyzer/ui/DiskScannerViewModelOptions.h"
#include "base/HomeDirectory.h"
#include "deletion/FileDeleter.h"
#include "scan/SavedScanLoader.h"

#include <algorithm>
#include <utility>

namespace brimvale {

using namespace diskmodel;

void DiskScannerViewModel::navigateInto(FileNodePtr node)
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
    // Only a tree the index holds comes back from it: another scan's (a tree that was never saved, with an
    // older index in place) must not.
    if (!m_hasSavedIndex)
        return;
    if (m_indexRemovalsRunning > 0) {
        m_reloadAfterRemovals = node;
        return;
    }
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
            if (m_isDeleting)
                return;
            if (m_treePatches != patchesAtStart || m_indexRemovalsRunning > 0) {
                // Read again once the index holds the removals (now, when it does already).
                if (m_indexRemovalsRunning > 0)
                    m_reloadAfterRemovals = node;
                else
                    reloadFolder(node);
                return;
            }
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
    const FileNodePtr cameFrom = stack.back();
    stack.pop_back();
    setNavigationStack(std::move(stack));
    setSelectedNode(cameFrom);
}

void DiskScannerViewModel::navigateToRoot()
{
    const FileNodePtr cameFrom = m_navigationStack.empty() ? nullptr : m_navigationStack.front();
    setNavigationStack({});
    setSelectedNode(cameFrom);
}

bool DiskScannerViewModel::canSelectForDeletion(const FileNode& node) const
{
    return isMarkableInTree(node) && FileDeleter::isDeletionAllowed(node.url(), allowedDeletionRoots());
}

QList<FileNodePtr> DiskScannerViewModel::selectableForDeletion(const QList<FileNodePtr>& nodes) const
{
    QList<FileNodePtr> candidates;
    std::vector<std::filesystem::path> urls;
    for (const auto& node : nodes) {
        if (node && isMarkableInTree(*node)) {
            candidates.append(node);
            urls.push_back(node->url());
        }
    }
    const auto allowed = FileDeleter::areDeletionsAllowed(urls, allowedDeletionRoots());
    QList<FileNodePtr> selectable;
    for (qsizetype i = 0; i < candidates.size(); ++i)
        if (allowed[static_cast<std::size_t>(i)])
            selectable.append(candidates[i]);
    return selectable;
}

void DiskScannerViewModel::toggleDeletionSelection(FileNodePtr node)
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

bool DiskScannerViewModel::isMarkableInTree(const FileNode& node) const
{
    // The deletion service refuses a symbolic link given alone; a folder that holds links goes as a whole.
    return !node.isAggregate() && !node.isSymbolicLink() &&
           !(m_scanResult && m_scanResult->rootNode && node.id() == m_scanResult->rootNode->id());
}

std::vector<DiskScannerViewModel::MarkedNode> DiskScannerViewModel::markedNodes(bool countItems) const
{
    std::vector<MarkedNode> marked;
    if (!m_scanResult || !m_scanResult->rootNode || m_selectedForDeletion.isEmpty())
        return marked;
    // One walk of the tree serves every mark: a search per mark walks a disk's tree of a million nodes once
    // per mark, and a filter with Select All marks thousands. The walk keeps its own stack (trees run deep)
    // and, when asked, sums what lies below each marked folder on the way back up.
    struct Level
    {
        const FileNodePtr* node;
        std::size_t next = 0;
        std::int64_t files = 0;
        std::int64_t folders = 0;
        bool marked = false;
    };
    QSet<QUuid> pending = m_selectedForDeletion;
    // Nearly every node of the tree is unmarked: a bit per id hash, in a table small enough to stay in the
    // cache, rules most of them out before the set is asked (a node ids are random, so their first word is
    // an even hash).
    std::size_t bits = 4096;
    while (bits < static_cast<std::size_t>(pending.size()) * 64 && bits < (std::size_t{1} << 22))
        bits *= 2;
    std::vector<std::uint64_t> maybe(bits / 64, 0);
    const auto slot = [mask = bits - 1](const QUuid& id) { return (id.data1 * 0x9E3779B1u) & mask; };
    for (const auto& id : pending)
        maybe[slot(id) / 64] |= std::uint64_t{1} << (slot(id) % 64);
    const auto take = [&](const QUuid& id) {
        const auto at = slot(id);
        return (maybe[at / 64] >> (at % 64) & 1) && pending.remove(id);
    };
    std::vector<Level> levels{{&m_scanResult->rootNode, 0, 0, 0, take(m_scanResult->rootNode->id())}};
    while (!levels.empty()) {
        Level& level = levels.back();
        const auto& children = (*level.node)->children();
        if (level.next < children.size() && (countItems || !pending.isEmpty())) {
            const FileNodePtr& child = children[level.next++];
            const bool isMarked = !pending.isEmpty() && take(child->id());
            if (child->isDirectory()) {
                levels.push_back({&child, 0, 0, 0, isMarked});
                continue;
            }
            level.files += child->representedFileCount();
            if (isMarked && isMarkableInTree(*child))
                marked.push_back({child, std::nullopt});
            continue;
        }
        const Level done = level;
        levels.pop_back();
        if (done.marked && isMarkableInTree(**done.node))
            marked.push_back(
                {*done.node, countItems ? std::optional(done.files + done.folders) : std::nullopt});
        if (!levels.empty()) {
            levels.back().files += done.files;
            levels.back().folders += done.folders + 1;
        }
    }
    return marked;
}

void DiskScannerViewModel::prepareCleanupPreview()
{
    // The main thread only finds the marked nodes and reads their figures; the rows are made, and the
    // deletion service's checks on disk run, on a worker.
    struct Marked
    {
        std::string path;
        std::int64_t size;
        std::optional<std::int64_t> itemsBelow;
    };
    std::vector<Marked> marked;
    for (const auto& [node, itemsBelow] : markedNodes(true))
        marked.push_back({node->path(), node->size(), itemsBelow});
    const auto request = ++m_previewRequest;
    Task::run(
        this,
        [marked = std::move(marked), roots = allowedDeletionRoots()](std::stop_token) {
            std::vector<std::filesystem::path> urls(marked.size());
            for (std::size_t i = 0; i < marked.size(); ++i)
                urls[i] = marked[i].path;
            const auto allowed = FileDeleter::areDeletionsAllowed(urls, roots);
            std::vector<CleanupPreviewItem> items;
            for (std::size_t i = 0; i < marked.size(); ++i) {
                if (!allowed[i])
                    continue;
                CleanupPreviewItem item;
                item.url = std::move(urls[i]);
                item.estimatedBytes = marked[i].size;
                item.reason = QStringLiteral("Manually selected in disk analysis");
                item.risk = QStringLiteral("Review");
                // A folder goes with everything in it, also what the scan did not show (hidden items, or
                // what came since): the review measures it on disk and says how many items that is.
                item.shownItemCount = marked[i].itemsBelow;
                items.push_back(std::move(item));
            }
            return items;
        },
        [this, request](std::vector<CleanupPreviewItem> items) {
            if (request == m_previewRequest)
                Q_EMIT cleanupPreviewReady(items);
        },
        [](std::exception_ptr) {});
}

} // namespace brimvale
