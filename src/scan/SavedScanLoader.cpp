/*
 * Every operation takes the member mutex and opens its own ScanIndexDatabase on `indexFile` for
 * that call alone, so operations on a loader run one at a time and share no connection. `load` is
 * `loadTree` followed by the volume figures, which are read after `loadTree` has released the lock
 * and its connection.
 */
#include "scan/SavedScanLoader.h"

#include "scan/ScanIndexDatabase.h"

namespace brimvale {

ScanResult SavedScanLoader::load(const std::filesystem::path& indexFile,
                                 const std::optional<std::filesystem::path>& focus, std::int64_t limit,
                                 std::stop_token stopToken)
{
    // `loadTree` locks, reads and lets go of the index before returning, so the figures below run
    // unlocked.
    auto result = loadTree(indexFile, focus, limit, stopToken);
    // Outside the lock: a volume that does not answer holds this load alone, never the index's other users.
    ScanIndexDatabase::readVolumeFigures(result);
    return result;
}

ScanResult SavedScanLoader::loadTree(const std::filesystem::path& indexFile,
                                     const std::optional<std::filesystem::path>& focus, std::int64_t limit,
                                     std::stop_token stopToken)
{
    std::lock_guard lock(m_mutex);
    ScanIndexDatabase database(indexFile, false);
    // The connection is a local, so it ends on return or on a throw, including CancellationError
    // from a stopped load.
    return database.loadSavedScan(focus, limit, stopToken);
}

void SavedScanLoader::merge(const std::filesystem::path& indexFile,
                            const std::vector<std::filesystem::path>& refreshFiles,
                            const std::vector<std::filesystem::path>& leftOut)
{
    std::lock_guard lock(m_mutex);
    ScanIndexDatabase database(indexFile, false);
    database.mergeIncoming(refreshFiles, leftOut);
}

void SavedScanLoader::removeFolder(const std::filesystem::path& indexFile,
                                   const std::filesystem::path& folder)
{
    std::lock_guard lock(m_mutex);
    ScanIndexDatabase database(indexFile, false);
    database.removeSubtree(folder);
}

ScanIndexDatabase::Removal SavedScanLoader::removeFolders(const std::filesystem::path& indexFile,
                                                          const std::vector<std::filesystem::path>& folders)
{
    std::lock_guard lock(m_mutex);
    ScanIndexDatabase database(indexFile, false);
    return database.removeSubtrees(folders);
}

void SavedScanLoader::removeIndex(const std::filesystem::path& indexFile)
{
    // Locked though no connection opens, so the file is never deleted while another operation is
    // using it.
    std::lock_guard lock(m_mutex);
    ScanIndexDatabase::removeIndexFile(indexFile);
}

} // namespace brimvale
