#pragma once

#include "deletion/CleanupOperation.h"
#include "deletion/StoreFile.h"
#include "platform/FileStat.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brimvale {

/// The permanent removals under way, kept so that one cut short (the program killed, the session ended, the
/// power lost) is finished at the next start instead of leaving its space taken under a hidden name.
///
/// Before a permanent run moves any item to its private removal name, it records here, for every item, the
/// private name it will take, with the folder that holds it, its own name and its identity (dev:ino), so that
/// a later item under the same name is never taken for it. The record is written durably: the file is
/// flushed, renamed into place and its folder flushed before the first item moves. The run's entries go when
/// it ends. Each run names its owner (process ID, the process's start time and the boot), which tells a run
/// still going in a live process from one that was cut short.
///
/// The file is "$XDG_DATA_HOME/Brimvale/removal-journal.json" unless another is given (0600, in a 0700
/// folder). Threads: any thread but the main one (the methods read and write the file); each read-and-write
/// holds the journal's mutex and an exclusive flock on "removal-journal.json.lock" beside it, so runs of
/// several deleters, or of another process, never lose each other's entries. A damaged file is set aside
/// whole as "removal-journal.json.unreadable" (a later one as ".unreadable.2", ".3"..., never over an
/// earlier copy) and a new journal begins; the private names it held are never acted on without a journal
/// (`namedPrivateItems` reads them back so that the user can be told).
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

        /// Whether `item` (what the private name names now) is the item recorded.
        bool names(const FileStat& item) const
        {
            return item.identity == identity && (!created || !item.created || *created == *item.created);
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
    };

    /// A private name that a damaged journal named, with the folder that holds it.
    struct NamedItem
    {
        std::filesystem::path folder;
        std::string privateName;

        friend bool operator==(const NamedItem&, const NamedItem&) = default;
    };

    explicit RemovalJournal(std::optional<std::filesystem::path> file = std::nullopt);

    /// The process-wide journal at the default location (looked up anew on every call, so a change of
    /// XDG_DATA_HOME, as in tests, is followed).
    static RemovalJournal& shared();

    std::filesystem::path url() const;

    /// Records a run of this process durably. Throws SystemError or BrimvaleError when it cannot.
    void begin(const QUuid& run, const QString& source, const std::vector<Entry>& entries,
               const std::vector<CleanupOperation::VolumeChange>& volumes = {});
    /// Puts `entry` in place of the run's entry of the same private name (or adds it), durably.
    void record(const QUuid& run, const Entry& entry);
    /// Drops the run's entries whose private names are in `settled`, and the run once it has none left.
    /// Throws when the journal cannot be written.
    void drop(const QUuid& run, const std::vector<std::string>& settled);
    /// The runs whose owner is no longer running: those a removal of theirs may have been cut short in.
    std::vector<Run> interruptedRuns();
    /// The damaged journals set aside so far, in the order they were kept.
    std::vector<std::filesystem::path> setAsideCopies() const;
    /// Removes the temporary files that writes cut short left beside the journal, holding its lock. Once at
    /// start.
    void removeInterruptedWrites();

    /// The private names (in absolute folders) that the text of a damaged journal still shows, as far as it
    /// can be read: each entry written whole, in the order they stand. Never fails.
    static std::vector<NamedItem> namedPrivateItems(const QByteArray& damaged);

    /// This process, as a run records it.
    static Owner currentOwner();
    /// Whether `owner` is a process still running (the same process ID, start time and boot).
    static bool isRunning(const Owner& owner);

private:
    std::vector<Run> loadLocked();
    void saveLocked(const std::vector<Run>& runs);

    StoreFile m_file;
    std::mutex m_mutex;
};

} // namespace brimvale
