#pragma once

#include "platform/FileStat.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace brimvale {

struct DiskScanOptions;
struct FolderPrefetch;

/// One entry of a listed folder, measured right after the listing.
struct FolderEntry
{
    std::string path;
    FileStat stat;
    int statError = 0; // errno of a failed statx; 0 when measured
    /// For a folder entry offered to a FolderPrefetcher: its listing, once a helper has read it. Owned;
    /// dropping it drops whatever was read ahead below the folder.
    std::shared_ptr<FolderPrefetch> prefetch;
};

/// A folder as the disk scanner's walk sees it: its open descriptor and its entries in the kernel's order,
/// excluded entries already left out.
struct FolderListing
{
    /// Shared with the helpers that open subfolders inside it; the walk gives its share back to bound the
    /// descriptors it holds, and a helper never reopens a folder whose descriptor is gone.
    std::shared_ptr<DirectoryHandle> handle;
    std::vector<FolderEntry> entries;
    int error = 0; // errno of a failed open or listing; the folder then has no entries
    /// The folder's place in the walk: one big-endian 4-byte index per level below the root, so that byte
    /// order is walk order (a folder before everything inside it, siblings in listing order).
    std::string order;
    bool subfoldersOffered = false; // the entries' `prefetch` slots are set up
};

/// The order key of the entry at `index` of the folder whose order key is `order`.
std::string subfolderOrder(const std::string& order, std::uint32_t index);

/// Lists the open folder `handle` at `path` and measures every entry that is not excluded by `options`; a
/// folder of thousands of entries is measured in slices by a few short-lived threads. Stops early, with a
/// partial listing, when `abandon` is set.
FolderListing readFolder(DirectoryHandle handle, const std::string& path, const DiskScanOptions& options,
                         const std::atomic<bool>* abandon = nullptr);

/// Reads folders ahead of a sequential walk on a few helper threads, so the kernel's listing and measuring,
/// most of a scan's time, runs on several cores while the walk itself stays sequential: it still takes every
/// folder in its own order, decides what to enter, counts and reports.
///
/// The walk offers the subfolders of each folder it reads; the helpers read offered folders in walk order
/// (earliest first), and each folder they read offers its own subfolders in turn. At most a fixed number of
/// read-ahead folders wait unclaimed, so memory and open descriptors stay bounded. A folder that the walk
/// reaches before a helper started on it is read by the walk itself; a folder whose parent descriptor the
/// walk has given back is left to the walk too. The same folder reached by a second path is read at most once
/// more, without reading ahead below it.
///
/// Threading: `offerSubfolders` and `take` are called by the one walking thread. Destruction stops the
/// helpers (abandoning what they read) and waits for them.
class FolderPrefetcher
{
public:
    /// Starts `helperCount` helper threads (at least one).
    FolderPrefetcher(const DiskScanOptions& options, unsigned helperCount);
    ~FolderPrefetcher();
    FolderPrefetcher(const FolderPrefetcher&) = delete;
    FolderPrefetcher& operator=(const FolderPrefetcher&) = delete;

    /// Sets up the `prefetch` slot of every folder entry of `listing` (a folder the walk read itself, whose
    /// identity is `identity`) and hands those folders to the helpers.
    void offerSubfolders(FolderListing& listing, const FileIdentity& identity);

    /// The listing of the folder entry `entry`, read ahead, or nothing when the walk must read it itself.
    /// Waits while a helper is reading it. Empties the entry's slot either way.
    std::optional<FolderListing> take(FolderEntry& entry);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::vector<std::thread> m_helpers;
};

} // namespace brimvale
