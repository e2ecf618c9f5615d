#pragma once

// Helpers the parts of the disk model share: where the index lives and the scan options of each scope.

#include "analyzer/ui/DiskScannerViewModel.h"
#include "scan/DiskScanner.h"
#include "scan/FileNode.h"
#include "scan/ScanIndexDatabase.h"
#include "scan/ScanVolume.h"
#include "scan/StartupDisk.h"

#include <QString>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brimvale::diskmodel {

/// The live index file, read on the main thread when an operation starts.
std::filesystem::path indexFile();

/// Options of a folder scan (folderScanOptions): hidden files as the preference says.
DiskScanOptions folderOptions(bool skipHidden);

/// Options of a startup-disk scan: hidden files included, the disk's excluded prefixes, the budget.
DiskScanOptions startupDiskOptions(const StartupDisk& disk);

/// What the status bar says of a scan whose index could not be saved, `reason` being the failure.
QString unsavedScanNotice(const QString& reason);

/// What a user reads of a scan (or a restore) that was cancelled.
QString cancelledScanMessage();

/// What a user reads of a scan of `folder` that failed with `failure`: which folder, and why.
QString scanFailureMessage(const std::filesystem::path& folder, const std::exception_ptr& failure);

/// What a restore and a Refresh say when `volume`, which held the scan's `root`, is no longer mounted
/// where it was, or another volume is mounted in its place (none while it is there, even under another
/// device number; none when the mount table cannot be read, or for "/"). Reads the file system: not on the
/// main thread.
std::optional<QString> volumeChangeMessage(const ScanVolume& volume, const std::filesystem::path& root);

/// `folders` without those a scan with `options` leaves out (inside one of its excluded prefixes): a
/// refresh must not bring into the index what its scan never had.
std::vector<std::filesystem::path> foldersTheScanCovers(std::vector<std::filesystem::path> folders,
                                                        const DiskScanOptions& options);

/// The node of the tree below `root` whose path is `path` (standardised); none when the path lies outside
/// the tree, names the root itself, or is folded into a summarised node.
FileNodePtr nodeAt(const FileNodePtr& root, const std::string& path);

/// Brings the tree under `root` in line with what the saved index let go of: each removed file whose path is
/// in `folded` (the tree held it only in its folder's summary) leaves that summary, count and what it
/// counted, and a summary left with no file goes; each name that counts its file now, the name that did
/// being gone, counts in its folder (as a node, or in the summary that holds it). Folder sizes above are not
/// touched: `calculateSize` of the root brings them up to date. True when anything changed.
bool applyIndexRemoval(const FileNodePtr& root, const ScanIndexDatabase::Removal& removal,
                       const std::set<std::string>& folded);

// What deleting, patching the tree and taking in what appeared share (DiskScannerViewModelDeletion.cpp,
// DiskScannerViewModelTreePatch.cpp, DiskScannerViewModelTakeIn.cpp).

/// The capacity figures of a result, as read from the disk.
struct VolumeFigures
{
    std::optional<std::int64_t> capacity;
    std::optional<std::int64_t> available;
    std::optional<std::int64_t> used;
};

/// The capacity figures a result of `scope` shows: summed over the startup disk's file systems, or those of
/// the volume that holds the root.
VolumeFigures capacityFor(DiskScannerViewModel::ScanScope scope, const std::filesystem::path& root);

/// The folder node of the tree under `root` at `path` (standardised): the root itself, or a folder below it;
/// none when the path names no folder node of the tree.
FileNodePtr folderNodeAt(const FileNodePtr& root, const std::string& path);

/// What the tree under `root` takes in for the item at `path` (standardised) that appeared on disk: the item
/// itself where the tree holds its folder, else the outermost folder on the way to it that the tree lacks (a
/// trash the tree has not seen yet is taken in whole). None when the path lies outside the tree, or, while
/// the tree leaves hidden items out, when a name on the way below the root begins with ".".
std::optional<std::filesystem::path> itemToTakeIn(const FileNodePtr& root, const std::filesystem::path& path,
                                                  bool skipHidden);

/// The Trash records ("<trash>/info/<name>.trashinfo") of the items of `paths` that lay in a trash's
/// "files" folder, where the record is gone from the disk too: an item purged from the Trash takes its
/// record along, and the tree and the index let go of both. Looks at the disk once per such item.
std::vector<std::filesystem::path> recordsGoneWith(const std::vector<std::filesystem::path>& paths);

/// Calls `visit` for each file node (not a summary) of the subtrees of `tops`, the tops included. A list,
/// not recursion: trees run deep.
void forEachFileBelow(const std::vector<const FileNode*>& tops,
                      const std::function<void(const FileNode&)>& visit);

/// Names of files with several names that a deletion may leave without their counting name, as the tree
/// shows them. Only needed without a saved index, which otherwise tells.
struct LinkedNames
{
    std::vector<std::string> others;   ///< the tree's names that count elsewhere
    std::vector<std::string> counting; ///< the counting names at or below the marks
};

} // namespace brimvale::diskmodel
