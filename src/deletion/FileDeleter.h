#pragma once

#include "base/BrimvaleError.h"
#include "deletion/CleanupHistoryStore.h"
#include "deletion/CleanupOperation.h"
#include "deletion/RemovalJournal.h"
#include "platform/Volumes.h"
#include "services/RunningApplication.h"

#include <QString>
#include <QUuid>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace brimvale {

namespace deleterparts {
class FolderLooks;
class HistoryLook;
} // namespace deleterparts

/// The only code that removes user files.
///
/// A run takes the items the user chose, the folders strictly inside which deletion is allowed and a label
/// for the history. Each item is re-checked (protected paths, allowed folders, symbolic links, mount
/// points, optionally running applications and duplicate content) and then moved to the Trash of its own
/// file system, or removed outright when the user chose permanent deletion. An item that lies in a trash
/// already (inside its "files" folder, `Trash::holdsTrashedItem`) is removed outright in either
/// case, together with its ".trashinfo" record when it is an entry of that trash: moved again it would only
/// take another name in the same trash and free nothing. Its record says so (`purgedFromTrash`). A failed
/// item never stops the run: it is recorded with its message and the next one is processed. Every run with at
/// least one item is recorded as one `CleanupOperation` in the history, with the free space of each volume
/// before and after. Before the first item, every item the rules let through is measured with the others
/// (`CleanupOperation::measureSet`), and each records what it frees within the run: a file with several names
/// counts only when all of them lie among the run's items, so the figures are what the disk will show freed
/// once the items are gone for good.
///
/// Each item's folder is resolved once and opened without following any link (links are resolved only in
/// the allowed root an item lies in, never below it); every rule runs on the path and identity of that open
/// folder, and every act is relative to its descriptor, so a folder swapped for a link after the checks
/// cannot redirect anything. The act comes first and its check after, because the name can be pointed at
/// another file at any moment: the name is moved away (into the Trash, or to a private name in the same
/// folder before a permanent removal), what it took is compared with the item that was judged (dev:ino), and
/// only then does the act count (the private name is removed); anything else is moved back and the item
/// fails, so nothing the user did not choose ever stays in the Trash or is removed. A relative item is
/// refused, as is a volume's own trash folder. Removal never crosses a file system: an item that is, or
/// holds, a mount point is refused before anything is done to it. A verified duplicate and its keeper are
/// opened once without following a link or waiting on a FIFO, hashed from those descriptors, and must be
/// unchanged (identity, size, modification and change times) just before the copy goes, and still the
/// same (identity, size, modification time: the move sets the change time) once it is moved.
///
/// A permanent removal checks before it removes: once the item lies under its private name, every entry
/// below it is looked at (`findRemovalObstacle`), and an item the user cannot remove whole (a folder that
/// may not be written, an immutable file, another file system) is put back untouched and fails with the
/// path that stops it: "Permission denied: <path> cannot be removed; nothing of <item> was deleted." A
/// removal that still fails part-way (a race, a file system error) puts what remains back under the item's
/// name and fails as partly done: "<reason>; partly deleted: N files, X removed; <path> remains.", with the
/// files and bytes it removed in its record. Any failure inside the check or the removal, running out of
/// memory included, ends the same way: what remains goes back under the item's name. A run records the
/// private name and measure of every item it removes for good in the `RemovalJournal` before the first
/// item moves, so
/// that a run cut short is finished at the next start (`finishInterruptedRemovals`); an entry goes only once
/// its item is removed or back under its name. A journal that cannot be written does not stop the run (the
/// disk may be full): the record says it went unprotected, and why (`CleanupOperation::unprotected`).
///
/// Rules first: every refusal that needs no walk (a path not in normal form, outside the allowed folders,
/// protected, a link, a mount point, a running application's) is decided for every item before anything is
/// measured, and a refused item is never walked.
///
/// Threads: `deleteItems` blocks and does file-system work, so call it from a worker thread. A deleter runs
/// one run at a time (a second call waits for the first). `progress` is called on the calling thread after
/// every item, `itemProgress` on it now and then inside an item removed for good. When `stop` is requested,
/// every item not yet acted on fails with the cancellation's message; the volumes are still measured and the
/// run is still recorded. `isDeletionAllowed` is free of state and may be called from any thread.
class FileDeleter
{
public:
    /// The content check for a duplicate copy: the copy that stays and the expected SHA-256 of both, as 64
    /// lower-case hexadecimal characters.
    struct DuplicateVerification
    {
        std::filesystem::path keeper;
        std::string sha256;
    };

    /// The service's own refusals, with the texts the user sees.
    class DeletionError : public BrimvaleError
    {
    public:
        enum class Reason
        {
            runningApplication, ///< "Close <name> before cleaning its files."
            unsafePath,         ///< protected, outside the allowed folders, a link, or (with words of its
                                ///< own) a mount point
            changedDuplicate,   ///< the copy or its keeper changed, is unavailable, is the same file, or
                                ///< the keeper lies in a trash
        };

        static DeletionError runningApplication(const QString& applicationName);
        static DeletionError unsafePath();
        static DeletionError changedDuplicate();
        /// The item `name` is a mount point, or holds the mount point `mountPoint` (an unsafe path):
        /// "<name> is a mount point; nothing of it was deleted." / "<name> holds the mount point <path>:
        /// unmount it first; nothing of <name> was deleted."
        static DeletionError mountPoint(const std::string& name,
                                        const std::optional<std::filesystem::path>& mountPoint = {});

        Reason reason() const { return m_reason; }

    private:
        DeletionError(Reason reason, QString message);
        Reason m_reason;
    };

    /// One item that was not removed, and why.
    struct FailedDeletion
    {
        enum class Kind
        {
            runningApplication,
            unsafePath,
            changedDuplicate,
            cancelled,
            failed, ///< the system refused (its message) or the item could not be read or hashed
        };

        std::filesystem::path url;
        Kind kind = Kind::failed;
        QString error; ///< the user-facing message, as recorded in the history
        /// A removal for good that failed part-way: the files it removed (0 when nothing went), what they
        /// freed when it could be measured, and where what remains lies now.
        std::int64_t removedFiles = 0;
        std::optional<std::int64_t> removedBytes = {};
        std::optional<std::filesystem::path> remains = {};

        bool partlyDone() const { return removedFiles > 0; }
    };

    /// The outcome of one run.
    struct DeletionResult
    {
        std::vector<std::filesystem::path> successfulDeletions; ///< standardised, in processing order
        std::vector<FailedDeletion> failedDeletions;            ///< in processing order
        /// What the removed items free, as measured before the run (`CleanupOperation::Item::freedBytes`;
        /// unmeasured: 0), and what the part removed of a partly done item freed.
        std::int64_t processedBytes = 0;
        CleanupOperation operation; ///< the record of the run, also when it was not saved
        /// Absent when the record was saved or there was nothing to save; otherwise "Cleanup finished, but
        /// its history could not be saved: " and the store's message. The record is then owed
        /// (`RemovalJournal::owe`), and a later start records it once.
        std::optional<QString> historyError;
    };

    /// Content checks keyed by the item's path (compared after standardisation).
    using DuplicateVerifications = std::map<std::filesystem::path, DuplicateVerification>;
    /// Where the list of running applications comes from. With protection on, a run asks it when its first
    /// item is checked, and again only before an item checked more than a second after the last answer.
    using RunningApplicationsSource = std::function<std::vector<RunningApplication>()>;
    /// Called with an item's open folder and name after its last check, just before the act.
    using BeforeAct = std::function<void(int folderFd, const std::string& name)>;
    /// (items done, items in total), after every item.
    using Progress = std::function<void(int, int)>;
    /// (files removed so far, files measured in the item), now and then while one item is removed for good
    /// (every `removalProgressStep` files): the progress inside a large folder.
    using ItemProgress = std::function<void(std::int64_t, std::int64_t)>;

    /// `history` and `journal` (not owned; may be null: nothing is recorded) must outlive the deleter.
    explicit FileDeleter(
        CleanupHistoryStore* history = &CleanupHistoryStore::shared(),
        RunningApplicationsSource runningApplications = &RunningApplication::runningApplications,
        RemovalJournal* journal = &RemovalJournal::shared());

    /// Runs one deletion. `urls` may be in any order and overlap: the selection is reduced to its outermost
    /// members (a folder and a file inside it are one item). A path not in normal form is refused as given
    /// (unsafe path), first, and takes no part in that reduction. Never fails as a whole.
    DeletionResult deleteItems(const std::vector<std::filesystem::path>& urls, bool permanent,
                               const std::vector<std::filesystem::path>& allowedRoots,
                               const DuplicateVerifications& duplicateVerifications, const QString& source,
                               bool protectRunningApplications, const Progress& progress = {},
                               std::stop_token stop = {}, const ItemProgress& itemProgress = {});

    /// The path-safety test, with symbolic links resolved on both sides. False for:
    ///  - a relative path, one not in normal form (an empty, "." or ".." component, a trailing "/"), or one
    ///    whose links cannot be resolved;
    ///  - exactly the home folder, or exactly one of its folders Library, Library/Application Support,
    ///    Library/Containers, .config, .local, .local/share, .local/state, .cache, .var, .var/app, snap,
    ///    .local/share/Trash and its files and info, or exactly the files or info of the home Trash
    ///    wherever XDG_DATA_HOME puts it (what is inside them is not refused by this rule);
    ///  - that Trash itself or anything that holds it;
    ///  - anything at or below ~/.ssh, ~/.gnupg, ~/.local/share/keyrings, ~/.password-store or ~/.pki, and
    ///    anything that holds the real location of one of them (~/dotfiles when ~/.ssh links there);
    ///  - the same rules for those folders as they are on disk (compared by dev:ino), so that one kept
    ///    elsewhere and linked into place, or shown again through a bind mount, stays protected;
    ///  - anything not strictly inside one of `allowedRoots` ("/" as a root allows nothing, nor does a
    ///    relative one; a root itself is never allowed);
    ///  - an item that is a mount point or holds one (read from the mount table);
    ///  - a volume's own trash folder (`Trash::isVolumeTrash`).
    /// Whole paths and path prefixes are compared as case-sensitive bytes. Any thread.
    static bool isDeletionAllowed(const std::filesystem::path& url,
                                  const std::vector<std::filesystem::path>& allowedRoots);
    /// For each of `urls`, in their order: whether it lies in a trash already (inside its "files" folder,
    /// `Trash::placesOf` of its standard form, links resolved), so that a run removes it for good even when
    /// asked to move it to the Trash. Looks at each folder on disk once. Any thread.
    static std::vector<bool> areAlreadyTrashed(const std::vector<std::filesystem::path>& urls);
    /// `isDeletionAllowed` for each of `urls`, in their order, with the rules read once for all. Any thread.
    static std::vector<bool> areDeletionsAllowed(const std::vector<std::filesystem::path>& urls,
                                                 const std::vector<std::filesystem::path>& allowedRoots);

    /// An interrupted removal that cannot be finished now, and why.
    struct WaitingRemoval
    {
        enum class Reason
        {
            folderAway,   ///< its folder is not there as the run saw it (a disk not mounted, another disk
                          ///< mounted in its place, a parent renamed)
            notAnswering, ///< its folder did not answer in time (a network or FUSE volume whose server
                          ///< stopped answering)
            held,         ///< another process that is still running holds the run (`heldBy`)
            finishLocked, ///< the lock that keeps two finishers apart could not be taken or opened
            historyUnreadable, ///< the cleanup history, which decides what is recorded, could not be read
            /// What lay under its private name, found where its folder was, was not its item and was put
            /// back: the item itself is still to be found (on its own disk, where another one passed for
            /// it)
            foundOther,
        };
        std::filesystem::path item;   ///< the item's own path, as the run named it
        std::filesystem::path folder; ///< the folder that held it, as the run opened it
        /// The process that holds the run, while it runs; absent for a run that waits for its folder.
        std::optional<std::int64_t> heldBy = {};
        Reason reason = Reason::folderAway;
        /// Where the disk that held the folder was mounted when the run began; absent where the run did not
        /// say (a run of an earlier version).
        std::optional<std::filesystem::path> mountPoint = {};

        friend bool operator==(const WaitingRemoval&, const WaitingRemoval&) = default;
    };

    /// An item a damaged journal named, or one found under a private name no journal holds, that still lies
    /// under its private name: never removed without a journal, only reported.
    struct StrandedItem
    {
        std::filesystem::path path;        ///< its private path
        std::optional<std::int64_t> bytes; ///< its size on disk; absent when it could not be measured whole
        std::string name = {};             ///< its own name, where a readable copy still says it

        friend bool operator==(const StrandedItem&, const StrandedItem&) = default;
    };

    /// What the start-up finisher did and found.
    struct InterruptedRemovals
    {
        /// One operation per run finished, as recorded in the history.
        std::vector<CleanupOperation> finished;
        /// The records of runs the history held already, as their notes tell them, of which this finish let
        /// go of entries (a run killed after its record went in): what they removed still stood in the
        /// saved scan, and leaves it as a finished run's items do.
        std::vector<CleanupOperation> recordedEarlier;
        /// The entries left for a later start, their folders out of reach.
        std::vector<WaitingRemoval> waiting;
        /// What damaged journals named, or what was found under private names when one named nothing, that
        /// is still on disk.
        std::vector<StrandedItem> stranded;
        /// The damaged journals set aside, and of them those of which no private name could be read.
        std::vector<std::filesystem::path> damagedJournals;
        std::vector<std::filesystem::path> unreadableJournals;
        /// Notes of runs that were no plain file (a FIFO, a device, a link) or far too large, set aside where
        /// they are listed: never read or waited on.
        std::vector<std::filesystem::path> setAside;
        /// Why runs wait or a finish could not be recorded, for the user: the finish lock could not be taken
        /// or opened, the journal or the history could not be read or written. Absent when nothing went
        /// wrong. Each reason is told once, however many runs it holds.
        std::optional<QString> problem;
    };

    /// How long a finish waits for what may never answer: the finish lock another finisher holds (a
    /// stopped process may hold it for good), and a look at a folder on a volume whose server may have
    /// stopped answering. Past them, the runs concerned wait for a later finish.
    struct FinishBounds
    {
        std::chrono::milliseconds lock{10'000};
        std::chrono::milliseconds folderLook{3'000};
    };

    /// Hands every folder the saved scan knows to its argument: where a damaged journal that names nothing
    /// may have left hidden folders.
    using KnownFolders = std::function<void(const std::function<void(const std::filesystem::path&)>&)>;

    /// Finishes the permanent removals that runs cut short left under their private names (see
    /// `RemovalJournal`). An entry's folder must be the one the run opened, on the same volume
    /// (`VolumeIdentity`: the same disk under another device number is; another disk at the same mount point
    /// is not); otherwise the entry waits for a later start (`waiting`) and nothing is recorded of it. What
    /// lies under its private name there is removed as a run removes it (checked first, never following a
    /// link nor leaving its file system) when it is the item recorded (inode and birth time); anything that
    /// cannot be told to be the item (another item, or any item on a file system that makes up inode numbers
    /// at each mount, as FAT and exFAT do) is put back under its name and never removed. What cannot be
    /// removed whole is put back too. An entry goes once its item is removed, back under its name, or gone;
    /// one under whose private name another item was found, where inode numbers last, waits on for its own
    /// item (`WaitingRemoval::Reason::foundOther`). An entry whose item a record of the run says went whole
    /// waits for nothing: it goes once its folder is seen again. Items are named as the run named them (its
    /// folder as given, through any link to its allowed root), and a record of the notes is matched to its
    /// entry by the item's private name.
    ///
    /// Each run is recorded in the history once, as one operation, its source followed by " (finished after
    /// an interruption)": when the run's own record never reached the history, the record of the whole run
    /// (every item as the run recorded it, and what became of the item it was removing: removed, "partly
    /// deleted: N files, X removed before the interruption; <item> is back under its name", or not found
    /// where it was left, never claimed as removed), the bytes and files counted from the measure the run
    /// took before it began against what remains; otherwise only what this finish takes away. A run whose
    /// own record was kept whole in its notes (`RemovalJournal::owe`) is recorded as it stands. The free
    /// space of a record is only that of volumes on which a folder of the run is found as the run saw it
    /// (another disk mounted in a volume's place is never measured for it). Runs of this process are not
    /// touched; runs of another process still running are left to it (`waiting`, with the process).
    /// Runs the history held already whose entries this finish lets go of are in `recordedEarlier`.
    /// Blocking: a worker thread, at start and whenever a process that held a run has ended.
    ///
    /// With a damaged journal set aside, what it (or its runs' notes) still names under private names is
    /// reported (`stranded`); when no name of it can be read, the folders the other copies name and those
    /// `knownFolders` gives are searched, once for each such journal, for private names no journal holds.
    ///
    /// What the history holds is the truth of what was recorded: a record goes in under the id it was noted
    /// with (the run's own id for the record of the whole run), a run is recorded unless the history holds
    /// that id, and one whose record could not be written stays in the journal, owed, for a later finish.
    /// The history is read only where a run's notes do not say that its records went in, and once it says
    /// so the notes say it too: a finish of runs that wait for their disks reads the journal and their
    /// notes, never a whole history.
    /// A record counts only what went: nothing for what cannot be told to be the item, and of the notes a
    /// run left only what is of its own items, once each, and no longer where it was. The finish never
    /// blocks for good: the finish lock is waited for within `FinishBounds::lock` and no longer once `stop`
    /// is requested, each folder is looked at first, off the lock, on a thread of its own that is given up
    /// on after `FinishBounds::folderLook`, and so is every later read of a remainder's volume (its
    /// identity, its free space, a name in it), and every store file is read without following a link or
    /// waiting, plain files only. A lock that cannot be taken or opened leaves every run waiting, with a
    /// `problem` that says why.
    InterruptedRemovals finishInterruptedRemovals(const KnownFolders& knownFolders = {},
                                                  const std::stop_token& stop = {});
    /// What of interrupted runs waits, as a finish now would leave it: the entries whose folders cannot be
    /// reached (or do not answer within `FinishBounds::folderLook`) and whose items no record of their run
    /// says went whole, those under whose private names another item was found, those of runs another
    /// process still running holds, and those a finish would take now while another finish holds its lock
    /// (waited for half a second) or the lock cannot be opened. Blocking (it looks at each folder).
    std::vector<WaitingRemoval> waitingRemovals();
    /// The bounds of later finishes and looks (tests shorten them).
    void setFinishBounds(FinishBounds bounds);
    /// For tests: `hook` runs on the thread of every later look at a folder and every bounded read of a
    /// remainder's volume, before it, with the folder: a test holds it there as a server that stopped
    /// answering would. Empty: none.
    static void setFolderLookHookForTesting(std::function<void(const std::filesystem::path&)> hook);
    /// What the damaged journals set aside named that still lies under a private name, each measured (and
    /// what the search for a journal that named nothing found, as `finishInterruptedRemovals` says).
    /// Blocking; the measure walks each one.
    std::vector<StrandedItem> strandedItems(const KnownFolders& knownFolders = {});

    /// For tests: `beforeAct` runs in every later run just before each act, so that a test can put another
    /// file in the item's place at the worst moment.
    void setBeforeActForTesting(BeforeAct beforeAct);

    /// The protected places below the home folder, as relative paths ("" is the home itself): those refused
    /// as exactly themselves, and those refused with everything inside. The one table for every guard that
    /// comes before a deletion.
    static std::span<const char* const> protectedExactPaths();
    static std::span<const char* const> protectedSubtrees();

private:
    /// The stranded items, into `report` (its three last fields).
    void findStrandedItemsLocked(const KnownFolders& knownFolders, InterruptedRemovals& report);
    /// Finishes the entries of `run`, whose owner has ended, and records the run into `report`.
    /// `looks` tells which folders answered, `history` what the history holds (read only where the run's
    /// notes do not say), `mounts` the mount table as the finish began.
    void finishRun(const RemovalJournal::Run& run, deleterparts::FolderLooks& looks,
                   deleterparts::HistoryLook& history, const std::vector<MountEntry>& mounts,
                   InterruptedRemovals& report);

    CleanupHistoryStore* m_history; ///< not owned
    RemovalJournal* m_journal;      ///< not owned
    RunningApplicationsSource m_runningApplications;
    BeforeAct m_beforeAct;       ///< guarded by m_mutex, like a run
    FinishBounds m_finishBounds; ///< guarded by m_mutex
    std::mutex m_mutex;
};

} // namespace brimvale
