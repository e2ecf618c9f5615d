#pragma once

#include "scan/ScanIndexDatabase.h"
#include "scan/ScanResult.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace brimvale {

/// Reads the saved scan index back and changes it for the disk analysis model: restoring the last scan,
/// merging a refreshed folder, loading one folder in full, cutting out a folder that is gone and forgetting
/// the index. Each operation opens its own connection to the index and closes it before it returns, also on
/// failure; no connection is kept between operations. Every error is passed on to the caller.
///
/// Threading: an actor. Operations run one at a time (a member mutex), on the caller's worker thread, never
/// on the main thread. A load checks `stopToken` for every row and then throws CancellationError; a merge
/// and a removal are not interruptible.
class SavedScanLoader
{
public:
    /// The number of files every caller loads: the largest ones; the others of each folder become one node.
    static constexpr std::int64_t fileLimit = 50'000;

    /// The tree rooted at `focus` (the index root when absent) with at most `limit` files, and the figures
    /// of its volume, read once the index is let go of: a volume that does not answer holds this call, not
    /// the loader's other operations.
    ScanResult load(const std::filesystem::path& indexFile, const std::optional<std::filesystem::path>& focus,
                    std::int64_t limit, std::stop_token stopToken = {});
    /// As `load`, without the volume's figures: it reads the index alone, so a scanned volume that does not
    /// answer never holds it.
    ScanResult loadTree(const std::filesystem::path& indexFile,
                        const std::optional<std::filesystem::path>& focus, std::int64_t limit,
                        std::stop_token stopToken = {});

    /// Replaces each item that `refreshFiles` cover with its rows, in one transaction, without loading
    /// anything; the items of `leftOut` keep what the index holds of them (see
    /// ScanIndexDatabase::mergeIncoming). Deleting the refresh files is the caller's task.
    void merge(const std::filesystem::path& indexFile, const std::vector<std::filesystem::path>& refreshFiles,
               const std::vector<std::filesystem::path>& leftOut = {});

    /// Deletes `folder` (strictly inside the index root) and everything below it from the index.
    void removeFolder(const std::filesystem::path& indexFile, const std::filesystem::path& folder);

    /// Deletes each of `folders` and everything below it from the index, on one connection in one
    /// transaction: a reader never sees the batch half applied. Paths that are the root or lie outside it
    /// are passed over. Returns what went: the files removed at the paths given, with what they counted, and
    /// the names that count their file now (see ScanIndexDatabase::removeSubtrees).
    ScanIndexDatabase::Removal removeFolders(const std::filesystem::path& indexFile,
                                             const std::vector<std::filesystem::path>& folders);

    /// Deletes the index file when it exists; opens no connection.
    void removeIndex(const std::filesystem::path& indexFile);

private:
    std::mutex m_mutex;
};

} // namespace brimvale
