#pragma once

#include "platform/FileStat.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brimvale {

struct DiskScanOptions;
struct FolderPrefetch;

/// One entry of a listed folder, measured right after the listing.
struct FolderEntry
{
    std::size_t nameOffset = 0; // where the name starts in its listing's `names`
    std::uint32_t nameLength = 0;
    int statError = 0; // errno of a failed statx; 0 when measured
    FileStat stat;
    /// For a folder entry offered to a FolderPrefetcher: its listing, once a helper has read it. Owned;
    /// dropping it drops whatever was read ahead below the folder.
    std::shared_ptr<FolderPrefetch> prefetch;
};

/// A folder as the disk scanner's walk sees it: its open descriptor and its entries in the kernel's order,
/// excluded entries already left out. A large folder is held one part at a time (`entries` are then the
/// part's), so the memory of a walk does not grow with the size of a folder.
struct FolderListing
{
    /// Shared with the helpers that open subfolders inside it; the walk gives its share back to bound the
    /// descriptors it holds, and a helper never reopens a folder whose descriptor is gone. While the listing
    /// is not complete, the descriptor's position is where the next part begins. A folder read ahead whole
    /// and without subfolders has none: nothing more is read or opened through it.
    std::shared_ptr<DirectoryHandle> handle;
    /// The entries' names one after the other, each followed by a NUL.
    std::string names;
    std::vector<FolderEntry> entries;
    /// The place of `entries[0]` among the folder's entries (not counting excluded ones).
    std::uint32_t firstIndex = 0;
    bool complete = true; // every name of the folder has been read
    int error = 0;        // errno of a failed open or listing; the folder then has no further entries
    /// The folder's place in the walk: one big-endian 4-byte index per level below the root, so that byte
    /// order is walk order (a folder before everything inside it, siblings in listing order).
    std::string order;
    bool subfoldersOffered = false; // the entries' `prefetch` slots are set up
    /// The read-ahead record the listing came from, if any, freed with the listing (for the walk, on a
    /// helper's thread).
    std::shared_ptr<FolderPrefetch> readAhead;

    std::string_view name(const FolderEntry& entry) const
    {
        return {names.data() + entry.nameOffset, entry.nameLength};
    }
};

/// How many descriptors a scan may hold at once, and how the walk, the read-ahead and the folders waiting to
/// be closed share them: a quarter of the process's soft limit on open files at most, so that the rest of the
/// application (and a second scan beside this one) still has room, and never more than a large limit needs.
/// A fixed few are kept aside for the root, the way back up a deep branch, a reopening and the index file.
struct ScanDescriptorBudget
{
    /// Folders of the walk's branch that keep their descriptor (the innermost ones); at least 2.
    std::size_t walkOpen = 64;
    /// Folders read ahead that may keep their descriptor while they wait for the walk; may be 0 (the walk
    /// then reads every folder itself).
    std::size_t readAhead = 320;
    /// Folders the walk left that wait for a helper to close them, a batch at a time; at most five batches
    /// wait. At least 1.
    std::size_t disposalBatch = 32;

    /// The shares for a soft limit of `openFiles` descriptors.
    static ScanDescriptorBudget forLimit(std::uint64_t openFiles);
    /// The shares for this process's soft limit as it stands (RLIMIT_NOFILE).
    static ScanDescriptorBudget forProcess();
    /// All the descriptors the shares add up to, those kept aside included.
    std::size_t total() const;
};

/// The order key of the entry at `index` of the folder whose order key is `order`.
std::string subfolderOrder(const std::string& order, std::uint32_t index);

/// `folder` + "/" + `name` ("/" + `name` in the root folder).
std::string childPath(std::string_view folder, std::string_view name);

/// Lists the open folder `handle` at `path` and measures every entry that is not excluded by `options`, up
/// to a part of some thousands of entries (the rest is read with `readNextPart`); a part of thousands of
/// entries is measured in slices by a few short-lived threads. Stops early, with a partial listing, when
/// `abandon` is set. `path` is read only where `options` exclude paths. Tells `options.readLog` first.
FolderListing readFolder(DirectoryHandle handle, const std::string& path, const DiskScanOptions& options,
                         const std::atomic<bool>* abandon = nullptr);

/// Replaces the entries of the incomplete `listing` of the folder at `path` with its next part; with
/// `wholeRest`, adds every remaining entry to the present ones instead, leaving the listing complete. A
/// failure sets `error` and completes the listing, keeping what was read before.
void readNextPart(FolderListing& listing, const std::string& path, const DiskScanOptions& options,
                  bool wholeRest = false);

/// Reads folders ahead of a sequential walk on helper threads, so the kernel's listing and measuring,
/// most of a scan's time, runs on several cores while the walk itself stays sequential: it still takes every
/// folder in its own order, decides what to enter, counts and reports.
///
/// The walk offers the subfolders of each folder it reads; the helpers read offered folders in walk order
/// (earliest first), and each folder they read offers its own subfolders in turn. At most fixed numbers of
/// read-ahead folders and of their entries, and the budget's share of descriptors, wait unclaimed, so memory
/// and descriptors stay bounded (a folder without subfolders closes its descriptor once read). A folder a
/// helper cannot open for want of descriptors is left to the walk. A folder that the
/// walk reaches before a helper started on it is read by the walk itself, and so is one whose name no longer
/// leads to the folder read; a folder whose parent descriptor the walk has given back is left to the walk
/// too. The same folder reached by a second path is read at most once more, without reading ahead below it.
///
/// Threading: `offerSubfolders`, `take` and `dispose` are called by the one walking thread. Destruction
/// stops the helpers (abandoning what they read) and waits for them.
class FolderPrefetcher
{
public:
    /// Starts `helperCount` helper threads (at least one); the read-ahead and the folders left to close keep
    /// within the shares of `descriptors`.
    FolderPrefetcher(const DiskScanOptions& options, unsigned helperCount,
                     const ScanDescriptorBudget& descriptors = ScanDescriptorBudget::forProcess());
    ~FolderPrefetcher();
    FolderPrefetcher(const FolderPrefetcher&) = delete;
    FolderPrefetcher& operator=(const FolderPrefetcher&) = delete;

    /// Sets up the `prefetch` slot of every folder entry of `listing` (a folder at `path` the walk read
    /// itself, whose identity is `identity`, or a later part of any folder) and hands those folders to the
    /// helpers. `path` is read only where the options exclude paths: a folder read ahead keeps its name,
    /// and its path only for that test.
    void offerSubfolders(FolderListing& listing, const std::string& path, const FileIdentity& identity);

    /// The listing of the folder entry `entry`, read ahead, or nothing when the walk must read it itself
    /// (not read ahead, or its name no longer leads to the folder read). Waits while a helper is reading
    /// it. Empties the entry's slot either way.
    std::optional<FolderListing> take(FolderEntry& entry);

    /// Takes a listing the walk is done with; a helper closes its descriptor and frees its memory, work
    /// that would otherwise hold up the walk at every folder it leaves.
    void dispose(FolderListing&& listing);

    /// Closes, on the calling walk's thread, every folder left by the walk that still waits for a helper:
    /// their descriptors are free when this returns. For a walk that ran out of descriptors.
    void closeDisposed();

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::vector<std::thread> m_helpers;
    std::vector<FolderListing> m_leaving; // disposed of, not yet handed to the helpers
};

} // namespace brimvale
