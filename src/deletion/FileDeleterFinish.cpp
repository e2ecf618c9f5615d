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
#include <cerrno>
#include <map>
#include <set>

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
            const auto undone = moveBack(m_folderFd, m_entry.privateName, m_folderFd, m_entry.name);
            putBack(unidentifiedReason(), undone, false);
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

    /// The record of an item put back (`undone` tells where), for `reason`: what went of it, and where it is.
    void putBack(const QString& reason, const UndoneMove& undone, bool finisherRemovedSome)
    {
        const auto name = shownName(m_entry.name);
        QString where;
        std::string liesAs = m_entry.privateName;
        switch (undone.place) {
        case UndoneMove::Place::ownName:
            where = QStringLiteral("%1 is back under its name").arg(name);
            liesAs = m_entry.name;
            break;
        case UndoneMove::Place::recoveryName:
            where = QStringLiteral("%1 is back beside its name as \"%2\"").arg(name, shownName(undone.name));
            liesAs = undone.name;
            break;
        case UndoneMove::Place::movedAway:
            where = QStringLiteral("what remains of %1 is still at %2, and is finished at the next start")
                        .arg(name, QFile::decodeName((m_entry.folder / m_entry.privateName).c_str()));
            break;
        }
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

} // namespace

FileDeleter::InterruptedRemovals FileDeleter::finishInterruptedRemovals(const KnownFolders& knownFolders)
{
    std::lock_guard lock(m_mutex);
    InterruptedRemovals report;
    if (!m_journal)
        return report;
    // The runs are read once no other finisher is at work: one that finished a run has let go of it, or
    // noted that it recorded it. Where the lock cannot be made (a folder that cannot be written), the
    // finish goes on without it.
    std::optional<FileLock> finishing;
    try {
        finishing.emplace(m_journal->finishing());
    } catch (const BrimvaleError&) {
    }
    std::vector<RemovalJournal::Run> runs;
    try {
        runs = m_journal->runs();
    } catch (const BrimvaleError&) {
    }
    const auto self = RemovalJournal::currentOwner();
    for (const auto& run : runs) {
        // This process's own runs are going on; another live process's may still end well, and are left to
        // it until it has ended.
        if (run.owner == self)
            continue;
        if (RemovalJournal::isRunning(run.owner)) {
            for (const auto& entry : run.entries)
                report.waiting.push_back({entry.folder / entry.name, entry.folder, run.owner.processID});
            continue;
        }
        finishRun(run, report);
    }
    findStrandedItemsLocked(knownFolders, report);
    return report;
}

void FileDeleter::finishRun(const RemovalJournal::Run& run, InterruptedRemovals& report)
{
    const auto notes = m_journal->notes(run.id);
    CleanupOperation operation;
    operation.id = QUuid::createUuid();
    operation.startedAt = run.startedAt.isValid() ? run.startedAt : QDateTime::currentDateTimeUtc();
    operation.source = run.source + QStringLiteral(" (finished after an interruption)");
    operation.permanent = run.permanent;
    // The run's own records, when the history does not hold them yet: the record of the whole run.
    std::map<std::string, std::size_t> recordOf;
    if (!notes.recorded) {
        for (const auto& finished : notes.finished) {
            if (!finished.privateName.empty())
                recordOf[finished.privateName] = operation.items.size();
            operation.items.push_back(finished.record);
        }
    }

    // The free space before: the run's own when this record is the whole run's; read now, before this finish
    // acts, when the history holds the run's record already (it counts what went until then), and for a
    // journal of an earlier version, which kept none.
    std::vector<CleanupOperation::VolumeChange> volumes;
    if (!notes.recorded)
        volumes = run.volumes;
    if (volumes.empty()) {
        std::vector<std::filesystem::path> privatePaths;
        for (const auto& entry : run.entries)
            privatePaths.push_back(entry.folder / entry.privateName);
        for (const auto& volume : CleanupOperation::volumeURLs(privatePaths))
            volumes.push_back({volume, CleanupOperation::freeSpace(volume), std::nullopt});
    }

    // One entry at a time, one folder open at a time, however many items the run had.
    std::vector<std::string> settled;
    std::vector<std::string> accounted;
    for (const auto& entry : run.entries) {
        auto located = deleterparts::locateJournaled(entry);
        const bool accountedFor = notes.isAccounted(entry.privateName);
        const auto recorded = recordOf.find(entry.privateName);
        switch (located.state) {
        case JournaledItem::State::unreachable:
            report.waiting.push_back({entry.folder / entry.name, entry.folder, std::nullopt});
            continue;
        case JournaledItem::State::settled:
            settled.push_back(entry.privateName);
            // The item the run was removing when it was cut short, found under neither name: it is never
            // claimed as removed.
            if (!accountedFor && recorded == recordOf.end() && notes.removing.contains(entry.privateName)) {
                if (auto record = notFoundWhereLeft(entry, notes.removing.at(entry.privateName))) {
                    record->purgedFromTrash = !run.permanent;
                    operation.items.push_back(std::move(*record));
                    accounted.push_back(entry.privateName);
                }
            }
            continue;
        case JournaledItem::State::underPrivateName:
        case JournaledItem::State::unidentified:
            break;
        }
        auto record = EntryFinish(entry, located, !accountedFor).finish();
        // A move run journals only the items it removes for good: those it found already in a trash.
        record.purgedFromTrash = !run.permanent;
        accounted.push_back(entry.privateName);
        // A record of the run's own for this item is replaced by what became of the whole item.
        if (recorded != recordOf.end())
            operation.items[recorded->second] = std::move(record);
        else
            operation.items.push_back(std::move(record));
        // Removed, or back under its name: settled. Still under its private name (it could not be put
        // back): owed, and tried again at the next start.
        if (deleterparts::locateJournaled(entry).state == JournaledItem::State::settled)
            settled.push_back(entry.privateName);
    }

    if (!operation.items.empty()) {
        for (auto& volume : volumes) {
            volume.after = CleanupOperation::freeSpace(volume.path);
            operation.volumes.push_back(volume);
        }
        operation.finishedAt = QDateTime::currentDateTimeUtc();
        // Noted before the record goes in: a finish cut short after it, or a journal that cannot let go of
        // the run now, never has the run counted again.
        auto writer = m_journal->noteWriter(run.id);
        for (const auto& privateName : accounted)
            writer.accounted(privateName);
        writer.recorded(true);
        if (m_history) {
            try {
                m_history->appendOperation(operation);
            } catch (const BrimvaleError&) {
                // The removal is done all the same; Cleanup History reports a history it cannot read.
            }
        }
        report.finished.push_back(std::move(operation));
    }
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
    for (const auto& run : runs) {
        if (run.owner == self)
            continue;
        const bool held = RemovalJournal::isRunning(run.owner);
        for (const auto& entry : run.entries) {
            if (held)
                waiting.push_back({entry.folder / entry.name, entry.folder, run.owner.processID});
            else if (deleterparts::locateJournaled(entry).state == JournaledItem::State::unreachable)
                waiting.push_back({entry.folder / entry.name, entry.folder, std::nullopt});
        }
    }
    return waiting;
}

std::vector<FileDeleter::StrandedItem> FileDeleter::strandedItems(const KnownFolders& knownFolders)
{
    std::lock_guard lock(m_mutex);
    InterruptedRemovals report;
    findStrandedItemsLocked(knownFolders, report);
    return report.stranded;
}

} // namespace brimvale
