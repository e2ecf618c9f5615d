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
          m_folderFd(located.folder.fd()), m_record{entry.folder / entry.name, std::nullopt, std::nullopt,
                                                    std::nullopt, std::nullopt}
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
    CleanupOperation::Item record{entry.folder / entry.name, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt};
    std::error_code error;
    const auto folder = openFolderWithoutLinks(entry.folder, error);
    FileStat own;
    if (!error && entry.measurement && !statAt(folder.fd(), entry.name.c_str(), own) && entry.names(own) &&
        (!entry.volume || entry.volume->keepsInodeNumbers())) {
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

/// What `entry` waits for, as the user is told it: `reason`, and for a run still held, the process holding
/// it.
FileDeleter::WaitingRemoval waitingEntry(const RemovalJournal::Entry& entry,
                                         FileDeleter::WaitingRemoval::Reason reason,
                                         std::optional<std::int64_t> heldBy = std::nullopt)
{
    return {entry.folder / entry.name, entry.folder, heldBy, reason, entry.mountPoint};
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

/// The records of `finished` that may be recorded for `run`: only of the run's own items, each once, and
/// claiming a removal only where the item is no longer where it was. A line of the notes that names anything
/// else (a forged one, one naming "/" or a folder still on disk) is passed over; a record whose folder does
/// not answer now is taken as the run wrote it.
std::vector<CleanupOperation::Item>
credibleRecords(const std::vector<RemovalJournal::RunNotes::Finished>& finished,
                const RemovalJournal::Run& run, const RemovalJournal::RunNotes& notes, FolderLooks& looks)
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
    std::vector<CleanupOperation::Item> records;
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
            records.push_back(record);
            continue;
        }
        const auto known = entries.find(privateName);
        if (known == entries.end())
            continue;
        const auto& entry = *known->second;
        if (record.originalPath != entry.folder / entry.name)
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
            records.push_back(record);
        else
            records[at->second] = record;
    }
    return records;
}

/// The free space of the volumes that hold the run's private names, read now, each folder's within the
/// looks' bound: a look at a private name on a volume whose server stopped answering would never return.
std::vector<CleanupOperation::VolumeChange> volumesNow(const RemovalJournal::Run& run, FolderLooks& looks)
{
    // Ascending by the path's text, as `CleanupOperation::volumeURLs` lists them.
    std::map<std::string, CleanupOperation::VolumeChange> volumes;
    for (const auto& [folder, privateNames] : foldersOf({run})) {
        std::vector<std::filesystem::path> privatePaths;
        for (const auto& name : privateNames)
            privatePaths.push_back(folder / name);
        const auto read = looks.within<std::vector<CleanupOperation::VolumeChange>>(folder, [privatePaths] {
            std::vector<CleanupOperation::VolumeChange> read;
            for (const auto& volume : CleanupOperation::volumeURLs(privatePaths))
                read.push_back({volume, CleanupOperation::freeSpace(volume), std::nullopt});
            return read;
        });
        for (const auto& volume : read.value_or(std::vector<CleanupOperation::VolumeChange>{}))
            volumes.try_emplace(volume.path.native(), volume);
    }
    std::vector<CleanupOperation::VolumeChange> listed;
    for (auto& [path, volume] : volumes)
        listed.push_back(std::move(volume));
    return listed;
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

/// The ids of the operations the history holds; throws when it cannot be read.
std::set<QUuid> historyIDs(CleanupHistoryStore* history)
{
    std::set<QUuid> ids;
    if (history)
        for (const auto& operation : history->loadOperations())
            ids.insert(operation.id);
    return ids;
}

void addProblem(FileDeleter::InterruptedRemovals& report, const QString& problem)
{
    report.problem = report.problem ? *report.problem + QLatin1Char(' ') + problem : problem;
}

} // namespace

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
    std::set<QUuid> inHistory;
    try {
        runs = runsToFinish(m_journal->runs());
        inHistory = historyIDs(m_history);
    } catch (const std::exception&) {
        // What the history holds decides what is recorded: without it, nothing is finished.
        for (const auto& run : runs)
            for (const auto& entry : run.entries)
                report.waiting.push_back(waitingEntry(entry, Reason::finishLocked));
        addProblem(report, QStringLiteral("Interrupted deletions wait for a later start: %1.")
                               .arg(errorMessage(std::current_exception())));
        return report;
    }
    looks.lookAt(foldersOf(runs));
    for (const auto& run : runs) {
        if (stop.stop_requested())
            break;
        finishRun(run, looks, inHistory, report);
    }
    try {
        findStrandedItemsLocked(knownFolders, report);
    } catch (const std::exception&) {
        addProblem(report, errorMessage(std::current_exception()));
    }
    return report;
}

void FileDeleter::finishRun(const RemovalJournal::Run& run, FolderLooks& looks,
                            const std::set<QUuid>& historyIDs, InterruptedRemovals& report)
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
    const auto isRecorded = [&](const QUuid& id) {
        return historyIDs.contains(id) || notes.inHistory.contains(id);
    };
    // The record of the whole run is owed while the history does not hold the run's own id (notes of an
    // earlier version that said it was about to go in are taken at their word).
    const bool wholeRunOwed = !isRecorded(run.id) && !notes.recorded;
    CleanupOperation operation;
    operation.id = wholeRunOwed ? run.id : QUuid::createUuid();
    operation.permanent = run.permanent;
    operation.source = run.source + QStringLiteral(" (finished after an interruption)");
    operation.startedAt =
        wholeRunOwed && run.startedAt.isValid() ? run.startedAt : QDateTime::currentDateTimeUtc();
    // The free space before: the run's own when this record is the whole run's; read now, before this finish
    // acts, when the history holds the run's record already (it counts what went until then), and for a
    // journal of an earlier version, which kept none.
    std::vector<CleanupOperation::VolumeChange> volumes;
    if (wholeRunOwed)
        volumes = run.volumes;
    if (volumes.empty())
        volumes = volumesNow(run, looks);

    std::map<std::string, std::size_t> recordOf;
    if (wholeRunOwed) {
        for (auto& record : credibleRecords(notes.recordOf(run.id, run.id), run, notes, looks)) {
            for (const auto& entry : run.entries)
                if (record.originalPath == entry.folder / entry.name)
                    recordOf[entry.privateName] = operation.items.size();
            operation.items.push_back(std::move(record));
        }
    }
    // What earlier finishes noted and never got into the history is recorded as they would have been.
    std::vector<CleanupOperation> owed;
    for (const auto& [id, finish] : notes.finishes) {
        if (id == operation.id || isRecorded(id))
            continue;
        CleanupOperation earlier;
        earlier.id = id;
        earlier.permanent = run.permanent;
        earlier.source = operation.source;
        earlier.startedAt = finish.startedAt.isValid() ? finish.startedAt : QDateTime::currentDateTimeUtc();
        earlier.finishedAt = earlier.startedAt;
        earlier.volumes = finish.volumes;
        earlier.items = credibleRecords(notes.recordOf(id, run.id), run, notes, looks);
        if (!earlier.items.empty())
            owed.push_back(std::move(earlier));
    }
    // The private names some record noted speaks for already, whichever record that is.
    std::set<std::string> spokenFor(notes.accounted);
    for (const auto& finished : notes.finished)
        if (!finished.privateName.empty())
            spokenFor.insert(finished.privateName);

    auto writer = m_journal->noteWriter(run.id);
    // A finish of a run recorded already says so in its notes before the first thing it notes of an item.
    bool finishNoted = wholeRunOwed;
    // One entry at a time, one folder open at a time, however many items the run had.
    std::vector<std::string> settled;
    for (const auto& entry : run.entries) {
        auto located = deleterparts::locateJournaled(entry, looks);
        if (!located) {
            report.waiting.push_back(waitingEntry(entry, Reason::notAnswering));
            continue;
        }
        const auto recorded = recordOf.find(entry.privateName);
        std::optional<CleanupOperation::Item> record;
        switch (located->state) {
        case JournaledItem::State::unreachable:
            report.waiting.push_back(waitingEntry(entry, Reason::folderAway));
            continue;
        case JournaledItem::State::settled:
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
                now && now->state == JournaledItem::State::settled)
                settled.push_back(entry.privateName);
            break;
        }
        }
        if (!record)
            continue;
        // A move run journals only the items it removes for good: those it found already in a trash.
        record->purgedFromTrash = !run.permanent;
        if (!std::exchange(finishNoted, true))
            writer.finishing(operation.id, operation.startedAt, volumes);
        writer.finished(entry.privateName, *record, operation.id);
        // A record of the run's own for this item is replaced by what became of the whole item.
        if (recorded != recordOf.end())
            operation.items[recorded->second] = std::move(*record);
        else
            operation.items.push_back(std::move(*record));
    }

    bool stillOwed = false;
    if (!operation.items.empty()) {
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
    for (const auto& run : runs) {
        const bool held = RemovalJournal::isRunning(run.owner);
        for (const auto& entry : run.entries) {
            if (held)
                waiting.push_back(waitingEntry(entry, WaitingRemoval::Reason::held, run.owner.processID));
            else if (const auto located = deleterparts::locateJournaled(entry, looks); !located)
                waiting.push_back(waitingEntry(entry, WaitingRemoval::Reason::notAnswering));
            else if (located->state == JournaledItem::State::unreachable)
                waiting.push_back(waitingEntry(entry, WaitingRemoval::Reason::folderAway));
        }
    }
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
