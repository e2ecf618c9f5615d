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
    if (node.isAggregate())
        return false;
    if (m_scanResult && m_scanResult->rootNode && node.id() == m_scanResult->rootNode->id())
        return false;
    return FileDeleter::isDeletionAllowed(node.url(), allowedDeletionRoots());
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

std::vector<FileNodePtr> DiskScannerViewModel::markedNodes() const
{
    std::vector<FileNodePtr> nodes;
    if (!m_scanResult || !m_scanResult->rootNode)
        return nodes;
    for (const auto& id : m_selectedForDeletion) {
        auto node = m_scanResult->rootNode->findNode(id);
        if (node && canSelectForDeletion(*node))
            nodes.push_back(std::move(node));
    }
    return nodes;
}

std::vector<CleanupPreviewItem> DiskScannerViewModel::cleanupPreviewItems() const
{
    std::vector<CleanupPreviewItem> items;
    for (const auto& node : markedNodes()) {
        CleanupPreviewItem item;
        item.url = node->url();
        item.estimatedBytes = node->size();
        item.reason = QStringLiteral("Manually selected in disk analysis");
        item.risk = QStringLiteral("Review");
        // The scan may have left hidden items out of a folder, but they go with it: the review measures the
        // folder on disk and says how many there are.
        if (node->isDirectory()) {
            const auto [files, folders] = node->countFilesAndDirectories();
            item.shownItemCount = files + folders - 1;
        }
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace brimvale
