#pragma once

#include "deletion/CleanupOperation.h"
#include "deletion/StoreFile.h"

#include <QString>
#include <filesystem>
#include <map>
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
/// Between processes, every read-and-write holds an exclusive lock (flock) on "cleanup-history.json.lock"
/// beside the file, so another program that takes the same lock (a second version, a script) never loses
/// an append, nor makes this store lose one.
///
/// The file and its folder are created 0600 and 0700 and never widened; every save replaces the file
/// atomically and then announces "BrimvaleCleanupHistoryChanged" through `CleanupHistoryNotifier`.
///
/// The file is read without following a link and without waiting, a plain file only, within
/// `storeFileLimit`: anything else in its place (a FIFO, a device, a link, a file far too large) is set aside
/// as a damaged file is.
///
/// A damaged file (it reads, but is not a valid history: cut short, emptied, garbage) is never written
/// over and never lost: the first load that finds it renames it, byte for byte, to "cleanup-history.json
/// .unreadable" beside it (or the first free of ".unreadable.2", ".3"... when earlier ones are kept), and a
/// new, empty history starts, so later clean-ups are recorded again; `setAsideNotice` then tells the user
/// where the old file is. A file that cannot be read at all (no permission, an input error), or a damaged
/// one that cannot be moved aside, is left exactly as it is and reported (SystemError, BrimvaleError), and
/// an append fails without touching it.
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

    /// The stored operations, newest first; empty when there is no file, and when a damaged file was just
    /// set aside. Throws SystemError when the file cannot be read and BrimvaleError when it is not a valid
    /// history and could not be set aside.
    std::vector<CleanupOperation> loadOperations();
    /// Puts `operation` first and keeps the newest `limit` (a damaged file is set aside first, see above).
    /// Fails, touching nothing, when the existing file cannot be loaded. With `once`, an operation whose id
    /// the history holds already is not put in again (false is returned): what records a run that may have
    /// been recorded already (the start-up finisher) never records it twice.
    bool appendOperation(const CleanupOperation& operation, bool once = false);
    /// For the user, once a damaged history has been set aside by this store: why it could not be read and
    /// where it is kept now; nothing before that.
    std::optional<QString> setAsideNotice() const;
    /// The damaged histories that appends of this store set aside, by the operation whose append did it:
    /// where each is kept now. The result banner of that clean-up says so.
    std::map<QUuid, std::filesystem::path> setAsideByOperation() const;
    /// The lock file every read-and-write of the history holds (see above).
    std::filesystem::path lockFile() const;
    /// Where the `number`th damaged file is kept: the file's name + ".unreadable", then + ".unreadable.2",
    /// ".3"...
    std::filesystem::path unreadableCopyFile(int number = 1) const;
    /// Saves the empty list.
    void clearOperations();
    /// Removes the temporary files that saves cut short left beside the file (`StoreFile`), holding the
    /// lock every save holds. Once at start.
    void removeInterruptedWrites();
    /// Writes `operations` unchanged (no trimming): folder created, JSON written beside the file and moved
    /// into place, mode 0600, then the announcement. A failure (SystemError) stops the steps, and no
    /// announcement is made.
    void save(const std::vector<CleanupOperation>& operations);

private:
    /// `keptAs`, when given, receives where a damaged file was set aside by this load.
    std::vector<CleanupOperation> loadLocked(std::optional<std::filesystem::path>* keptAs = nullptr);
    void saveLocked(const std::vector<CleanupOperation>& operations);
    StoreFile m_file;
    mutable std::mutex m_mutex;
    std::optional<QString> m_setAsideNotice;
    std::map<QUuid, std::filesystem::path> m_setAsideByOperation;
};

} // namespace brimvale
