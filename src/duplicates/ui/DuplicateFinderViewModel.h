#pragma once

#include "base/Task.h"
#include "deletion/CleanupOperation.h"
#include "deletion/CleanupPreviewItem.h"
#include "duplicates/DuplicateFinder.h"
#include "scan/FileNode.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace brimvale {

class FileDeleter;

/// The model of the Duplicates screen: it searches the tree that the Disk Space model holds for files with
/// identical content, publishes the groups found, holds the user's choice of copies to delete and deletes
/// them through the deletion service, which checks again that each copy still matches a copy that stays.
///
/// A group lists every searched name of its copies; a copy is one physical file, and a file with several
/// names (hard links) is one copy under each of them. The selection holds names.
///
/// Selection rules: every group keeps at least one copy none of whose names is selected. The automatic
/// rules never select a whole group, and select or keep copies with all their names; `toggleSelection`
/// refuses to select the name that would leave a group without such a copy, and `deleteSelected` refuses
/// to start while some group has none. Paths are compared as standardised texts (no ".", "..", or trailing
/// "/"); the groups hold standardised paths.
///
/// Threading: a main-thread object; every method and field belongs to the main thread. A scan copies the
/// paths and sizes of the tree's files on the main thread, so the tree may change or go away while the
/// search runs on a worker thread; a deletion runs on a worker thread too. Results come back through the
/// event loop and are applied only while the run's identifier is current. Scans and deletions refuse to
/// start, silently, while either runs. A scan is stopped by cancelling `scanTask`; a deletion always runs to
/// its end. Destroying the model cancels a running scan.
class DuplicateFinderViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(bool isDeleting READ isDeleting NOTIFY isDeletingChanged)
    Q_PROPERTY(bool hasScanned READ hasScanned NOTIFY hasScannedChanged)
    Q_PROPERTY(bool showDeleteConfirmation READ showDeleteConfirmation WRITE setShowDeleteConfirmation NOTIFY
                   showDeleteConfirmationChanged)

public:
    using DuplicateGroup = DuplicateFinder::DuplicateGroup;
    /// The chosen copies as the texts of their standardised paths: equal texts are equal paths there, and a
    /// text is far cheaper to copy, hash and compare than a path with its components (a selection of every
    /// copy of a large result is tens of thousands of them).
    using Selection = std::unordered_set<std::string>;
    /// (files finished, files to compare), as the engine last reported for the current run.
    using Progress = std::pair<std::int64_t, std::int64_t>;

    /// The minimum size when the preference "minimumDuplicateSize" is missing or not an integer.
    static constexpr std::int64_t defaultMinimumFileSize = 10'000;

    /// How much of the tree the latest search could look at: files folded into summary rows never are. Only
    /// a search that lost files it looks for has one: some summary row holds a file of at least the
    /// minimum length (`FileNode::logicalSize` of an aggregate).
    struct Coverage
    {
        std::int64_t examined = 0; ///< the tree's file nodes
        std::int64_t total = 0;    ///< the files the tree stands for, those of its summary rows included
        friend bool operator==(const Coverage&, const Coverage&) = default;
    };

    /// The Disk Space scan whose tree a search went through.
    struct SourceScan
    {
        QUuid scanID;                    ///< the identifier of the Disk Space result
        std::filesystem::path rootPath;  ///< the folder it scanned
        bool hiddenItemsSkipped = false; ///< it left hidden items out, so the search never saw them
        friend bool operator==(const SourceScan&, const SourceScan&) = default;
    };

    /// Creates the model with a deletion service that records in the shared clean-up history.
    explicit DuplicateFinderViewModel(QObject* parent = nullptr);
    ~DuplicateFinderViewModel() override;

    // Published state.
    const std::vector<DuplicateGroup>& duplicateGroups() const { return m_duplicateGroups; }
    bool isScanning() const { return m_isScanning; }
    bool hasScanned() const { return m_hasScanned; }
    const Progress& progress() const { return m_progress; }
    /// What "Select All Duplicates" frees on disk: the sum of the groups' `wastedSpace`.
    std::int64_t totalWastedSpace() const { return m_totalWastedSpace; }
    /// What one file of the groups takes on disk and how many names it has, read when the search ended.
    struct CopyFacts
    {
        std::int64_t sizeOnDisk = 0;
        std::uint64_t linkCount = 1; ///< its names in all (st_nlink)
        /// Of them, the names its group does not list (outside the searched tree, in a trash, ...): while
        /// there is one, deleting every name the group lists frees nothing.
        std::uint64_t namesElsewhere = 0;
    };
    /// The facts of a copy of the groups (by its standardised path); zeros and one name when unknown.
    CopyFacts copyFacts(const std::filesystem::path& file) const;
    /// What deleting the name `file` alone frees: its size on disk, or nothing when the file has other
    /// names.
    std::int64_t freedByDeleting(const std::filesystem::path& file) const;
    /// True when `file` has names that the groups do not list, which keep its blocks.
    bool hasOtherNames(const std::filesystem::path& file) const { return copyFacts(file).namesElsewhere > 0; }
    /// The size on disk of one copy of `group` (its first).
    std::int64_t sizeOnDisk(const DuplicateGroup& group) const;
    /// The copy of `group` that "Select All Duplicates" keeps: of the copies with a name that has no hidden
    /// component below the scanned folder (all, when none has), one whose file has names elsewhere, as
    /// deleting it would free nothing; the first by path among equals.
    std::uint32_t copyToKeep(const DuplicateGroup& group) const;
    /// What "Select All Duplicates" frees in `group`: the size on disk of each copy but `copyToKeep`,
    /// except copies that have names elsewhere.
    std::int64_t wastedSpace(const DuplicateGroup& group) const;
    const std::optional<QString>& error() const { return m_error; }
    void setError(std::optional<QString> error);
    const Selection& selectedForDeletion() const { return m_selectedForDeletion; }
    /// Replaces the selection ("Deselect" empties it); the paths are standardised.
    void setSelectedForDeletion(const std::vector<std::filesystem::path>& paths);
    bool isSelected(const std::filesystem::path& url) const;
    std::int64_t minFileSize() const { return m_minFileSize; }
    bool showDeleteConfirmation() const { return m_showDeleteConfirmation; }
    void setShowDeleteConfirmation(bool show);
    bool isDeleting() const { return m_isDeleting; }
    /// The model's own runs set these two; they are public so that the main window's tests can stand in
    /// for a run.
    void setScanning(bool scanning);
    void setDeleting(bool deleting);
    const std::optional<QString>& coverageMessage() const { return m_coverageMessage; }
    /// The figures of the coverage note; nothing when the search could look at every file.
    const std::optional<Coverage>& coverage() const { return m_coverage; }
    /// The folders inside which copies may be deleted; the screen sets them before each scan. Starts as
    /// the home folder.
    const std::vector<std::filesystem::path>& allowedDeletionRoots() const { return m_allowedDeletionRoots; }
    void setAllowedDeletionRoots(std::vector<std::filesystem::path> roots);

    /// The running scan, if any; cancelling it ends the scan at the engine's next checkpoint with the error
    /// "Scan was cancelled".
    std::shared_ptr<TaskHandle> scanTask;

    // Scanning.

    /// Searches the files of `root` (the Disk Space model's tree) of at least the preferred minimum size.
    /// Refused while a scan or a deletion runs. Clears the groups, the selection and the error, and sets the
    /// coverage note when the tree folded files of at least that size into aggregates, which are never
    /// searched.
    /// `source` names the scan the tree belongs to; it is kept with the groups (`sourceScan`).
    void scan(const FileNodePtr& root, std::optional<SourceScan> source = std::nullopt);
    /// The tree of the latest search changed in place (items left it): the coverage counts its files as they
    /// are now. Nothing while a search runs, or when `root` does not belong to the scan of the latest search
    /// (`scanID`).
    void recountCoverage(const FileNode& root, const QUuid& scanID);
    /// The coverage of a search of `root` for files of at least `minimum` bytes: none when every file that
    /// long has a node of its own.
    static std::optional<Coverage> coverageOf(const FileNode& root, std::int64_t minimum);
    /// The scan of the latest search started; none before the first.
    const std::optional<SourceScan>& sourceScan() const { return m_sourceScan; }
    /// The identity of the current (or last) run; every scan takes a new one.
    const QUuid& scanID() const { return m_scanID; }
    /// Applies a progress report of run `runID`, which the engine's reports reach on the main thread:
    /// only while that run is still the current one and still scanning; otherwise it is dropped.
    void reportProgress(const QUuid& runID, Progress progress);

    // Selection (see the rules above). None of them touches `error` except a refused toggle.

    /// Selects every name of every copy but one of each group (`copyToKeep`): so the copy a file manager
    /// shows is the one kept (a name with no component beginning with "." below the scanned folder), and
    /// of those one that deleting would not free anyway.
    void selectAllDuplicates();
    /// Selects every copy but the most recently modified of each group (a tie goes to the smallest path; a
    /// copy whose date cannot be read counts as the oldest), each with all its names.
    void keepNewest();
    /// Selects every copy but the least recently modified of each group (same ties and missing dates).
    void keepOldest();
    /// Deselects a selected copy; selects an unselected one unless it is the last unselected copy of its
    /// group (or in no group), which sets `error` to "Keep at least one file in each duplicate group.".
    void toggleSelection(const std::filesystem::path& url);
    /// Selects every other copy of `group` and deselects `url` and the other names of its file; nothing
    /// when `group` does not hold `url`.
    void keepOnly(const std::filesystem::path& url, const DuplicateGroup& group);
    /// One review line per selected name, group by group in list order, names by path, each naming the
    /// copy that stays and estimated at its size on disk, the measure the result and the history give, with
    /// what deleting it frees as part of the selection: a copy's blocks count once, on the first of its
    /// names, when every name of it is selected and it has none elsewhere.
    std::vector<CleanupPreviewItem> cleanupPreviewItems() const;

    /// Deletes the selected copies (to the Trash, or outright when `permanent`) after the deletion service
    /// has checked each against its group's copy that stays. Refused silently while scanning or deleting or
    /// with nothing selected; refused with a message when a group has no unselected copy or a selected path
    /// is in no group. Afterwards removed copies leave their groups, groups of fewer than two go, copies
    /// that failed stay selected and `error` names them. `deletionFinished` reports the end.
    void deleteSelected(bool permanent);

    /// The message naming the copies of a deletion that failed, in their order: "Failed to delete: a, b", or
    /// for many the first few and a count of the rest (see `failureListText`).
    static QString deletionFailureText(const std::vector<std::filesystem::path>& failed, bool inHistory);

    /// The content digest of a group key: the last piece between "-" (empty when none).
    static QString contentDigest(const std::string& key);
    /// The name of `group` that stays: its first name whose file has no name in `selection`; none when
    /// every copy has one.
    static std::optional<std::filesystem::path> keeperOf(const DuplicateGroup& group,
                                                         const Selection& selection);

Q_SIGNALS:
    void duplicateGroupsChanged();
    void isScanningChanged(bool scanning);
    void hasScannedChanged(bool scanned);
    void progressChanged();
    void totalWastedSpaceChanged();
    void errorChanged();
    void selectedForDeletionChanged();
    void minFileSizeChanged();
    void showDeleteConfirmationChanged(bool show);
    void isDeletingChanged(bool deleting);
    /// `coverageMessage` and `coverage`.
    void coverageMessageChanged();
    void sourceScanChanged();
    /// A deletion run ended (not emitted for a refused one).
    void deletionFinished();
    /// A deletion the user confirmed has ended; `operations` is its history record (one run).
    void cleanupFinished(const std::vector<brimvale::CleanupOperation>& operations);

private:
    struct DeletionOutcome;

    void keepOneByDate(bool newest);
    void applyDeletion(const DeletionOutcome& outcome);
    void setDuplicateGroups(std::vector<DuplicateGroup> groups);
    /// Replaces the selection with paths that are standardised already.
    void applySelection(Selection selection);
    void setHasScanned(bool scanned);
    void setProgress(Progress progress);
    void setTotalWastedSpace(std::int64_t bytes);
    void setMinFileSize(std::int64_t bytes);
    void setCoverage(std::optional<Coverage> coverage);

    std::vector<DuplicateGroup> m_duplicateGroups;
    bool m_isScanning = false;
    bool m_hasScanned = false;
    Progress m_progress{0, 0};
    std::int64_t m_totalWastedSpace = 0;
    std::optional<QString> m_error;
    Selection m_selectedForDeletion;
    std::int64_t m_minFileSize = defaultMinimumFileSize;
    bool m_showDeleteConfirmation = false;
    QUuid m_scanID = QUuid::createUuid();
    bool m_isDeleting = false;
    std::optional<QString> m_coverageMessage;
    std::optional<Coverage> m_coverage;
    std::optional<SourceScan> m_sourceScan;
    std::filesystem::path m_scannedRoot; ///< the root of the tree the latest search went through
    /// The facts of each copy of the groups, by its path's text.
    std::unordered_map<std::string, CopyFacts> m_copyFacts;
    std::vector<std::filesystem::path> m_allowedDeletionRoots;
    std::shared_ptr<FileDeleter> m_deleter; // shared with the worker of a running deletion
};

} // namespace brimvale
