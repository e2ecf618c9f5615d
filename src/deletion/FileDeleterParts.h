#pragma once

// What the parts of the deletion service share: FileDeleter.cpp (a run), FileDeleterDuplicates.cpp (the
// content check of a duplicate), FileDeleterFailures.cpp (what a failed item says), FileDeleterTrash.cpp,
// FileDeleterJournal.cpp (the journal of a permanent run) and the start-up finisher. Not for other callers.

#include "deletion/CleanupOperation.h"
#include "deletion/DeletionRules.h"
#include "deletion/FileDeleter.h"
#include "deletion/RemovalJournal.h"
#include "platform/FileStat.h"
#include "platform/ItemRemoval.h"
#include "platform/Trash.h"
#include "platform/VolumeIdentity.h"
#include "platform/Volumes.h"

#include <QString>
#include <QUuid>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace brimvale::deleterparts {

/// Throws the failure of a removal for good that did not take the item `name` of the open folder whole:
/// refused by the check before it, stopped part-way, or put back after a failure inside it. `measurement`
/// is the item's, taken before the run: what the part removed freed is reckoned from it.
[[noreturn]] void failRemoval(const CheckedRemoval& removal, int folderFd,
                              const std::filesystem::path& folderPath, const std::string& name,
                              const CleanupOperation::Measurement& measurement);

/// The failure of an item whose act took something else, after that was put back. Back under its own name,
/// nothing happened that the user needs to know beyond the refusal; anywhere else, the text says where it
/// was left.
[[noreturn]] void failUndone(const UndoneMove& undone, bool verified, bool permanent);

/// The failure of `item` from the exception that ended it, with the text the user reads.
FileDeleter::FailedDeletion failureOf(const std::filesystem::path& item, std::exception_ptr exception);

/// What lies under `name` in the open folder now: its files, and what removing it alone frees (absent when
/// it could not be measured whole, or is not there).
struct Remains
{
    bool found = false;
    std::int64_t files = 0;
    std::optional<std::int64_t> freedBytes;
};
Remains measureRemains(int folderFd, const std::string& name);

/// What of an item measured as `before` is gone, given what `remains` of it: files and bytes (the bytes
/// absent when either measure is).
struct GonePart
{
    std::int64_t files = 0;
    std::optional<std::int64_t> bytes;
};
GonePart gonePart(const CleanupOperation::Measurement& before, const Remains& remains);

/// "partly deleted: N files, X removed" (no X where the bytes are not known), and "before the
/// interruption" after it for what a run cut short took away.
QString partlyDeletedText(const GonePart& gone, bool beforeInterruption);

/// Why a removal did not take the item `name` (the folder at `folderPath`) whole, in words: the entry that
/// stops it, the mount point inside it, or the system's reason. Empty when it went.
QString whyNotRemoved(const CheckedRemoval& removal, const std::filesystem::path& folderPath,
                      const std::string& name);

/// Where a journal entry's item stands now, as the one rule of the journal reads it (`locateJournaled`).
struct JournaledItem
{
    enum class State
    {
        /// Its private name no longer names it in its folder: removed, or back under a name the user sees,
        /// or another item took the name (which is none of the run's). The entry goes.
        settled,
        /// Still under its private name, in its folder: a removal is owed. `folder` is open.
        underPrivateName,
        /// Something lies under its private name in its folder that cannot be told to be the item (another
        /// inode or birth time, or a file system that keeps no inode numbers across mounts): it is never
        /// removed, only put back under the item's name. `folder` is open.
        unidentified,
        /// Its folder cannot be reached as the run saw it (missing, another folder or file system in its
        /// place, not searchable): the entry waits for the next start.
        unreachable,
    };
    State state = State::unreachable;
    DirectoryHandle folder;
    FileStat folderInfo;                  ///< the folder's, once open
    FileStat item;                        ///< what lies under the private name, when something does
    std::optional<VolumeIdentity> volume; ///< the folder's file system now, where it could be read
};

/// Whether an inode number of the entry's volume tells its item after a remount: the volume kept them when
/// the run recorded it, and `volume`, the one its folder is on now, keeps them too.
bool inodeNumbersTell(const RemovalJournal::Entry& entry, const std::optional<VolumeIdentity>& volume);

/// The one rule that decides whether a journal entry may go: only when it is `settled`.
JournaledItem locateJournaled(const RemovalJournal::Entry& entry);

/// What a permanent run keeps of its journal while it runs.
struct RunJournal
{
    RemovalJournal* journal = nullptr; ///< null: nothing is recorded (none given, or it could not be written)
    QUuid run;
    QString source;                                      ///< the run's label, as `beginJournal` was given it
    std::vector<CleanupOperation::VolumeChange> volumes; ///< the free space before the run
    bool permanent = true;                      ///< false: a move run, whose items in a trash go for good
    std::vector<RemovalJournal::Entry> entries; ///< every entry the run recorded
    std::optional<QString> unprotected;         ///< why the run, or an item of it, went unrecorded
    RemovalJournal::NoteWriter notes;           ///< the run's notes, while it has any
    std::string privateName; ///< the private name of the item being processed; empty when it takes none
};

/// Records, before anything moves, the private name each of `items` (from `first` on) will take, with its
/// folder, identity and `measured` figures, and the volumes' free space before the run. `planned` receives
/// each item's entry. When the journal cannot be written the run goes on unrecorded: `journal` stays null
/// and `unprotected` says why.
RunJournal beginJournal(RemovalJournal* journal, const QUuid& run, const QString& source,
                        const std::vector<std::filesystem::path>& items, const std::vector<bool>& refused,
                        const std::vector<CleanupOperation::Measurement>& measured,
                        const std::vector<CleanupOperation::VolumeChange>& volumes,
                        const DeletionRules& rules, bool permanent,
                        std::vector<std::optional<RemovalJournal::Entry>>& planned);

/// The journal entry of the item `name` in the open folder `folderFd` (at `folderPath`, `folderInfo`),
/// which is `info`, to be removed under `privateName` as measured by `measurement`; `givenFolder` is the
/// folder as the run was given it (its links unresolved), by which the item is named.
RemovalJournal::Entry journalEntry(const std::filesystem::path& folderPath, int folderFd,
                                   const FileStat& folderInfo, const std::string& name, const FileStat& info,
                                   std::string privateName, const CleanupOperation::Measurement& measurement,
                                   const std::vector<MountEntry>& mounts,
                                   const std::filesystem::path& givenFolder);

/// At the end of a run: drops the entries whose items are settled; the others (an item that could not be
/// put back, a folder gone meanwhile) stay for the next start.
void settleJournal(RunJournal& journal);

/// The private name a permanent removal of the checked item `name` (`info`, in the open folder `folderFd` at
/// `folderPath`, `folderInfo`, given as `givenFolder`) takes: the one the run recorded for it, or, for an
/// item that has changed since (another folder, another file under its name), a fresh one recorded now. Empty
/// (a fresh one is then taken unrecorded) when the run has no journal.
std::string privateNameFor(const std::filesystem::path& folderPath, int folderFd, const FileStat& folderInfo,
                           const std::string& name, const FileStat& info,
                           const RemovalJournal::Entry* planned,
                           const CleanupOperation::Measurement& measurement,
                           const std::vector<MountEntry>& mounts, const std::filesystem::path& givenFolder,
                           RunJournal& journal);

/// The text of a run that went unrecorded, for `CleanupOperation::unprotected`.
QString unprotectedText(const QString& why);

/// The identities of the items of a run as they were before anything was done, so that a keeper inside an
/// item is recognised even after that item went, and a keeper reached through another path (a hard link, a
/// bind mount) is recognised too. A set: a clean-up of thousands of copies costs one look-up per folder
/// above each keeper, not one per item.
using RunMembers = std::unordered_set<FileIdentity, FileIdentityHash>;

RunMembers snapshotMembers(const std::vector<std::filesystem::path>& items, const DeletionRules& rules);

/// A copy whose content was verified, and its keeper, as they were when verification began.
struct VerifiedDuplicate
{
    FileStat copy;
    DirectoryHandle keeperFolder;
    std::string keeperName;
    FileStat keeper;
};

/// Refuses a copy unless another, unchanged copy certainly survives the run. Both files are opened once and
/// hashed from those descriptors, so the bytes checked are the bytes of the files that were checked. The
/// keeper is compared by identity, not by text: a hard link, a second path or a bind mount of the copy
/// itself is no keeper, and neither is a keeper that is, or lies inside, any item of this run, processed or
/// not, however it is reached.
VerifiedDuplicate verifyDuplicate(int folderFd, const std::string& name, const FileStat& item,
                                  const FileDeleter::DuplicateVerification& verification,
                                  const RunMembers& members, const DeletionRules& rules,
                                  const Trash::Folders& trash, const std::stop_token& stop);

/// Just before the act: the copy's name still names the file that was hashed, unchanged, and so does the
/// keeper's. An editor that saved by writing a new file over the name ends here, before anything moves.
void recheckDuplicate(int folderFd, const std::string& name, const VerifiedDuplicate& verified);

/// After the move: what the move took is the copy that was hashed, with nothing written since, and the
/// keeper is still there unchanged. The move itself sets the copy's change time, so that time was compared
/// just before it (`recheckDuplicate`); a write since changes the modification time or the size.
bool isVerifiedCopy(const FileStat& moved, const VerifiedDuplicate& verified);

/// Whether the folders of a run lie in a trash (`Trash::holdsTrashedItem`), each folder looked at once: the
/// items of a run mostly share a few folders, and each look walks up to the root.
class TrashedFolders
{
public:
    bool hold(int folderFd, const FileIdentity& folder);
    /// Where an item of the folder (open as `folderFd`, at `folderPath`) lies: `outside` unless the folder
    /// holds trashed items; then `entry` where the folder is a trash's "files" folder itself, so that the
    /// item has a record of its own, and `withinEntry` where it lies inside an item of a trash.
    Trash::Place placeOf(int folderFd, const FileIdentity& folder, const std::filesystem::path& folderPath);

private:
    std::unordered_map<FileIdentity, bool, FileIdentityHash> m_known;
    std::unordered_map<FileIdentity, Trash::Place, FileIdentityHash> m_places;
};

/// Looks at folders on threads of their own, each given up on after a bound: a folder on a network or FUSE
/// volume whose server stopped answering holds its thread, never the finisher, and never the application,
/// which ends whatever such a thread is doing. A look under way (another finish's, or one that hangs) is
/// waited for within the bound, never started again beside it. Each folder is looked at once for one
/// object. Every other call of a finish that may wait on a remainder's volume (its identity, its free
/// space, a name in it) is made the same way (`within`): a look answered from a cache says nothing of the
/// next request, and a server may stop between two of them.
class FolderLooks
{
public:
    FolderLooks(std::chrono::milliseconds bound, std::stop_token stop);

    /// Looks at every folder of `folders` (with, in each, the names given) at once: the bound counts once for
    /// all of them.
    void lookAt(const std::map<std::filesystem::path, std::set<std::string>>& folders);
    /// The answer of `call`, which may wait on the volume that holds `folder`, made on a thread of its own
    /// after any look at `folder` under way; nothing when `folder` does not answer: it did not before, a
    /// folder on the same volume did not, or `call` did not end within the bound, and from then on the
    /// folder and every folder looked at on its volume count as not answering. `call` must own what it
    /// uses: it may go on after this returned.
    template <typename Result>
    std::optional<Result> within(const std::filesystem::path& folder, std::function<Result()> call)
    {
        auto answer = std::make_shared<std::optional<Result>>();
        if (!callWithin(folder, [answer, call = std::move(call)] { *answer = call(); }))
            return std::nullopt;
        return std::move(*answer);
    }

    /// What runs on the thread of every look and every call before it; for tests.
    static void setHook(std::function<void(const std::filesystem::path&)> hook);

private:
    bool callWithin(const std::filesystem::path& folder, const std::function<void()>& call);
    bool isKnownNotToAnswer(const std::filesystem::path& folder) const;

    std::chrono::milliseconds m_bound;
    std::stop_token m_stop;
    std::map<std::filesystem::path, bool> m_answered;
    std::map<std::filesystem::path, dev_t> m_deviceOf; ///< each folder's volume, as its look found it
    std::set<dev_t> m_silentDevices;                   ///< the volumes of folders that stopped answering
};

/// `locateJournaled` of `entry` within the bound of `looks`, as `FolderLooks::within` makes it: nothing when
/// its folder does not answer.
std::optional<JournaledItem> locateJournaled(const RemovalJournal::Entry& entry, FolderLooks& looks);

} // namespace brimvale::deleterparts
