// The start-up finisher: the finishing, at the next start, of what a permanent run cut short left under
// private names, and the record of what it did.

#include "base/BrimvaleError.h"
#include "base/CountText.h"
#include "base/Task.h"
#include "deletion/FileDeleter.h"
#include "deletion/FileDeleterParts.h"
#include "platform/AtomicFile.h"
#include "platform/Trash.h"

#include <QFile>
#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace brimvale {

namespace {

using deleterparts::JournaledItem;

QString shownName(const std::string& name)
{
    return QFile::decodeName(name.c_str());
}

/// Finishing one entry, and what its record says: `countFromRunStart` counts what went since the run began
/// (the run's own record is not in the history); otherwise only what this finish takes away counts.
class EntryFinish
{
public:
    EntryFinish(const RemovalJournal::Entry& entry, JournaledItem& located, bool countFromRunStart)
        : m_entry(entry), m_located(located), m_fromRunStart(countFromRunStart),
          m_folderFd(located.folder.fd()), m_record{entry.path(), std::nullopt, std::nullopt, std::nullopt,
                                                    std::nullopt}
    {
        // What this finish starts from: the run's measure, or what remains now (an entry of an earlier
        // version carries no measure: the item is measured as it is found).
        if (!m_fromRunStart || !entry.measurement) {
            const auto remains = deleterparts::measureRemains(m_folderFd, entry.privateName);
            m_startMeasure.files = remains.files;
            m_startMeasure.bytes = remains.freedBytes;
            m_startMeasure.freedBytes = remains.freedBytes;
        } else {
            m_startMeasure = *entry.measurement;
        }
    }

    /// Removes the item, or puts it back under its name when it cannot be told to be the item or cannot be
    /// removed whole. Returns the record.
    CleanupOperation::Item finish()
    {
        if (m_located.state == JournaledItem::State::unidentified) {
            // Whatever it is, none of it is claimed: it may hold nothing of the item at all.
            const auto undone = moveBack(m_folderFd, m_entry.privateName, m_folderFd, m_entry.name);
            m_record.error =
                unidentifiedReason() + QStringLiteral("; ") + whereNow(undone).first + QLatin1Char('.');
            return m_record;
        }
        try {
            const auto removed =
                finishPrivateRemoval(m_folderFd, m_entry.privateName, m_entry.name,
                                     m_located.folderInfo.identity.device, m_located.item.identity);
            if (removed.obstacle || removed.error) {
                QString reason = deleterparts::whyNotRemoved(removed, m_entry.folder, m_entry.name);
                if (!removed.undone) {
                    m_record.error = reason + QLatin1Char('.');
                    return m_record;
                }
                putBack(reason, *removed.undone, removed.filesRemoved > 0);
                return m_record;
            }
            Trash::forgetRemovedItem(m_folderFd, m_entry.name);
            m_record.logicalBytes = m_startMeasure.bytes;
            m_record.freedBytes = m_startMeasure.freedBytes;
        } catch (...) {
            m_record.error = deleterparts::failureOf(m_record.originalPath, std::current_exception()).error;
        }
        return m_record;
    }

private:
    QString unidentifiedReason() const
    {
        const auto why =
            QStringLiteral("what lies under %1 could not be told to be the item being deleted and "
                           "was not removed")
                .arg(QFile::decodeName((m_entry.folder / m_entry.privateName).c_str()));
        const auto type = m_entry.volume ? m_entry.volume->inodelessTypeName() : QString();
        return type.isEmpty()
                   ? why
                   : QStringLiteral("%1 keeps no item's identity across mounts, so %2").arg(type, why);
    }

    /// Where an item put back lies now (`undone` tells), in words, and under which name.
    std::pair<QString, std::string> whereNow(const UndoneMove& undone) const
    {
        const auto name = shownName(m_entry.name);
        switch (undone.place) {
        case UndoneMove::Place::ownName:
            return {QStringLiteral("%1 is back under its name").arg(name), m_entry.name};
        case UndoneMove::Place::recoveryName:
            return {QStringLiteral("%1 is back beside its name as \"%2\"").arg(name, shownName(undone.name)),
                    undone.name};
        case UndoneMove::Place::movedAway:
            break;
        }
        return {QStringLiteral("what remains of %1 is still at %2, and is finished at the next start")
                    .arg(name, QFile::decodeName((m_entry.folder / m_entry.privateName).c_str())),
                m_entry.privateName};
    }

    /// The record of an item put back (`undone` tells where), for `reason`: what went of it, and where it is.
    void putBack(const QString& reason, const UndoneMove& undone, bool finisherRemovedSome)
    {
        const auto name = shownName(m_entry.name);
        const auto [where, liesAs] = whereNow(undone);
        const auto gone =
            deleterparts::gonePart(m_startMeasure, deleterparts::measureRemains(m_folderFd, liesAs));
        QString text = reason + QStringLiteral("; ");
        if (gone.files > 0) {
            text += deleterparts::partlyDeletedText(gone, !finisherRemovedSome && m_fromRunStart);
            m_record.removedFiles = gone.files;
            m_record.removedBytes = gone.bytes;
        } else {
            text += QStringLiteral("nothing of %1 was deleted").arg(name);
        }
        m_record.error = text + QStringLiteral("; ") + where + QLatin1Char('.');
    }

    const RemovalJournal::Entry& m_entry;
    JournaledItem& m_located;
    bool m_fromRunStart;
    int m_folderFd;
    CleanupOperation::Item m_record;
    CleanupOperation::Measurement m_startMeasure;
};

/// The record of the item a run cut short was removing, found under neither of its names where it was left:
/// never recorded as removed. `files` is how far the run said it got. When it is back under its own name
/// (put back just before the run ended), what went of it is what it lacks now; nothing when nothing did.
std::optional<CleanupOperation::Item> notFoundWhereLeft(const RemovalJournal::Entry& entry,
                                                        std::int64_t files)
{
    CleanupOperation::Item record{entry.path(), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    std::error_code error;
    const auto folder = openFolderWithoutLinks(entry.folder, error);
    FileStat own;
    if (!error && entry.measurement && !statAt(folder.fd(), entry.name.c_str(), own) && entry.names(own) &&
        deleterparts::inodeNumbersTell(entry, entry.volume ? volumeIdentity(folder.fd()) : std::nullopt)) {
        const auto gone =
            deleterparts::gonePart(*entry.measurement, deleterparts::measureRemains(folder.fd(), entry.name));
        if (gone.files == 0)
            return std::nullopt;
        record.removedFiles = gone.files;
        record.removedBytes = gone.bytes;
        record.error = QStringLiteral("The deletion was interrupted; %1; %2 is back under its name.")
                           .arg(deleterparts::partlyDeletedText(gone, true), shownName(entry.name));
        return record;
    }
    QString text =
        QStringLiteral("%1 was not found where it was left (%2) after the interruption")
            .arg(shownName(entry.name), QFile::decodeName((entry.folder / entry.privateName).c_str()));
    if (files > 0) {
        record.removedFiles = files;
        text += QStringLiteral("; at least %1 of it had been removed before")
                    .arg(countText(files, QStringLiteral("file"), QStringLiteral("files")));
    } else {
        text += QStringLiteral("; what of it had been removed before is not known");
    }
    record.error = text + QLatin1Char('.');
    return record;
}

using deleterparts::FolderLooks;

/// How long the list of waiting deletions waits for a finish at work to let go of its lock.
constexpr std::chrono::milliseconds listLockBound{500};

/// What `entry` waits for, as the user is told it: `reason`, and for a run still held, the process holding
/// it.
FileDeleter::WaitingRemoval waitingEntry(const RemovalJournal::Entry& entry,
                                         FileDeleter::WaitingRemoval::Reason reason,
                                         std::optional<std::int64_t> heldBy = std::nullopt)
{
    return {entry.path(), entry.folder, heldBy, reason, entry.mountPoint};
}

/// Every folder of `runs` with the private names in it: what a finish looks at first.
std::map<std::filesystem::path, std::set<std::string>> foldersOf(const std::vector<RemovalJournal::Run>& runs)
{
    std::map<std::filesystem::path, std::set<std::string>> folders;
    for (const auto& run : runs)
        for (const auto& entry : run.entries)
            folders[entry.folder].insert(entry.privateName);
    return folders;
}

/// A record of the notes that may be recorded, with the private name its item took (empty: none).
using CredibleRecord = std::pair<std::string, CleanupOperation::Item>;

/// Whether a line of the notes, found by its private name to be of the item of `entry`, names it at `path`
/// as the run named it: as it was given (through any link on the way to its allowed root), or as its folder
/// was opened. An entry of an earlier version does not say how the run was given its folder: a line naming
/// the item by its own name in another folder (a link the run resolved) is the run's.
bool namesTheItem(const std::filesystem::path& path, const RemovalJournal::Entry& entry)
{
    if (path == entry.path() || path == entry.folder / entry.name)
        return true;
    return !entry.givenFolder && path.is_absolute() && path.filename() == entry.name;
}

/// The records of `finished` that may be recorded for `run`: only of the run's own items, found by their
/// private names, each once, and claiming a removal only where the item is no longer where it was. A line of
/// the notes that names anything else (a forged one, one naming "/" or a folder still on disk) is passed
/// over; a record whose folder does not answer now is taken as the run wrote it.
std::vector<CredibleRecord> credibleRecords(const std::vector<RemovalJournal::RunNotes::Finished>& finished,
                                            const RemovalJournal::Run& run,
                                            const RemovalJournal::RunNotes& notes, FolderLooks& looks)
{
    std::map<std::string, const RemovalJournal::Entry*> entries;
    for (const auto& [privateName, entry] : notes.planned)
        entries.emplace(privateName, &entry);
    for (const auto& entry : run.entries)
        entries.emplace(entry.privateName, &entry);
    // The folders that a claim is checked in, looked at together first.
    std::map<std::filesystem::path, std::set<std::string>> folders;
    for (const auto& [privateName, record, by] : finished) {
        if (!record.succeeded())
            continue;
        if (privateName.empty())
            folders[record.originalPath.parent_path()].insert(record.originalPath.filename().native());
        else if (const auto known = entries.find(privateName); known != entries.end())
            folders[known->second->folder].insert(known->second->name);
    }
    looks.lookAt(folders);
    std::vector<CredibleRecord> records;
    std::set<std::filesystem::path> seen;
    std::map<std::string, std::size_t> recordOf;
    for (const auto& [privateName, record, by] : finished) {
        const bool claims = record.succeeded() || record.removedFiles.value_or(0) > 0;
        if (privateName.empty()) {
            // An item that never took a private name: refused, or moved to the Trash. Only a move can claim
            // anything, and only once its item has left its place.
            if (!record.originalPath.is_absolute() || !seen.insert(record.originalPath).second)
                continue;
            const auto leftItsPlace = [&] {
                return looks
                    .within<bool>(record.originalPath.parent_path(),
                                  [path = record.originalPath] { return namesNothing(path); })
                    .value_or(false);
            };
            if (claims &&
                (!record.succeeded() || !record.trashPath || record.purgedFromTrash || !leftItsPlace()))
                continue;
            records.emplace_back(privateName, record);
            continue;
        }
        const auto known = entries.find(privateName);
        if (known == entries.end())
            continue;
        const auto& entry = *known->second;
        if (!namesTheItem(record.originalPath, entry))
            continue;
        // Recorded as removed while it still lies under its own name, as it was: nothing of that is claimed.
        if (record.succeeded()) {
            const auto stillThere = looks.within<bool>(entry.folder, [entry] {
                FileStat own;
                return !statPath(entry.folder / entry.name, own) && entry.names(own);
            });
            if (stillThere.value_or(false))
                continue;
        }
        // Noted again (a finish cut short and begun anew): the last note stands, in the first one's place.
        const auto [at, added] = recordOf.try_emplace(privateName, records.size());
        if (added)
            records.emplace_back(privateName, record);
        else
            records[at->second].second = record;
    }
    return records;
}

/// The records alone.
std::vector<CleanupOperation::Item> itemsOf(std::vector<CredibleRecord> records)
{
    std::vector<CleanupOperation::Item> items;
    items.reserve(records.size());
    for (auto& [privateName, record] : records)
        items.push_back(std::move(record));
    return items;
}

/// The private names whose items a record of `notes` says went whole: nothing of them is left to finish,
/// and nothing of them waits, wherever their folders are now.
std::set<std::string> removedWhole(const RemovalJournal::RunNotes& notes)
{
    std::set<std::string> names;
    for (const auto& finished : notes.finished)
        if (!finished.privateName.empty() && finished.record.succeeded())
            names.insert(finished.privateName);
    return names;
}

/// Reads the free space after a finish into `volumes`. A volume whose server stopped answering would hold
/// the finish for good: each is looked at first, all together within the bound, and one that does not
/// answer is left without a figure after.
void readFreeSpaceAfter(std::vector<CleanupOperation::VolumeChange>& volumes, FolderLooks& looks)
{
    std::map<std::filesystem::path, std::set<std::string>> roots;
    for (const auto& volume : volumes)
        roots[volume.path];
    looks.lookAt(roots);
    for (auto& volume : volumes)
        volume.after =
            looks
                .within<std::optional<std::int64_t>>(
                    volume.path, [path = volume.path] { return CleanupOperation::freeSpace(path); })
                .value_or(std::nullopt);
}

void addProblem(FileDeleter::InterruptedRemovals& report, const QString& problem)
{
    if (report.problem && report.problem->contains(problem))
        return;
    report.problem = report.problem ? *report.problem + QLatin1Char(' ') + problem : problem;
}

} // namespace

namespace deleterparts {

/// What the history holds, read once for a finish and only when the notes of a run cannot tell whether a
/// record of it went in: a finish of runs whose records are in, as those that wait for their disks, never
/// reads a history of a hundred large records.
class HistoryLook
{
public:
    explicit HistoryLook(CleanupHistoryStore* store) : m_store(store) {}

    /// Whether the history holds `id`. Throws what reading it threw, each time it is asked.
    bool holds(const QUuid& id)
    {
        if (!m_read) {
            m_read = true;
            try {
                if (m_store)
                    for (const auto& operation : m_store->loadOperations())
                        m_ids.insert(operation.id);
            } catch (...) {
                m_error = std::current_exception();
            }
        }
        if (m_error)
            std::rethrow_exception(m_error);
        return m_ids.contains(id);
    }

private:
    CleanupHistoryStore* m_store;
    bool m_read = false;
    std::exception_ptr m_error;
    std::set<QUuid> m_ids;
};

} // namespace deleterparts

FileDeleter::InterruptedRemovals FileDeleter::finishInterruptedRemovals(const KnownFolders& knownFolders,
                                                                        const std::stop_token& stop)
{
    std::lock_guard lock(m_mutex);
    InterruptedRemovals report;
    if (!m_journal)
        return report;
    using Reason = WaitingRemoval::Reason;
    const auto self = RemovalJournal::currentOwner();
    // The runs of another process still running are left to it until it has ended; this process's own runs
    // are going on.
    const auto runsToFinish = [&](std::vector<RemovalJournal::Run> runs) {
        std::erase_if(runs, [&](const RemovalJournal::Run& run) {
            if (run.owner == self)
                return true;
            if (!RemovalJournal::isRunning(run.owner))
                return false;
            for (const auto& entry : run.entries)
                report.waiting.push_back(waitingEntry(entry, Reason::held, run.owner.processID));
            return true;
        });
        return runs;
    };
    std::vector<RemovalJournal::Run> runs;
    try {
        runs = runsToFinish(m_journal->runs());
    } catch (const std::exception&) {
        addProblem(report, QStringLiteral("The record of interrupted deletions could not be read: %1.")
                               .arg(errorMessage(std::current_exception())));
        return report;
    }

    // Every folder is looked at first, off the lock, each on its own thread: one on a volume that stopped
    // answering holds a thread, never this finish nor the finishers waiting for its lock.
    FolderLooks looks(m_finishBounds.folderLook, stop);
    looks.lookAt(foldersOf(runs));

    // The runs are read again once no other finisher is at work: one that finished a run has let go of it.
    // Without the lock, nothing is finished: two finishers at once would both record a run.
    std::optional<FileLock> finishing;
    std::optional<QString> lockProblem;
    try {
        finishing.emplace(m_journal->finishing(m_finishBounds.lock, stop));
        if (!finishing->isHeld())
            lockProblem = QStringLiteral("another finish of interrupted deletions holds %1")
                              .arg(QFile::decodeName(m_journal->finishLockFile().c_str()));
    } catch (const std::exception&) {
        lockProblem = errorMessage(std::current_exception());
    }
    if (lockProblem) {
        for (const auto& run : runs)
            for (const auto& entry : run.entries)
                report.waiting.push_back(waitingEntry(entry, Reason::finishLocked));
        if (!runs.empty())
            addProblem(report,
                       QStringLiteral("Interrupted deletions wait for a later start: %1.").arg(*lockProblem));
        return report;
    }
    std::erase_if(report.waiting,
                  [](const WaitingRemoval& waiting) { return waiting.reason == Reason::held; });
    try {
        runs = runsToFinish(m_journal->runs());
    } catch (const std::exception&) {
        addProblem(report, QStringLiteral("The record of interrupted deletions could not be read: %1.")
                               .arg(errorMessage(std::current_exception())));
        return report;
    }
    looks.lookAt(foldersOf(runs));
    deleterparts::HistoryLook history(m_history);
    const auto mounts = readMountInfo();
    for (const auto& run : runs) {
        if (stop.stop_requested())
            break;
        finishRun(run, looks, history, mounts, report);
    }
    try {
        findStrandedItemsLocked(knownFolders, report);
    } catch (const std::exception&) {
        addProblem(report, errorMessage(std::current_exception()));
    }
    return report;
}

void FileDeleter::finishRun(const RemovalJournal::Run& run, FolderLooks& looks,
                            deleterparts::HistoryLook& history, const std::vector<MountEntry>& mounts,
                            InterruptedRemovals& report)
{
    using Reason = WaitingRemoval::Reason;
    auto notes = m_journal->notes(run.id);
    if (notes.state == RemovalJournal::RunNotes::State::unreadable) {
        // Notes that cannot be read (a FIFO, a link, a file far too large) are set aside and begun anew: what
        // they said of the run's other items is lost, but the item still under its private name is counted
        // from the run's own measure while the history holds no record of the run.
        if (const auto kept = m_journal->setNotesAside(run.id, run.entries))
            report.setAside.push_back(*kept);
        else
            addProblem(report,
                       QStringLiteral("The notes of an interrupted deletion, %1, are no plain file and "
                                      "could not be set aside; they were not read.")
                           .arg(QFile::decodeName(m_journal->notesFile(run.id).c_str())));
    }
    // A run of an earlier version kept no notes: what it did before the interruption is not known.
    const bool notesKept = notes.state != RemovalJournal::RunNotes::State::missing;
    auto writer = m_journal->noteWriter(run.id);

    // Which of the run's records are in the history: the notes say so of those they saw go in (or, in notes
    // of an earlier version, that the run's own was about to); the history is read only for the others, and
    // what it says is noted, so that a later finish of a run that waits on need not read it again.
    std::set<QUuid> recorded(notes.inHistory);
    if (notes.recorded)
        recorded.insert(run.id);
    try {
        std::vector<QUuid> asked{run.id};
        for (const auto& [id, finish] : notes.finishes)
            asked.push_back(id);
        for (const auto& id : asked) {
            if (!recorded.contains(id) && history.holds(id)) {
                recorded.insert(id);
                writer.inHistory(id);
            }
        }
    } catch (const std::exception&) {
        // What the history holds decides what is recorded: without it, nothing of the run is finished.
        for (const auto& entry : run.entries)
            report.waiting.push_back(waitingEntry(entry, Reason::historyUnreadable));
        addProblem(report, QStringLiteral("Interrupted deletions wait for a later start: the cleanup history "
                                          "could not be read (%1).")
                               .arg(errorMessage(std::current_exception())));
        return;
    }
    const bool ownRecorded = recorded.contains(run.id);
    std::vector<CleanupOperation> owed;
    // The run's own record, kept whole when the run could not write it, goes in as the run made it; what
    // this finish does after it is a record of its own.
    if (!ownRecorded && notes.ownRecord && notes.ownRecord->id == run.id)
        owed.push_back(*notes.ownRecord);
    // The record of the whole run is owed, and built from its notes, while the history does not hold the
    // run's own id.
    const bool wholeRunOwed = !ownRecorded && owed.empty();
    CleanupOperation operation;
    operation.id = wholeRunOwed ? run.id : QUuid::createUuid();
    operation.permanent = run.permanent;
    operation.source = run.source + QStringLiteral(" (finished after an interruption)");
    operation.startedAt =
        wholeRunOwed && run.startedAt.isValid() ? run.startedAt : QDateTime::currentDateTimeUtc();
    // The free space before: the run's own when this record is the whole run's; otherwise (and for a
    // journal of an earlier version, which kept none) read now, before this finish acts on the volume.
    // Only a volume on which one of the run's folders is found as the run saw it counts: another disk
    // mounted in its place is none of the run's.
    const bool runVolumesKnown = wholeRunOwed && !run.volumes.empty();
    std::vector<CleanupOperation::VolumeChange> volumes;
    if (runVolumesKnown)
        volumes = run.volumes;
    std::set<std::filesystem::path> confirmed;
    const auto confirmVolume = [&](const RemovalJournal::Entry& entry) {
        const auto mount = mountEntryFor(entry.folder, mounts);
        if (!mount || !confirmed.insert(mount->mountPoint).second || runVolumesKnown)
            return;
        const auto free = looks.within<std::optional<std::int64_t>>(
            entry.folder, [path = mount->mountPoint] { return CleanupOperation::freeSpace(path); });
        volumes.push_back({mount->mountPoint, free.value_or(std::nullopt), std::nullopt});
    };

    std::map<std::string, std::size_t> recordOf;
    if (wholeRunOwed) {
        for (auto& [privateName, record] :
             credibleRecords(notes.recordOf(run.id, run.id), run, notes, looks)) {
            if (!privateName.empty())
                recordOf[privateName] = operation.items.size();
            operation.items.push_back(std::move(record));
        }
    }
    // What earlier finishes noted and never got into the history is recorded as they would have been.
    for (const auto& [id, finish] : notes.finishes) {
        if (id == operation.id || recorded.contains(id))
            continue;
        CleanupOperation earlier;
        earlier.id = id;
        earlier.permanent = run.permanent;
        earlier.source = operation.source;
        earlier.startedAt = finish.startedAt.isValid() ? finish.startedAt : QDateTime::currentDateTimeUtc();
        earlier.finishedAt = earlier.startedAt;
        earlier.volumes = finish.volumes;
        earlier.items = itemsOf(credibleRecords(notes.recordOf(id, run.id), run, notes, looks));
        if (!earlier.items.empty())
            owed.push_back(std::move(earlier));
    }
    // The private names some record noted speaks for already, whichever record that is.
    std::set<std::string> spokenFor(notes.accounted);
    for (const auto& finished : notes.finished)
        if (!finished.privateName.empty())
            spokenFor.insert(finished.privateName);
    const auto gone = removedWhole(notes);

    // A finish of a run recorded already says so in its notes before the first thing it notes of an item.
    bool finishNoted = wholeRunOwed;
    // One entry at a time, one folder open at a time, however many items the run had.
    std::vector<std::string> settled;
    for (const auto& entry : run.entries) {
        // An item a record says went whole leaves nothing to wait for: its entry goes once its folder is
        // seen again, and says nothing meanwhile.
        const bool removed = gone.contains(entry.privateName);
        auto located = deleterparts::locateJournaled(entry, looks);
        if (!located) {
            if (!removed)
                report.waiting.push_back(waitingEntry(entry, Reason::notAnswering));
            continue;
        }
        if (located->state == JournaledItem::State::unreachable) {
            if (!removed)
                report.waiting.push_back(waitingEntry(entry, Reason::folderAway));
            continue;
        }
        confirmVolume(entry);
        const auto recordedAt = recordOf.find(entry.privateName);
        std::optional<CleanupOperation::Item> record;
        switch (located->state) {
        case JournaledItem::State::unreachable:
            break;
        case JournaledItem::State::settled:
            // Another item was found under its private name before: its own item is still to be found, and
            // the name missing says nothing of it.
            if (entry.foundOther) {
                report.waiting.push_back(waitingEntry(entry, Reason::foundOther));
                continue;
            }
            // The item the run was removing when it was cut short, found under neither name: it is never
            // claimed as removed.
            if (!spokenFor.contains(entry.privateName) && notes.removing.contains(entry.privateName)) {
                auto found = looks.within<std::optional<CleanupOperation::Item>>(
                    entry.folder, [entry, files = notes.removing.at(entry.privateName)] {
                        return notFoundWhereLeft(entry, files);
                    });
                if (!found) {
                    report.waiting.push_back(waitingEntry(entry, Reason::notAnswering));
                    continue;
                }
                record = std::move(*found);
            }
            settled.push_back(entry.privateName);
            break;
        case JournaledItem::State::underPrivateName:
        case JournaledItem::State::unidentified: {
            // Counted from the run's measure only in the record of the whole run; an entry of a run of an
            // earlier version counts what this finish removes.
            const bool fromRunStart =
                wholeRunOwed && notesKept && !notes.accounted.contains(entry.privateName);
            record = EntryFinish(entry, *located, fromRunStart).finish();
            // Removed, or back under its name: settled. Still under its private name (it could not be put
            // back), or its volume stopped answering: owed, and tried again at the next start.
            if (const auto now = deleterparts::locateJournaled(entry, looks);
                !now || now->state != JournaledItem::State::settled)
                break;
            // Where inode numbers last, what was put back was certainly not the item: another disk passed for
            // its own, or another item took its name. Its entry waits on for the item itself.
            if (located->state == JournaledItem::State::unidentified &&
                deleterparts::inodeNumbersTell(entry, located->volume)) {
                auto waitsOn = entry;
                waitsOn.foundOther = true;
                try {
                    m_journal->record(run.id, waitsOn);
                } catch (const BrimvaleError&) {
                    // Unmarked, the entry is taken as settled at the next finish: nothing of it is removed.
                }
                report.waiting.push_back(waitingEntry(waitsOn, Reason::foundOther));
                break;
            }
            settled.push_back(entry.privateName);
            break;
        }
        }
        if (!record)
            continue;
        // A move run journals only the items it removes for good: those it found already in a trash.
        record->purgedFromTrash = !run.permanent;
        record->insideTrashedItem =
            record->purgedFromTrash &&
            looks
                .within<bool>(entry.folder,
                              [path = entry.folder / entry.name] {
                                  return Trash::placesOf({path}).front() == Trash::Place::withinEntry;
                              })
                .value_or(false);
        if (!std::exchange(finishNoted, true))
            writer.finishing(operation.id, operation.startedAt, volumes);
        writer.finished(entry.privateName, *record, operation.id);
        // A record of the run's own for this item is replaced by what became of the whole item.
        if (recordedAt != recordOf.end())
            operation.items[recordedAt->second] = std::move(*record);
        else
            operation.items.push_back(std::move(*record));
    }

    bool stillOwed = false;
    if (!operation.items.empty()) {
        std::erase_if(volumes, [&](const CleanupOperation::VolumeChange& volume) {
            return !confirmed.contains(volume.path);
        });
        readFreeSpaceAfter(volumes, looks);
        operation.volumes = volumes;
        operation.finishedAt = QDateTime::currentDateTimeUtc();
        owed.push_back(std::move(operation));
    }
    for (auto& record : owed) {
        if (m_history) {
            try {
                m_history->appendOperation(record, true);
                writer.inHistory(record.id);
            } catch (const std::exception&) {
                // Left owed: the run stays in the journal, and a later finish records it from its notes.
                stillOwed = true;
                addProblem(report, QStringLiteral("A finished deletion could not be recorded in the cleanup "
                                                  "history (%1); it is recorded at a later start.")
                                       .arg(errorMessage(std::current_exception())));
            }
        }
        report.finished.push_back(std::move(record));
    }
    // A run the history held already, killed before its end let go of its entries: what it removed still
    // stands in the saved scan, and leaves it with them.
    if (ownRecorded && !settled.empty()) {
        CleanupOperation earlier;
        earlier.id = run.id;
        earlier.source = run.source;
        earlier.permanent = run.permanent;
        earlier.startedAt = run.startedAt;
        if (notesKept) {
            earlier.items = itemsOf(credibleRecords(notes.recordOf(run.id, run.id), run, notes, looks));
        } else {
            for (const auto& entry : run.entries)
                if (std::find(settled.begin(), settled.end(), entry.privateName) != settled.end() &&
                    looks.within<bool>(entry.folder, [path = entry.path()] { return namesNothing(path); })
                        .value_or(false))
                    earlier.items.push_back({entry.path(), std::nullopt, std::nullopt, std::nullopt});
        }
        if (!earlier.items.empty())
            report.recordedEarlier.push_back(std::move(earlier));
    }
    if (stillOwed)
        return;
    try {
        m_journal->drop(run.id, settled);
    } catch (const BrimvaleError&) {
        // Looked at again at the next start, the settled entries are found settled once more.
    }
}

std::vector<FileDeleter::WaitingRemoval> FileDeleter::waitingRemovals()
{
    std::lock_guard lock(m_mutex);
    using Reason = WaitingRemoval::Reason;
    std::vector<WaitingRemoval> waiting;
    if (!m_journal)
        return waiting;
    std::vector<RemovalJournal::Run> runs;
    try {
        runs = m_journal->runs();
    } catch (const BrimvaleError&) {
        return waiting;
    }
    const auto self = RemovalJournal::currentOwner();
    std::erase_if(runs, [&](const RemovalJournal::Run& run) { return run.owner == self; });
    FolderLooks looks(m_finishBounds.folderLook, {});
    looks.lookAt(foldersOf(runs));
    // The entries a finish would take now, were no other finish at work.
    std::vector<const RemovalJournal::Entry*> finishable;
    for (const auto& run : runs) {
        if (RemovalJournal::isRunning(run.owner)) {
            for (const auto& entry : run.entries)
                waiting.push_back(waitingEntry(entry, Reason::held, run.owner.processID));
            continue;
        }
        // Read only once an entry waits: what its notes say went whole waits for nothing.
        std::optional<std::set<std::string>> gone;
        const auto removed = [&](const RemovalJournal::Entry& entry) {
            if (!gone)
                gone = removedWhole(m_journal->notes(run.id));
            return gone->contains(entry.privateName);
        };
        for (const auto& entry : run.entries) {
            const auto located = deleterparts::locateJournaled(entry, looks);
            if (!located) {
                if (!removed(entry))
                    waiting.push_back(waitingEntry(entry, Reason::notAnswering));
                continue;
            }
            switch (located->state) {
            case JournaledItem::State::unreachable:
                if (!removed(entry))
                    waiting.push_back(waitingEntry(entry, Reason::folderAway));
                break;
            case JournaledItem::State::settled:
                if (entry.foundOther)
                    waiting.push_back(waitingEntry(entry, Reason::foundOther));
                break;
            case JournaledItem::State::underPrivateName:
            case JournaledItem::State::unidentified:
                finishable.push_back(&entry);
                break;
            }
        }
    }
    if (finishable.empty())
        return waiting;
    // A finish at work lets go of its lock within moments; one that holds it for longer (a process stopped
    // while it held it, a lock that cannot be made) keeps these waiting, and they say so.
    bool free = false;
    try {
        free = m_journal->finishing(listLockBound).isHeld();
    } catch (const std::exception&) {
    }
    if (!free)
        for (const auto* entry : finishable)
            waiting.push_back(waitingEntry(*entry, Reason::finishLocked));
    return waiting;
}

void FileDeleter::setFinishBounds(FinishBounds bounds)
{
    std::lock_guard lock(m_mutex);
    m_finishBounds = bounds;
}

void FileDeleter::setFolderLookHookForTesting(std::function<void(const std::filesystem::path&)> hook)
{
    FolderLooks::setHook(std::move(hook));
}

} // namespace brimvale
