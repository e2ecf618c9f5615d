#pragma once

#include "scan/DiskScanner.h"
#include "scan/FileNode.h"
#include "scan/ScanResult.h"
#include "scan/ScanVolume.h"

#include <QString>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace brimvale {

class SavedScanLoader;

/// One Refresh of the saved scan: the choice between refreshing the changed folders and scanning the whole
/// tree again, and the run that does it and brings back the tree to show.
///
/// Threading: made on the main thread from the tree on screen (the constructor reads it and keeps nothing of
/// it); `run` is then called once, on a worker, and touches neither that tree nor the model. Cancellation
/// through the stop token ends the run with `Outcome::cancelled` and nothing merged.
class ScanRefresh
{
public:
    /// What the run hands back to the main thread.
    struct Outcome
    {
        std::optional<ScanResult> tree; ///< the reloaded index, when any folder was merged
        bool rescanned = false;         ///< the tree is a new scan of the whole root
        /// The tree is the one the refresh let go of, read back from the unchanged index.
        bool restored = false;
        std::vector<std::filesystem::path> unfinished; ///< folders to record again
        std::vector<std::filesystem::path> toRecord;   ///< parents of folders that are no longer folders
        std::vector<QString> failures;                 ///< one description per failed folder
        /// Why the new tree could not be saved as the index (it is shown all the same); absent when it was.
        std::optional<QString> indexFailure;
        bool cancelled = false;
        std::size_t handled = 0; ///< folders after normalisation
    };

    /// What a refresh starts from.
    struct Setup
    {
        /// The folders taken (from the change tracker, or the folder shown).
        std::vector<std::filesystem::path> folders;
        /// The scanned root, as the result names it.
        std::filesystem::path root;
        /// The tree on screen (its root node); read in the constructor only.
        FileNodePtr tree;
        /// The files and folders of that tree.
        std::int64_t treeRows = 0;
        /// The live index.
        std::filesystem::path index;
        /// The scan options of a folder scan (a startup-disk refresh reads its own on the worker).
        DiskScanOptions options;
        bool wholeDisk = false;
        /// The tree on screen was never saved: a rescan of the root writes the index whether or not one is
        /// there.
        bool renewIndex = false;
        /// Files and folders a second that the last scan of this root measured; none when no scan did.
        std::optional<double> scanRowsPerSecond;
        std::shared_ptr<SavedScanLoader> loader;
        DiskScanner::ProgressObserver observer;
        /// The volume that held the root when it was scanned: a refresh after that volume went away, or
        /// while another one is mounted in its place, scans nothing and says so. None for the startup disk,
        /// or when not known.
        std::optional<ScanVolume> rootVolume;
    };

    /// Where the user was in the tree when a refresh began, by path: the nodes themselves do not survive the
    /// tree a refresh brings.
    struct Place
    {
        /// The folders from the root down to the folder shown (none while the root is shown).
        std::vector<std::string> folders;
        /// The selected row, if any.
        std::optional<std::string> selected;

        static Place of(const std::vector<FileNodePtr>& navigationStack, const FileNodePtr& selected);
        /// The folder of the place that the tree under `root` still holds, or its nearest ancestor there;
        /// none when that is the root.
        FileNodePtr shownIn(const FileNodePtr& root) const;
        /// The selected row, when `shown` still holds it.
        FileNodePtr selectedIn(const FileNodePtr& shown) const;
    };

    /// Decides, from the tree on screen, whether the whole tree is scanned again: when the root itself
    /// changed, or when refreshing the changed folders would take longer, as the last scan's rate prices
    /// their rows and the tree's.
    explicit ScanRefresh(Setup setup);

    /// True when the run scans the whole tree again (unless it finds that a rescan would lose what the
    /// index knows inside a folder that cannot be read now, and refreshes the changed folders instead).
    bool rescansWholeTree() const { return m_rescan; }

    /// The tree on screen has been let go of: a run that changes nothing reads it back from the index.
    void treeReleased() { m_released = true; }

    /// Scans and merges on the worker; see `Outcome`. Throws only what a run that did not let go of the tree
    /// cannot report in the outcome.
    Outcome run(std::stop_token stop);

private:
    Outcome rescanRoot(const std::vector<std::filesystem::path>& folders, bool keepKnownRows,
                       std::stop_token stop, bool& lostRows);
    Outcome refreshEach(const std::vector<std::filesystem::path>& folders, std::stop_token stop);

    std::vector<std::filesystem::path> m_folders;
    std::filesystem::path m_root; ///< standardised
    std::filesystem::path m_index;
    DiskScanOptions m_options;
    bool m_wholeDisk = false;
    bool m_renewIndex = false;
    std::int64_t m_treeRows = 0;
    std::shared_ptr<SavedScanLoader> m_loader;
    DiskScanner::ProgressObserver m_observer;
    std::optional<ScanVolume> m_rootVolume;
    bool m_rootChanged = false;
    bool m_rescan = false;
    bool m_released = false;
};

} // namespace brimvale
