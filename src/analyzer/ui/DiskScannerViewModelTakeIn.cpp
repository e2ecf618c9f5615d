// Taking into the tree what appeared on disk after a deletion: items moved into a trash the tree covers, and
// what a removal that stopped part-way left, each measured as it stands.

#include "analyzer/ui/DiskScannerViewModel.h"
#include "analyzer/ui/DiskScannerViewModelOptions.h"
#include "base/FileHelpers.h"
#include "base/NormalizedSelection.h"
#include "base/Task.h"
#include "platform/FileStat.h"
#include "scan/DiskScanner.h"
#include "scan/SavedScanLoader.h"
#include "scan/ScanChangeTracker.h"
#include "scan/ScanIndexDatabase.h"

#include <algorithm>

namespace brimvale {

using namespace diskmodel;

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

void DiskScannerViewModel::dropVanishedItems(const std::vector<std::filesystem::path>& paths)
{
    if (paths.empty())
        return;
    Task::run(
        this,
        [paths](std::stop_token) {
            std::vector<std::filesystem::path> gone;
            for (const auto& path : paths)
                if (namesNothing(path))
                    gone.push_back(path);
            return gone;
        },
        [this](const std::vector<std::filesystem::path>& gone) { removeDeletedItems(gone); },
        [](std::exception_ptr) {});
}

void DiskScannerViewModel::measurePartlyDeletedItems(const std::vector<std::filesystem::path>& paths)
{
    if (paths.empty())
        return;
    // What was left of one may have gone since (moved away, removed by hand): it leaves the tree.
    dropVanishedItems(paths);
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
