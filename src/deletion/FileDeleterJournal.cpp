// The journal of permanent runs and the start-up finisher: what a run records before anything moves, the one
// rule that decides when an entry may go, and the finishing, at the next start, of what a run cut short
// left under private names.

#include "base/BrimvaleError.h"
#include "base/Task.h"
#include "deletion/FileDeleter.h"
#include "deletion/FileDeleterParts.h"
#include "platform/AtomicFile.h"
#include "platform/Trash.h"

#include <algorithm>
#include <cerrno>

namespace brimvale {

namespace deleterparts {

JournaledItem locateJournaled(const RemovalJournal::Entry& entry)
{
    using State = JournaledItem::State;
    JournaledItem located;
    std::error_code error;
    auto folder = openFolderWithoutLinks(entry.folder, error);
    FileStat folderInfo;
    if (error || statOpen(folder.fd(), folderInfo))
        return located;
    // The folder the run opened, not whatever the path leads to now: an empty mount point while its disk is
    // away, or a folder made where a renamed one was, holds none of the run's items. Entries of earlier
    // versions know only the item's file system.
    if (entry.folderIdentity ? folderInfo.identity != *entry.folderIdentity
                             : folderInfo.identity.device != entry.identity.device)
        return located;
    FileStat item;
    if (const auto statError = statAt(folder.fd(), entry.privateName.c_str(), item)) {
        // Gone from the folder the run saw: removed, or back under a name the user sees. Anything else (a
        // folder that may not be searched now) cannot tell, and waits.
        if (statError.value() == ENOENT)
            located.state = State::settled;
        return located;
    }
    // Another item under the private name, or one that crosses into another file system, is none of the
    // run's.
    if (!entry.names(item) || item.isMountRoot || item.identity.device != folderInfo.identity.device) {
        located.state = State::settled;
        return located;
    }
    located.state = State::underPrivateName;
    located.folder = std::move(folder);
    return located;
}

QString unprotectedText(const QString& why)
{
    return QStringLiteral("This deletion was not protected against an interruption: its journal could not "
                          "be written (%1).")
        .arg(why);
}

RunJournal beginJournal(RemovalJournal* journal, const QUuid& run, const QString& source,
                        const std::vector<std::filesystem::path>& items, const std::vector<bool>& refused,
                        const std::vector<CleanupOperation::Measurement>& measured,
                        const std::vector<CleanupOperation::VolumeChange>& volumes,
                        const DeletionRules& rules,
                        std::vector<std::optional<RemovalJournal::Entry>>& planned)
{
    RunJournal recorded;
    recorded.run = run;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (refused[i])
            continue;
        std::error_code error;
        const auto folder = rules.folderToOpen(items[i], error);
        FileStat info;
        FileStat folderInfo;
        if (error || statPath(folder / items[i].filename(), info) || statPath(folder, folderInfo))
            continue;
        int randomError = 0;
        auto name = newPrivateRemovalName(randomError);
        if (!name)
            continue;
        planned[i] =
            RemovalJournal::Entry{folder,       items[i].filename().native(), std::move(*name), info.identity,
                                  info.created, folderInfo.identity,          measured[i]};
        recorded.entries.push_back(*planned[i]);
    }
    try {
        journal->begin(run, source, recorded.entries, volumes);
        recorded.journal = journal;
    } catch (...) {
        recorded.unprotected = unprotectedText(errorMessage(std::current_exception()));
        recorded.entries.clear();
        std::fill(planned.begin(), planned.end(), std::nullopt);
    }
    return recorded;
}

void settleJournal(RunJournal& journal)
{
    if (!journal.journal)
        return;
    std::vector<std::string> settled;
    for (const auto& entry : journal.entries)
        if (locateJournaled(entry).state == JournaledItem::State::settled)
            settled.push_back(entry.privateName);
    try {
        journal.journal->drop(journal.run, settled);
    } catch (const BrimvaleError&) {
        // Left in the journal, the entries are looked at again at the next start and found settled.
    }
}

} // namespace deleterparts

namespace {

using deleterparts::JournaledItem;

/// One journal entry that the finisher records: its item's own path and how the run measured it.
CleanupOperation::Item recordOf(const RemovalJournal::Entry& entry)
{
    CleanupOperation::Item record{entry.folder / entry.name, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt};
    if (entry.measurement) {
        record.logicalBytes = entry.measurement->bytes;
        record.freedBytes = entry.measurement->freedBytes;
    }
    return record;
}

/// Whether the run took the item of a settled entry away whole before it was cut short: its private name
/// is gone and so is its own name. An item still (or again) under its own name, one whose name another
/// item holds now, or one whose private name another item took, is not claimed as removed.
bool wasRemovedBeforeTheInterruption(const RemovalJournal::Entry& entry)
{
    std::error_code error;
    const auto folder = openFolderWithoutLinks(entry.folder, error);
    FileStat folderInfo;
    if (error || statOpen(folder.fd(), folderInfo) ||
        (entry.folderIdentity && folderInfo.identity != *entry.folderIdentity))
        return false;
    FileStat item;
    return statAt(folder.fd(), entry.privateName.c_str(), item).value() == ENOENT &&
           statAt(folder.fd(), entry.name.c_str(), item).value() == ENOENT;
}

/// Finishes the item of an entry found under its private name in the open `folder`, into `record`.
void finishEntry(const RemovalJournal::Entry& entry, int folderFd, CleanupOperation::Item& record)
{
    // An entry of an earlier version carries no measure: the item is measured as it is found.
    const auto measurement =
        entry.measurement ? *entry.measurement : CleanupOperation::measure(folderFd, entry.privateName);
    if (!entry.measurement)
        record.logicalBytes = measurement.bytes;
    try {
        const auto removed = finishPrivateRemoval(folderFd, entry.privateName, entry.name,
                                                  entry.identity.device, entry.identity);
        if (removed.obstacle || removed.error)
            deleterparts::failRemoval(removed, folderFd, entry.folder, entry.name, measurement);
        Trash::forgetRemovedItem(folderFd, entry.name);
    } catch (...) {
        const auto failure = deleterparts::failureOf(record.originalPath, std::current_exception());
        record.error = failure.error;
        if (failure.partlyDone()) {
            record.removedFiles = failure.removedFiles;
            record.removedBytes = failure.removedBytes;
        }
    }
}

} // namespace

FileDeleter::InterruptedRemovals FileDeleter::finishInterruptedRemovals()
{
    std::lock_guard lock(m_mutex);
    InterruptedRemovals report;
    if (!m_journal)
        return report;
    std::vector<RemovalJournal::Run> runs;
    try {
        runs = m_journal->interruptedRuns();
    } catch (const BrimvaleError&) {
    }
    for (const auto& run : runs) {
        CleanupOperation operation;
        operation.id = QUuid::createUuid();
        operation.startedAt = run.startedAt.isValid() ? run.startedAt : QDateTime::currentDateTimeUtc();
        operation.source = run.source + QStringLiteral(" (finished after an interruption)");
        operation.permanent = true;
        // The free space before the run as the run read it, so the record tells what the whole run freed;
        // a journal of an earlier version has none, and the volumes are read now.
        std::vector<CleanupOperation::VolumeChange> volumes = run.volumes;
        if (volumes.empty()) {
            std::vector<std::filesystem::path> privatePaths;
            for (const auto& entry : run.entries)
                privatePaths.push_back(entry.folder / entry.privateName);
            for (const auto& volume : CleanupOperation::volumeURLs(privatePaths))
                volumes.push_back({volume, CleanupOperation::freeSpace(volume), std::nullopt});
        }

        // One entry at a time, one folder open at a time, however many items the run had.
        std::vector<std::string> settled;
        for (const auto& entry : run.entries) {
            auto located = deleterparts::locateJournaled(entry);
            switch (located.state) {
            case JournaledItem::State::unreachable:
                report.waiting.push_back({entry.folder / entry.name, entry.folder});
                continue;
            case JournaledItem::State::settled:
                settled.push_back(entry.privateName);
                if (wasRemovedBeforeTheInterruption(entry))
                    operation.items.push_back(recordOf(entry));
                continue;
            case JournaledItem::State::underPrivateName:
                break;
            }
            auto record = recordOf(entry);
            finishEntry(entry, located.folder.fd(), record);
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
    report.stranded = strandedItemsLocked();
    return report;
}

std::vector<FileDeleter::WaitingRemoval> FileDeleter::waitingRemovals()
{
    std::lock_guard lock(m_mutex);
    std::vector<WaitingRemoval> waiting;
    if (!m_journal)
        return waiting;
    std::vector<RemovalJournal::Run> runs;
    try {
        runs = m_journal->interruptedRuns();
    } catch (const BrimvaleError&) {
        return waiting;
    }
    for (const auto& run : runs)
        for (const auto& entry : run.entries)
            if (deleterparts::locateJournaled(entry).state == JournaledItem::State::unreachable)
                waiting.push_back({entry.folder / entry.name, entry.folder});
    return waiting;
}

std::vector<FileDeleter::StrandedItem> FileDeleter::strandedItems()
{
    std::lock_guard lock(m_mutex);
    return strandedItemsLocked();
}

std::vector<FileDeleter::StrandedItem> FileDeleter::strandedItemsLocked()
{
    std::vector<StrandedItem> stranded;
    if (!m_journal)
        return stranded;
    // What the journal holds now is the journal's: only what nothing but a damaged copy names is stranded.
    std::vector<RemovalJournal::NamedItem> journaled;
    try {
        for (const auto& run : m_journal->interruptedRuns())
            for (const auto& entry : run.entries)
                journaled.push_back({entry.folder, entry.privateName});
    } catch (const BrimvaleError&) {
    }
    std::vector<std::filesystem::path> seen;
    for (const auto& copy : m_journal->setAsideCopies()) {
        QByteArray contents;
        if (!readWholeFile(copy, contents))
            continue;
        for (const auto& named : RemovalJournal::namedPrivateItems(contents)) {
            const auto path = named.folder / named.privateName;
            FileStat item;
            if (std::find(journaled.begin(), journaled.end(), named) != journaled.end() ||
                std::find(seen.begin(), seen.end(), path) != seen.end() || statPath(path, item))
                continue;
            seen.push_back(path);
            stranded.push_back({path, CleanupOperation::sizeOnDisk(path)});
        }
    }
    return stranded;
}

} // namespace brimvale
