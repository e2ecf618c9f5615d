#pragma once

#include "base/FileDescriptor.h"
#include "deletion/CleanupOperation.h"
#include "deletion/StoreFile.h"
#include "platform/FileLock.h"
#include "platform/FileStat.h"
#include "platform/VolumeIdentity.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace brimvale {

/// The permanent removals under way, kept so that one cut short (the program killed, the session ended, the
/// power lost) is finished at the next start instead of leaving its space taken under a hidden name.
///
/// A run that moves its items to the Trash enters it too when it removes for good an item already in a trash
/// (marked `Run::permanent` false).
///
/// Before a permanent run moves any item to its private removal name, it records here, for every item, the
/// private name it will take, with the folder that holds it, its own name, its identity (inode and birth
/// time) and the identity of its folder and volume (`VolumeIdentity`: the file system's UUID, which outlasts
/// the device number), so that a later item under the same name, or another disk mounted in the same place,
/// is never taken for it. The record is written durably: the file is flushed, renamed into place and its
/// folder flushed before the first item moves. Each run names its owner (process ID, the process's start
/// time and the boot), which tells a run still going in a live process from one that was cut short. A run
/// leaves the journal as soon as it holds no entry and owes no record, and a run that acts on nothing never
/// enters it. A run of any kind whose record could not be written into the history enters it owed (`owe`).
///
/// Beside the journal, each run keeps its notes ("removal-journal.<run UUID>.notes", one JSON object a
/// line, appended as the run goes, gone with the run): a second copy of its entries, the item it is
/// removing and how far it got (every `removalProgressStep` files), the record of every item it finished
/// with, and whether its record went into the history. From them, a start after a cut-short run records what
/// the whole run did, and never records a run twice.
///
/// The file is "$XDG_DATA_HOME/Brimvale/removal-journal.json" unless another is given (0600, in a 0700
/// folder). Threads: any thread but the main one (the methods read and write the file); each read-and-write
/// holds the journal's mutex and an exclusive flock on "removal-journal.json.lock" beside it, so runs of
/// several deleters, or of another process, never lose each other's entries. A damaged file is set aside
/// whole as "removal-journal.json.unreadable" (a later one as ".unreadable.2", ".3"..., never over an
/// earlier copy) and a new journal begins; the private names it held are never acted on without a journal
/// (`namedPrivateItems` reads them back, from the copy and from its runs' notes, so that the user can be
/// told).
class RemovalJournal
{
public:
    /// One item of a run.
    struct Entry
    {
        std::filesystem::path folder; ///< the folder that holds the item, as it was opened (absolute)
        std::string name;             ///< the item's own name in it
        std::string privateName;      ///< the private name it is removed under, in the same folder
        FileIdentity identity;        ///< what the private name must name to be finished
        /// Its birth time where the file system keeps one: an inode number freed and given to a new item
        /// under the same name is told apart by it.
        std::optional<FileTime> created = {};
        /// The folder's own identity when it was opened: a path that leads to another folder now (a disk
        /// not mounted yet, a parent renamed and another made in its place) is not the item's folder.
        /// Absent in entries of earlier versions.
        std::optional<FileIdentity> folderIdentity = {};
        /// How the run measured the item before anything of it went: what the history records once it is
        /// finished, however much of it a later start still finds. Absent in entries of earlier versions.
        std::optional<CleanupOperation::Measurement> measurement = {};
        /// The file system of the folder when it was opened, known by what outlasts its device number.
        /// Absent in entries of earlier versions (their identities are then compared whole, device too).
        std::optional<VolumeIdentity> volume = {};
        /// The folder's birth time, where the file system keeps one.
        std::optional<FileTime> folderCreated = {};
        /// Where the file system that holds the folder was mounted when it was opened: what a user is told
        /// to bring back while the entry waits for its disk. Absent in entries of earlier versions.
        std::optional<std::filesystem::path> mountPoint = {};
        /// The folder as the run was given it, where that is not `folder`: a link on the way to the allowed
        /// root (a home under a linked /home, a scan of a link), which the run resolved to open it. The run's
        /// record, and every record and waiting line of a finish of it, name the item by it. Absent where
        /// the two are the same, and in entries of earlier versions.
        std::optional<std::filesystem::path> givenFolder = {};
        /// What lay under the private name, on a volume that keeps inode numbers, was not the item, and was
        /// put back under its name: the item is elsewhere (on its own disk, where another one that passed
        /// for it stood), so the private name missing no longer says that it went. The entry waits on until
        /// its item is found under the private name and finished.
        bool foundOther = false;

        /// The item's path as the run named it.
        std::filesystem::path path() const { return (givenFolder ? *givenFolder : folder) / name; }

        /// Whether `item` (what the private name names now) is the item recorded: the same inode and birth
        /// time on the recorded volume, whatever its device number is now.
        bool names(const FileStat& item) const
        {
            const bool sameInode = volume ? item.identity.inode == identity.inode : item.identity == identity;
            return sameInode && (!created || !item.created || *created == *item.created);
        }

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    /// The process that records a run.
    struct Owner
    {
        std::int64_t processID = 0;
        std::uint64_t startTime = 0; ///< in clock ticks since boot, as /proc/<pid>/stat gives it
        QString bootID;              ///< /proc/sys/kernel/random/boot_id

        friend bool operator==(const Owner&, const Owner&) = default;
    };

    struct Run
    {
        QUuid id;
        QString source; ///< the run's label in the history
        QDateTime startedAt;
        Owner owner;
        std::vector<Entry> entries;
        /// The free space of the run's volumes before it began (`VolumeChange::after` unused).
        std::vector<CleanupOperation::VolumeChange> volumes = {};
        /// False for a run that moves its items to the Trash: only those already in a trash go for good.
        bool permanent = true;
    };

    /// A private name that a damaged journal named, with the folder that holds it and, where the text still
    /// shows it, the item's own name.
    struct NamedItem
    {
        std::filesystem::path folder;
        std::string privateName;
        std::string name = {}; ///< empty when unknown

        /// Where it lies (folder and private name), which tells one hidden item from another: two copies may
        /// say more or less of its own name.
        using Place = std::pair<std::filesystem::path, std::string>;
        Place place() const { return {folder, privateName}; }

        friend bool operator==(const NamedItem&, const NamedItem&) = default;
    };

    /// What a run, and the finishes of it, noted as they went.
    ///
    /// Every record that goes into the history for a run is noted item by item before it goes in, under the
    /// id it goes in with: the run's own id for the run's record, a fresh id for each later finish. The
    /// history is the truth of what was recorded: a record whose id it holds (or that the notes say went
    /// in) is never recorded again, and one it does not hold is owed, whatever else was noted.
    struct RunNotes
    {
        enum class State
        {
            read,       ///< the notes were read (lines cut short or damaged are passed over)
            missing,    ///< there are none: a run of an earlier version, which kept none
            unreadable, ///< something that is no plain file, or far too large, lies in their place
        };
        State state = State::missing;

        /// A finished item: its record, its private name (empty for an item never moved to one: refused,
        /// moved to the Trash, or never journaled) and the record it belongs to (null: the run's own).
        struct Finished
        {
            std::string privateName;
            CleanupOperation::Item record;
            QUuid by = {};
        };
        std::vector<Finished> finished; ///< in the order they were noted
        /// The run's entries as it planned them, by private name: its own items, also once they have left
        /// the journal.
        std::map<std::string, Entry> planned;
        /// The private names the run began to remove, with the files removed when it last said so.
        std::map<std::string, std::int64_t> removing;
        /// A later finish of the run, as it began: what its record says of when, and of the free space.
        struct Finish
        {
            QDateTime startedAt;
            std::vector<CleanupOperation::VolumeChange> volumes;
        };
        std::map<QUuid, Finish> finishes;
        /// The run's own record, whole, as the run kept it when it could not be written into the history
        /// (`RemovalJournal::owe`): what a finish records as it stands while the history does not hold it.
        std::optional<CleanupOperation> ownRecord;
        /// The records the notes say went into the history (noted once they had).
        std::set<QUuid> inHistory;
        /// Notes of an earlier version: the run's record was about to go into the history, and the private
        /// names a finish counted in full. Read so that nothing they speak of is counted twice.
        bool recorded = false;
        std::set<std::string> accounted;

        /// The finished items noted under the record `by` (the run's own: `run`), in the order noted.
        std::vector<Finished> recordOf(const QUuid& by, const QUuid& run) const;
    };

    /// Appends to a run's notes while it goes. A note that cannot be written is passed over (what was
    /// written of it stands alone on its line, which a reader passes over): the notes after it are still
    /// written. Not copyable; one thread at a time.
    class NoteWriter
    {
    public:
        NoteWriter() = default;
        explicit NoteWriter(FileDescriptor fd) : m_fd(std::move(fd)) {}

        bool isOpen() const { return m_fd.isOpen(); }
        /// The run begins to remove the item under `privateName`, or has removed `files` files of it.
        void removing(const std::string& privateName, std::int64_t files);
        /// The item under `privateName` is done with: `record` is what the record `by` (null: the run's
        /// own) says of it.
        void finished(const std::string& privateName, const CleanupOperation::Item& record,
                      const QUuid& by = {});
        /// A finish of the run begins, whose record will go in as `id`.
        void finishing(const QUuid& id, const QDateTime& startedAt,
                       const std::vector<CleanupOperation::VolumeChange>& volumes);
        /// The record `id` is in the history; written durably, with every note before it.
        void inHistory(const QUuid& id);

    private:
        void append(const QJsonObject& note, bool durably = false);

        FileDescriptor m_fd;
        bool m_lineOpen = false; ///< a note was cut short: the next one begins on a line of its own
    };

    explicit RemovalJournal(std::optional<std::filesystem::path> file = std::nullopt);

    /// The process-wide journal at the default location (looked up anew on every call, so a change of
    /// XDG_DATA_HOME, as in tests, is followed).
    static RemovalJournal& shared();

    std::filesystem::path url() const;

    /// Records a run of this process durably, with its notes. Nothing when `entries` is empty: a run that
    /// acts on nothing leaves nothing. Throws SystemError or BrimvaleError when it cannot.
    void begin(const QUuid& run, const QString& source, const std::vector<Entry>& entries,
               const std::vector<CleanupOperation::VolumeChange>& volumes = {}, bool permanent = true);
    /// Puts `entry` in place of the run's entry of the same private name (or adds it, and the run when the
    /// journal holds none), durably.
    void record(const QUuid& run, const Entry& entry);
    /// Keeps the record of a run of this process that could not be written into the history owed: in the
    /// run's notes, whole and written durably, and the run in the journal (with no entries where it held
    /// none, as a run that only moved items to the Trash), so that a later finish records it once. Throws
    /// SystemError or BrimvaleError when it cannot.
    void owe(const CleanupOperation& record);
    /// Drops the run's entries whose private names are in `settled`, and the run with its notes as soon as
    /// it has none left. Throws when the journal cannot be written.
    void drop(const QUuid& run, const std::vector<std::string>& settled);
    /// Every run in the journal, whoever owns it.
    std::vector<Run> runs();
    /// The runs whose owner is no longer running (`isRunning`): those a removal of theirs may have been cut
    /// short in.
    std::vector<Run> interruptedRuns();
    /// The notes of `run`, as far as they can be read (an unreadable line, the last one of a write cut
    /// short, is passed over). Read without following a link or waiting, a plain file only, within
    /// `storeFileLimit`.
    RunNotes notes(const QUuid& run) const;
    /// Appends to the notes of `run`, which `begin` or `record` made; writes nothing when they are missing
    /// or are not a plain file.
    NoteWriter noteWriter(const QUuid& run) const;
    /// Moves notes of `run` that are no plain file (or too large to read) aside, as the notes file's name +
    /// ".unreadable", and begins new ones holding `planned`, so that what a finish notes can be read back.
    /// Where they were kept, or nothing when they could not be moved.
    std::optional<std::filesystem::path> setNotesAside(const QUuid& run, const std::vector<Entry>& planned);
    /// The notes file of `run`.
    std::filesystem::path notesFile(const QUuid& run) const;
    /// The notes files of runs no readable journal holds (those of a damaged journal set aside), whole.
    std::vector<std::filesystem::path> strayNotes();
    /// The damaged journals set aside so far, in the order they were kept.
    std::vector<std::filesystem::path> setAsideCopies() const;
    /// Removes the temporary files that writes cut short left beside the journal, holding its lock. Once at
    /// start.
    void removeInterruptedWrites();
    /// Waits, for at most `bound` and no longer once `stop` is requested, until no other finisher of
    /// interrupted runs, in this process or another, is at work, and keeps them waiting while the lock lives
    /// ("removal-journal.json.finish.lock" beside the journal): two at once would both finish a run and
    /// both record it. Runs going on are not held up. Not held when the bound passed; throws SystemError
    /// when the lock file cannot be made or opened.
    FileLock finishing(std::chrono::milliseconds bound, const std::stop_token& stop = {});
    /// The lock file of `finishing`.
    std::filesystem::path finishLockFile() const;

    /// The private names (in absolute folders) that the text of a damaged journal, or of a run's notes,
    /// still shows, as far as it can be read: each entry written whole, in the order they stand, with its
    /// own name where that is readable. Never fails.
    static std::vector<NamedItem> namedPrivateItems(const QByteArray& damaged);

    /// This process, as a run records it.
    static Owner currentOwner();
    /// Whether `owner` is a process still running (the same process ID, start time and boot) that may still
    /// act: a zombie, a process exiting and one killed that has not begun to exit yet are not running.
    static bool isRunning(const Owner& owner);

private:
    std::vector<Run> loadLocked();
    void saveLocked(const std::vector<Run>& runs);

    StoreFile m_file;
    std::mutex m_mutex;
};

} // namespace brimvale
