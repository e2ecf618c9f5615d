#pragma once

#include "base/BrimvaleError.h"
#include "platform/FileIdentitySet.h"
#include "platform/FileStat.h"
#include "platform/FolderReadLog.h"
#include "scan/ScanError.h"
#include "scan/ScanProgress.h"
#include "scan/ScanResult.h"
#include "scan/ScanTemporaryFile.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace brimvale {

/// How one scan walks. The caller fills every field; the scanner applies no defaults of its own.
struct DiskScanOptions
{
    /// Leave out entries whose names begin with "."; also stored in the index's meta data.
    bool skipHiddenFiles = false;
    /// Absolute paths whose items, and everything below them, are left out. Used exactly as given: an entry
    /// is excluded when its path equals a prefix or begins with the prefix followed by "/".
    std::vector<std::string> excludedPathPrefixes;
    /// Leave out entries that are symbolic links (otherwise a link is a file measured by its own sizes).
    bool skipSymbolicLinks = false;
    /// The number of file nodes the whole scan may keep in the tree: the largest files of the scan (by
    /// allocated size; of equal sizes the one met first), as a restore of its index keeps them. Every other
    /// file of a folder is folded into the folder's one aggregate node. Absent: no budget; a negative
    /// budget keeps no file.
    std::optional<std::int64_t> maximumRetainedFiles;
    /// Told of every folder before the walk reads it, for an event stream that places its watches over the
    /// same tree meanwhile; the walk begins it (`FolderReadLog::beginWalk`) once the index file is made.
    /// Unset: nobody is told.
    std::shared_ptr<FolderReadLog> readLog;
};

/// The file nodes the Disk Space screen keeps in memory for a scan or a load of one.
inline constexpr std::int64_t screenRetainedFileBudget = 50'000;

/// The options of the Disk Space screen's scan of a chosen folder (and of its refreshes): hidden files left
/// out as `skipHiddenFiles` says, symbolic links kept as files of their own blocks (as `du` counts them),
/// `screenRetainedFileBudget` file nodes in memory.
/// One place, so that a measure outside the application scans as the screen does.
DiskScanOptions folderScanOptions(bool skipHiddenFiles);

/// The scanner's own failure.
class DiskScannerFailure : public BrimvaleError
{
public:
    enum class Kind
    {
        duplicateOrUnavailableRoot,
    };
    explicit DiskScannerFailure(Kind kind);
    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

/// Walks a folder (or the whole disk) depth first into a FileNode tree with allocated and logical sizes and,
/// in the same pass, writes a row for every file and folder into a new scan index that replaces the one at
/// `indexUrl` only when the scan succeeds.
///
/// Sizes are as `du -sB1` counts them: a folder's own blocks count in its size, and a file with several
/// names (hard links) counts once, at the first name the walk meets; every later name is kept as a node (or
/// in its folder's summary count) with its own size, marked as counted elsewhere, and adds nothing above it.
///
/// Each folder is opened relative to its parent's descriptor and listed once, each entry measured with one
/// `statx` relative to the folder; no path is ever handed to the kernel whole, so trees deeper than a path
/// can name are walked too, and the walk keeps its own stack instead of recursing. The walk and its helpers
/// hold at most a quarter of the process's soft limit of open files at any depth (ScanDescriptorBudget): a
/// folder far above the walk gives its descriptor back and is reached again through ".." of a folder below
/// it, checked by device and inode. A folder that cannot be opened for want of descriptors is tried again,
/// after the walk gave back what it holds, before it counts as unreadable. Every folder is entered
/// at most once (by device and inode); symbolic links are never followed; FIFOs, sockets and devices are
/// measured, never opened. At most `maximumRetainedFiles` file nodes are kept over the whole scan, the
/// largest files: while walking, the largest so far wait aside in a bounded heap, and get their nodes when
/// the walk ends. The kernel's own file systems (/proc, /sys and the like) are never entered, whatever the
/// root or the options.
///
/// Threading: a scanner is made for one scan at a time and called from one worker thread (never the main
/// thread); make a new one for every scan. The progress observer runs synchronously on that thread and must
/// return quickly. The walk itself is sequential, but a few helper threads list and measure folders ahead of
/// it (FolderPrefetcher), and while a scan writes an index one more helper writes the rows, in walk order,
/// into the scan's single transaction; all of them end before `scan` returns. Cancellation through the stop
/// token is checked on entering every folder and before every entry; a cancelled scan throws
/// CancellationError, removes its temporary index file and leaves the live index as it was. A scan that
/// writes an index first removes the temporary files of dead scans beside it (ScanTemporaryFile).
class DiskScanner
{
public:
    using ProgressObserver = std::function<void(const ScanProgress&)>;

    /// An idle scanner; nothing is touched. Without `indexUrl` the scan writes no index.
    explicit DiskScanner(std::optional<std::filesystem::path> indexUrl);
    ~DiskScanner();
    DiskScanner(const DiskScanner&) = delete;
    DiskScanner& operator=(const DiskScanner&) = delete;

    /// Scans the folder `root` (a symbolic link naming the root itself is followed). Reports to `progress`
    /// when the number of folders entered reaches a multiple of 10 (the current path is that folder's) or
    /// files plus folders reach a multiple of 500 (the file's), at most once per progress interval, and once
    /// at the end with `isComplete` (the path of the last report). Unreadable items become ScanErrors in the
    /// result and never stop the walk.
    ///
    /// An index that cannot be saved never fails the scan: when the temporary index cannot be made or opened
    /// (a data folder that is read-only, not writable, not a folder, or a folder standing where the index
    /// belongs), a row, the meta data or the commit cannot be written (the volume's free-space floor, a full
    /// disk), or the finished file cannot be moved into place, the scan goes on (without writing rows once
    /// one failed) and its result carries `indexFailure`; the temporary file is removed and the index in
    /// place stays as it was.
    ///
    /// Throws CancellationError when `stop` is triggered, and SystemError when the root does not exist or is
    /// not a folder; the temporary "scan-" file is removed then too, and the index in place stays as it was.
    ScanResult scan(const std::filesystem::path& root, const DiskScanOptions& options, std::stop_token stop,
                    const ProgressObserver& progress);
    /// The same without reports.
    ScanResult scan(const std::filesystem::path& root, const DiskScanOptions& options, std::stop_token stop);

    /// Once an index is in place at `indexFile`, brings the folder that holds it, when the tree of `result`
    /// shows that folder, in line with what it holds now: measured again (with `options`, without the
    /// temporary files of scans beside the index), its node's contents and size replaced, the sizes above it
    /// and the result's totals changed by the difference. The walk that made the tree met the index being
    /// written; this is what `du` finds after. Nothing when the folder is not in the tree or cannot be read.
    /// Same thread rules as `scan`.
    static void measureIndexFolderAgain(ScanResult& result, const std::filesystem::path& indexFile,
                                        const DiskScanOptions& options);

    /// Once an index is in place at `indexFile`, writes into it the folder that holds it as that folder is
    /// now, when the index holds that folder: its rows measured again (with `options`, without the
    /// temporary files of scans beside the index) replace the ones the walk wrote, and the sizes above it
    /// follow. Writing them changes the index, and so the folder, once more: it is measured again until
    /// the index holds what the folder holds, as `du` finds it after. The index keeps its date and error
    /// count. Nothing for an index not yet in its place (a temporary "scan-" or "refresh-" file: whoever
    /// moves it into place writes it then), when the index does not hold the folder, or when it cannot be
    /// read or written (the index stays as it was). Same thread rules as `scan`.
    static void writeIndexFolderAgain(const std::filesystem::path& indexFile, const DiskScanOptions& options);

    /// What `scanItems` made of one item.
    struct ItemScan
    {
        std::filesystem::path path; ///< standardised
        /// Why nothing of it was written (it could not be measured or opened); none when it was scanned.
        std::shared_ptr<const BrimvaleError> failure;
        /// Items below a folder that could not be read, in the order met.
        std::vector<ScanError> errors;
    };

    /// Scans each of `items` in turn (absolute paths, none inside another) into one index that takes the
    /// place of the file at `indexUrl`, for a refresh whose merge copies every item's rows into the live
    /// index: a folder with everything below it, as `scan` walks it, anything else (a file, a link) as one
    /// file row. Each item's rows come together, its own row last, with no parent and its whole path as its
    /// name; the meta root is the innermost folder that holds them all. No tree is kept. The file is not
    /// synced (`ScanIndexDatabase::Writing::companionFile`): the merge is the durable step. Progress is
    /// reported as by `scan`, counting on over the items, without a final complete report.
    ///
    /// An item that cannot be measured or opened gets its `failure` and no row; a symbolic link is left out
    /// when the options skip links. Throws CancellationError when `stop` is triggered, and, when the file
    /// cannot be written, a BrimvaleError that says why as a scan's `indexFailure` does; the file is removed
    /// then. The scanner must have been made with an index.
    std::vector<ItemScan> scanItems(const std::vector<std::filesystem::path>& items,
                                    const DiskScanOptions& options, std::stop_token stop,
                                    const ProgressObserver& progress);

    /// File nodes the last scan kept in its tree (files beyond the budget are not counted).
    std::int64_t retainedFileNodes() const { return m_retainedFileNodes; }

    /// The least time between two reports of a scan (`defaultProgressInterval` unless set): a screen shows
    /// no more, and a report costs its path. Zero reports at every moment the cadence allows.
    void setProgressInterval(std::chrono::steady_clock::duration interval) { m_progressInterval = interval; }
    static constexpr std::chrono::milliseconds defaultProgressInterval{50};

private:
    class Walk;

    /// Why the index was not saved, as a user reads it: the volume named when it is full, the index (not
    /// the temporary file) named in the library's failures.
    QString indexFailureReason(const BrimvaleError& failure) const;

    std::optional<std::filesystem::path> m_indexUrl;
    std::chrono::steady_clock::duration m_progressInterval = defaultProgressInterval;
    std::vector<ScanError> m_errors;
    std::int64_t m_retainedFileNodes = 0;
    FileIdentitySet m_visitedDirectoryIdentities; // dev:ino of every folder entered
    FileIdentitySet m_countedLinks; // dev:ino of every file with several names whose blocks were counted
    // The last scan's temporary file, locked from its making until this scanner goes, through its move into
    // place: a refresh still merges the finished file, and no sweep may take it meanwhile.
    std::optional<ScanTemporaryFile> m_temporaryFile;
    // The folder that holds the index (standardised), whose temporary files the walk does not list; empty
    // when there is none.
    std::string m_ownIndexFolder;
};

} // namespace brimvale
