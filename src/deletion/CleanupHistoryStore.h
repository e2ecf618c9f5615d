#pragma once

#include "deletion/CleanupOperation.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace brimvale {

/// The one owner of the cleanup history file: a JSON array of `CleanupOperation`s, newest first, at most
/// `limit` of them, in "$XDG_DATA_HOME/Brimvale/cleanup-history.json" unless another file is given.
///
/// Threads: every method may be called from any thread except the main one (they read and write the file);
/// they take the store's mutex, so calls never overlap and two runs that finish together both land in the
/// file, one after the other. Nothing is kept in memory between calls: every append re-reads the file.
///
/// The file and its folder are created 0600 and 0700 and never widened; every save replaces the file
/// atomically and then announces "BrimvaleCleanupHistoryChanged" through `CleanupHistoryNotifier`. A file
/// that cannot be read or decoded is reported (BrimvaleError) and never overwritten by an append, so a
/// damaged history is never replaced by a shorter one; only `clearOperations` or `save` replace it.
/// See `CleanupOperation` for the stored form, including how a path that is not valid UTF-8 is kept.
class CleanupHistoryStore
{
public:
    static constexpr int limit = 100;

    /// With a file, the store uses it; without one, the default location, looked up anew on every call
    /// (so a change of XDG_DATA_HOME, as in tests, is followed).
    explicit CleanupHistoryStore(std::optional<std::filesystem::path> file = std::nullopt);

    /// The process-wide store at the default location, used by every deleter and every reader.
    static CleanupHistoryStore& shared();

    /// The history file.
    std::filesystem::path url() const;

    /// The stored operations, newest first; empty when there is no file. Throws SystemError when the file
    /// cannot be read and BrimvaleError when it is not a valid history.
    std::vector<CleanupOperation> loadOperations() const;
    /// Puts `operation` first and keeps the newest `limit`. Fails, touching nothing, when the existing file
    /// cannot be loaded.
    void appendOperation(const CleanupOperation& operation);
    /// Saves the empty list.
    void clearOperations();
    /// Writes `operations` unchanged (no trimming): folder created, JSON written beside the file and moved
    /// into place, mode 0600, then the announcement. A failure (SystemError) stops the steps, and no
    /// announcement is made.
    void save(const std::vector<CleanupOperation>& operations);

private:
    std::vector<CleanupOperation> loadLocked() const;
    void saveLocked(const std::vector<CleanupOperation>& operations);

    std::optional<std::filesystem::path> m_file;
    mutable std::mutex m_mutex;
};

} // namespace brimvale
