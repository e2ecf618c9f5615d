#include "analyzer/ui/DiskScannerViewModel.h"
#include "analyzer/ui/DiskScannerViewModelOptions.h"
#include "base/HomeDirectory.h"
#include "deletion/FileDeleter.h"
#include "scan/SavedScanLoader.h"

#include <algorithm>
#include <utility>

namespace brimvale {

using namespace diskmodel;

void DiskScannerViewModel::navigateInto(const FileNodePtr& node)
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

void DiskScannerViewModel::toggleDeletionSelection(const FileNodePtr& node)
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
    return !node.isAggregate() &&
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
    std::vector<Level> levels{
        {&m_scanResult->rootNode, 0, 0, 0, pending.remove(m_scanResult->rootNode->id())}};
    while (!levels.empty()) {
        Level& level = levels.back();
        const auto& children = (*level.node)->children();
        if (level.next < children.size() && (countItems || !pending.isEmpty())) {
            const FileNodePtr& child = children[level.next++];
            const bool isMarked = !pending.isEmpty() && pending.remove(child->id());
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
    std::vector<CleanupPreviewItem> items;
    for (const auto& [node, itemsBelow] : markedNodes(true)) {
        CleanupPreviewItem item;
        item.url = node->url();
        item.estimatedBytes = node->size();
        item.reason = QStringLiteral("Manually selected in disk analysis");
        item.risk = QStringLiteral("Review");
        // A folder goes with everything in it, also what the scan did not show (hidden items, or what came
        // since): the review measures it on disk and says how many items that is.
        item.shownItemCount = itemsBelow;
        items.push_back(std::move(item));
    }
    const auto request = ++m_previewRequest;
    // Whether each item may still be deleted is asked of the disk, item by item: on a worker.
    Task::run(
        this,
        [items = std::move(items), roots = allowedDeletionRoots()](std::stop_token stop) mutable {
            std::erase_if(items, [&](const CleanupPreviewItem& item) {
                return stop.stop_requested() || !FileDeleter::isDeletionAllowed(item.url, roots);
            });
            return items;
        },
        [this, request](std::vector<CleanupPreviewItem> allowed) {
            if (request == m_previewRequest)
                Q_EMIT cleanupPreviewReady(allowed);
        },
        [](std::exception_ptr) {});
}

} // namespace brimvale
