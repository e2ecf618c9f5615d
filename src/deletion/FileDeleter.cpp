#include "deletion/FileDeleter.h"

#include "base/FileHelpers.h"
#include "base/NormalizedSelection.h"
#include "base/Task.h"
#include "deletion/DeletionRules.h"
#include "deletion/EnclosingFolders.h"
#include "deletion/FileDeleterParts.h"
#include "platform/FileStat.h"
#include "platform/ItemRemoval.h"
#include "platform/OwnFileChanges.h"
#include "platform/Trash.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace brimvale {

using DeletionError = FileDeleter::DeletionError;

FileDeleter::DeletionError::DeletionError(Reason reason, QString message)
    : BrimvaleError(std::move(message)), m_reason(reason)
{}

FileDeleter::DeletionError FileDeleter::DeletionError::runningApplication(const QString& applicationName)
{
    return {Reason::runningApplication,
            QStringLiteral("Close ") + applicationName + QStringLiteral(" before cleaning its files.")};
}

FileDeleter::DeletionError FileDeleter::DeletionError::unsafePath()
{
    return {
        Reason::unsafePath,
        QStringLiteral("This path is protected or outside the selected folder. Scan again before deleting.")};
}

FileDeleter::DeletionError
FileDeleter::DeletionError::mountPoint(const std::string& name,
                                       const std::optional<std::filesystem::path>& mountPoint)
{
    const auto shownName = QFile::decodeName(name.c_str());
    if (!mountPoint)
        return {Reason::unsafePath,
                QStringLiteral("%1 is a mount point; nothing of it was deleted.").arg(shownName)};
    return {Reason::unsafePath,
            QStringLiteral("%1 holds the mount point %2: unmount it first; nothing of %1 was deleted.")
                .arg(shownName, QFile::decodeName(mountPoint->c_str()))};
}

FileDeleter::DeletionError FileDeleter::DeletionError::changedDuplicate()
{
    return {Reason::changedDuplicate, QStringLiteral("The duplicate or its retained copy changed or is "
                                                     "unavailable. Scan for duplicates again.")};
}

namespace {

using deleterparts::failRemoval;
using deleterparts::failUndone;
using deleterparts::failureOf;
using deleterparts::isVerifiedCopy;
using deleterparts::recheckDuplicate;
using deleterparts::RunMembers;
using deleterparts::snapshotMembers;
using deleterparts::TrashedFolders;
using deleterparts::VerifiedDuplicate;
using deleterparts::verifyDuplicate;

/// The running applications for the items of one run. The table is read when the first item needs it and
/// read again only once more than a second has passed since: a run of thousands of items costs a few reads,
/// and an application started during a long run is still seen within about a second.
class RunningApplicationsForRun
{
public:
    explicit RunningApplicationsForRun(const FileDeleter::RunningApplicationsSource& source)
        : m_source(source)
    {}

    const std::vector<RunningApplication>& now()
    {
        const auto time = std::chrono::steady_clock::now();
        if (!m_readAt || time - *m_readAt > std::chrono::seconds(1)) {
            m_applications = m_source();
            // Timed from the end of the read: a slow read must not make every item read again.
            m_readAt = std::chrono::steady_clock::now();
        }
        return m_applications;
    }

private:
    const FileDeleter::RunningApplicationsSource& m_source;
    std::vector<RunningApplication> m_applications;
    std::optional<std::chrono::steady_clock::time_point> m_readAt;
};

struct ItemContext
{
    bool permanent = false;
    const DeletionRules& rules;
    const Trash::Folders& trash;
    TrashedFolders& trashedFolders;
    const RunMembers& members;
    RunningApplicationsForRun* runningApplications = nullptr; ///< null: no protection
    const std::stop_token& stop;
    const FileDeleter::BeforeAct& beforeAct;
    const FileDeleter::ItemProgress& itemProgress;
    deleterparts::RunJournal& journal; ///< where a permanent run records its private names
};

/// An item that passed the rules: its folder, opened without following any link, and what it is.
struct CheckedItem
{
    std::filesystem::path folderPath;
    std::string name;
    DirectoryHandle folder;
    FileStat info;
    FileStat folderInfo;
};

/// Refuses an item of a running application, when the run protects them.
void refuseByApplication(const std::filesystem::path& item, const ItemContext& context)
{
    if (context.runningApplications) {
        if (const auto owner = RunningApplication::owner(item, context.runningApplications->now()))
            throw DeletionError::runningApplication(*owner);
    }
}

/// The rules on one item: normal form, allowed folders, protected places, links, mount points, a volume's
/// own trash. The item's folder is resolved once and opened without following any link; every rule is run
/// on the path and identity of that folder, and every act is relative to its descriptor. A folder on the way
/// swapped for a link can only make the open fail: nothing is resolved by path after this. Throws the
/// refusal (or the system's error).
CheckedItem checkRules(const std::filesystem::path& item, const DeletionRules& rules)
{
    // A relative path would be read against the working folder, which is no folder the user chose; one not
    // in normal form names something other than it reads.
    if (!isInNormalForm(item.native()))
        throw DeletionError::unsafePath();
    CheckedItem checked;
    checked.name = item.filename().string();
    std::error_code error;
    checked.folderPath = rules.folderToOpen(item, error);
    if (!error)
        checked.folder = openFolderWithoutLinks(checked.folderPath, error);
    if (error) {
        // A link where a folder was, below an allowed root, is a link on the way: refused like a link.
        std::error_code resolveError;
        if (error.value() == ELOOP ||
            !rules.allowsPath(standardizedPath(std::filesystem::weakly_canonical(item, resolveError))))
            throw DeletionError::unsafePath();
        throw SystemError(error.value());
    }
    const auto& name = checked.name;
    const int folderFd = checked.folder.fd();
    if (name.empty() || !rules.allowsPathApartFromMounts(checked.folderPath / name))
        throw DeletionError::unsafePath();
    if (const auto mount = rules.mountPointWithin(checked.folderPath / name))
        throw DeletionError::mountPoint(name, *mount == checked.folderPath / name ? std::nullopt
                                                                                  : std::optional(*mount));
    if (const auto statError = statAt(folderFd, name.c_str(), checked.info))
        throw SystemError(statError.value());
    if (const auto statError = statOpen(folderFd, checked.folderInfo))
        throw SystemError(statError.value());
    const auto& info = checked.info;
    if (info.isSymbolicLink || Trash::isVolumeTrash(folderFd, name))
        throw DeletionError::unsafePath();
    if (info.isMountRoot || info.identity.device != checked.folderInfo.identity.device)
        throw DeletionError::mountPoint(name);
    if (!rules.allowsIdentity(info.identity, enclosingFolders(folderFd, checked.folderPath, rules.mounts())))
        throw DeletionError::unsafePath();
    return checked;
}

/// Before anything is measured: the refusal of `item` that needs no walk, or null when it passes (or the
/// run was stopped, which the item's turn reports).
std::exception_ptr refusalBeforeMeasuring(const std::filesystem::path& item, const ItemContext& context)
{
    try {
        refuseByApplication(item, context);
        if (!context.stop.stop_requested())
            checkRules(item, context.rules);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

/// Checks and removes one item, measured as `measurement` before the run; returns its path in the Trash
/// after a move. Throws the item's failure; `measured` says whether it came after the item's checks, and
/// `trashed` where in a trash the item lay: one already in a trash a move run removes for good.
std::optional<std::filesystem::path>
processItem(const std::filesystem::path& item, const FileDeleter::DuplicateVerification* verification,
            const ItemContext& context, const CleanupOperation::Measurement& measurement, bool& measured,
            Trash::Place& trashed, const RemovalJournal::Entry* planned)
{
    // Checked again, as it was before the run was measured: time has passed, and the item can have changed.
    refuseByApplication(item, context);
    if (context.stop.stop_requested())
        throw CancellationError();
    auto checked = checkRules(item, context.rules);
    const int folderFd = checked.folder.fd();
    const auto& name = checked.name;
    const auto& info = checked.info;
    // Moved again, an item in a trash would only take another name beside its record there, and free
    // nothing: it goes for good, with its record, whatever the run's choice.
    if (!context.permanent)
        trashed = context.trashedFolders.placeOf(folderFd, checked.folderInfo.identity, checked.folderPath);
    const bool purged = trashed != Trash::Place::outside;

    std::optional<VerifiedDuplicate> verified;
    if (verification)
        verified = verifyDuplicate(folderFd, name, info, *verification, context.members, context.rules,
                                   context.trash, context.stop);

    measured = true;
    if (context.stop.stop_requested())
        throw CancellationError();

    if (verified)
        recheckDuplicate(folderFd, name, *verified);
    if (context.beforeAct)
        context.beforeAct(folderFd, name);

    // Act first, then check what the act took, then undo it if that is not what was judged: a check before
    // the act could never close the window in which the name is pointed at another file.
    const MovedItemCheck isJudgedItem = [&](const FileStat& moved) {
        return verified ? isVerifiedCopy(moved, *verified) : moved.identity == info.identity;
    };
    if (context.permanent || purged) {
        // The private name is in the journal before the item takes it, so that a run cut short is finished
        // at the next start; the notes say how far the removal got.
        auto& journal = context.journal;
        const auto privateName = deleterparts::privateNameFor(
            checked.folderPath, folderFd, checked.folderInfo, name, info, planned, measurement,
            context.rules.mounts(), item.parent_path(), journal);
        journal.privateName = privateName;
        if (!privateName.empty())
            journal.notes.removing(privateName, 0);
        RemovalProgress removal;
        if (context.itemProgress || !privateName.empty())
            removal = [&](std::int64_t removed) {
                if (!privateName.empty())
                    journal.notes.removing(privateName, removed);
                if (context.itemProgress)
                    context.itemProgress(removed, measurement.files);
            };
        const auto removed =
            removeCheckedItem(folderFd, name, info.identity.device, isJudgedItem, privateName, removal);
        if (removed.obstacle || removed.error)
            failRemoval(removed, folderFd, checked.folderPath, name, measurement);
        if (removed.undone)
            failUndone(*removed.undone, verified.has_value(), true);
        // An item purged from the Trash takes its record along.
        Trash::forgetRemovedItem(folderFd, name);
        return std::nullopt;
    }
    auto move = Trash::moveToTrash(folderFd, checked.folderPath, name, isJudgedItem);
    if (move.undone)
        failUndone(*move.undone, verified.has_value(), false);
    return std::move(move.trashedPath);
}

} // namespace

FileDeleter::FileDeleter(CleanupHistoryStore* history, RunningApplicationsSource runningApplications,
                         RemovalJournal* journal)
    : m_history(history), m_journal(journal), m_runningApplications(std::move(runningApplications))
{}

FileDeleter::DeletionResult FileDeleter::deleteItems(const std::vector<std::filesystem::path>& urls,
                                                     bool permanent,
                                                     const std::vector<std::filesystem::path>& allowedRoots,
                                                     const DuplicateVerifications& duplicateVerifications,
                                                     const QString& source, bool protectRunningApplications,
                                                     const Progress& progress, std::stop_token stop,
                                                     const ItemProgress& itemProgress)
{
    std::lock_guard lock(m_mutex);
    CleanupOperation operation;
    operation.id = QUuid::createUuid();
    operation.startedAt = QDateTime::currentDateTimeUtc();
    operation.source = source;
    operation.permanent = permanent;

    // The volumes of the items as the caller passed them, before the selection is reduced.
    const auto volumes = CleanupOperation::volumeURLs(urls);
    std::vector<CleanupOperation::VolumeChange> volumesBefore;
    for (const auto& volume : volumes)
        volumesBefore.push_back({volume, CleanupOperation::freeSpace(volume), std::nullopt});

    // A path not in normal form reads as one item and names another ("project/node_modules/.." is the
    // whole project): it is refused as it was given, before anything is opened, and takes no part in the
    // reduction of the selection, so it can neither stand for nor swallow another item.
    std::vector<std::filesystem::path> items;
    std::vector<std::filesystem::path> wellFormed;
    for (const auto& url : urls) {
        if (isInNormalForm(url.native()))
            wellFormed.push_back(url);
        else if (std::find(items.begin(), items.end(), url) == items.end())
            items.push_back(url);
    }
    const auto malformedCount = items.size();
    for (const auto& item : normalizedSelection(wellFormed))
        items.push_back(standardizedPath(item));
    // Whoever watches the disk tells what this run changes from the user's own changes.
    const OwnFileChanges::Run ownChanges = OwnFileChanges::begin(OwnFileChanges::application(), items);
    std::map<std::filesystem::path, const DuplicateVerification*> verifications;
    for (const auto& [path, verification] : duplicateVerifications)
        verifications[standardizedPath(path)] = &verification;
    const DeletionRules rules(allowedRoots);
    // Taken before anything moves, so a keeper inside an item already trashed in this run is still seen.
    const auto members = verifications.empty() ? RunMembers() : snapshotMembers(items, rules);
    RunningApplicationsForRun runningApplications(m_runningApplications);
    const Trash::Folders trash(rules.mounts());
    TrashedFolders trashedFolders;
    deleterparts::RunJournal journal;
    ItemContext context{permanent,    rules,
                        trash,        trashedFolders,
                        members,      protectRunningApplications ? &runningApplications : nullptr,
                        stop,         m_beforeAct,
                        itemProgress, journal};

    // Rules first: what needs no walk is decided for every item before anything is measured, and a refused
    // item is never walked ("/" is refused at once, not after a walk of the whole disk).
    std::vector<std::exception_ptr> refusals(items.size());
    std::vector<bool> refused(items.size(), false);
    for (std::size_t i = 0; i < items.size(); ++i) {
        refusals[i] = i < malformedCount ? std::make_exception_ptr(DeletionError::unsafePath())
                                         : refusalBeforeMeasuring(items[i], context);
        refused[i] = refusals[i] != nullptr;
    }

    // What each item frees is measured before anything goes, over the run's whole set: a file counts only
    // when all its names lie among the items, and a move to the Trash, which keeps every name, must not
    // change what the items after it are found to free. Without the memory for it, the items go unmeasured.
    std::vector<std::filesystem::path> measuredPaths(items);
    for (std::size_t i = 0; i < items.size(); ++i)
        if (refused[i])
            measuredPaths[i].clear();
    std::vector<CleanupOperation::Measurement> measured(items.size());
    try {
        measured = CleanupOperation::measureSet(measuredPaths, stop).items;
    } catch (const std::bad_alloc&) {
    }

    // Before the first item moves, the private name of every item that goes for good is in the journal,
    // written once for the run: every item of a permanent run, and those of a move run that lie in a trash.
    std::vector<bool> unjournaled(refused);
    bool anyForGood = permanent;
    if (!permanent) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            bool trashed = false;
            if (!refused[i]) {
                std::error_code error;
                const auto folder = rules.folderToOpen(items[i], error);
                const auto handle = error ? DirectoryHandle() : openFolderWithoutLinks(folder, error);
                FileStat folderInfo;
                trashed = !error && !statOpen(handle.fd(), folderInfo) &&
                          trashedFolders.hold(handle.fd(), folderInfo.identity);
            }
            unjournaled[i] = !trashed;
            anyForGood = anyForGood || trashed;
        }
    }
    std::vector<std::optional<RemovalJournal::Entry>> planned(items.size());
    if (anyForGood && m_journal)
        journal = deleterparts::beginJournal(m_journal, operation.id, source, items, unjournaled, measured,
                                             volumesBefore, rules, permanent, planned);

    DeletionResult result;
    const int total = static_cast<int>(items.size());
    for (int index = 0; index < total; ++index) {
        const auto at = static_cast<std::size_t>(index);
        const auto& item = items[at];
        const auto found = verifications.find(item);
        const DuplicateVerification* verification = found == verifications.end() ? nullptr : found->second;
        CleanupOperation::Item record{item, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        const auto& measurement = measured[at];
        bool checked = false;
        auto trashed = Trash::Place::outside;
        journal.privateName.clear();
        try {
            if (refusals[at])
                std::rethrow_exception(refusals[at]);
            const auto& plan = planned[at];
            record.trashPath = processItem(item, verification, context, measurement, checked, trashed,
                                           plan ? &*plan : nullptr);
            record.logicalBytes = measurement.bytes;
            record.freedBytes = measurement.freedBytes;
            result.successfulDeletions.push_back(item);
            result.processedBytes += record.gainedBytes().value_or(0);
        } catch (...) {
            auto failure = failureOf(item, std::current_exception());
            record.error = failure.error;
            if (checked) {
                record.logicalBytes = measurement.bytes;
                record.freedBytes = measurement.freedBytes;
            }
            if (failure.partlyDone()) {
                record.removedFiles = failure.removedFiles;
                record.removedBytes = failure.removedBytes;
                result.processedBytes += failure.removedBytes.value_or(0);
            }
            result.failedDeletions.push_back(std::move(failure));
        }
        // Known once the item's folder was opened, whether it then went or not.
        record.purgedFromTrash = trashed != Trash::Place::outside;
        record.insideTrashedItem = trashed == Trash::Place::withinEntry;
        // What became of each item, as it is recorded: a run cut short is recorded whole at the next start.
        journal.notes.finished(journal.privateName, record);
        operation.items.push_back(std::move(record));
        if (progress)
            progress(index + 1, total);
    }

    for (auto& volume : volumesBefore) {
        volume.after = CleanupOperation::freeSpace(volume.path);
        operation.volumes.push_back(volume);
    }
    operation.finishedAt = QDateTime::currentDateTimeUtc();
    operation.unprotected = journal.unprotected;

    if (m_history && !operation.items.empty()) {
        try {
            m_history->appendOperation(operation);
            // Noted once the record is in: the history is what says a run was recorded, and this note
            // only spares the next start a look for a record the history may have dropped as too old.
            journal.notes.inHistory(operation.id);
        } catch (const BrimvaleError& error) {
            result.historyError =
                QStringLiteral("Cleanup finished, but its history could not be saved: ") + error.message();
        } catch (const std::exception& error) {
            result.historyError = QStringLiteral("Cleanup finished, but its history could not be saved: ") +
                                  QString::fromLocal8Bit(error.what());
        }
    }
    // A run whose record could not be saved stays in the journal, owed, whatever it did (moves to the Trash
    // too), with its record whole in its notes: the next start records it once.
    if (!result.historyError) {
        deleterparts::settleJournal(journal);
    } else if (m_journal) {
        journal.notes = {};
        try {
            m_journal->owe(operation);
        } catch (...) {
            // The user is told the record was not saved; a run in the journal is still finished from its
            // notes.
        }
    }
    result.operation = std::move(operation);
    return result;
}

namespace {

/// `FileDeleter::isDeletionAllowed` for a well-formed `url` under rules already read.
bool isAllowedBy(const DeletionRules& rules, const std::filesystem::path& url)
{
    std::error_code error;
    const auto target = standardizedPath(std::filesystem::weakly_canonical(url, error));
    if (error)
        return false;
    if (!rules.allowsPath(target))
        return false;
    FileStat item;
    std::optional<FileIdentity> identity;
    if (!statPath(target, item))
        identity = item.identity;
    // The folders that hold the target as they are on disk, from the nearest one that exists.
    for (auto folderPath = target.parent_path();; folderPath = folderPath.parent_path()) {
        const auto folder = openFolderWithoutLinks(folderPath, error);
        if (folder.isOpen()) {
            if (folderPath == target.parent_path() && Trash::isVolumeTrash(folder.fd(), target.filename()))
                return false;
            return rules.allowsIdentity(identity, enclosingFolders(folder.fd(), folderPath, rules.mounts()));
        }
        if (folderPath == folderPath.parent_path())
            return rules.allowsIdentity(identity, {});
    }
}

} // namespace

bool FileDeleter::isDeletionAllowed(const std::filesystem::path& url,
                                    const std::vector<std::filesystem::path>& allowedRoots)
{
    if (!isInNormalForm(url.native()))
        return false;
    return isAllowedBy(DeletionRules(allowedRoots), url);
}

std::vector<bool> FileDeleter::areDeletionsAllowed(const std::vector<std::filesystem::path>& urls,
                                                   const std::vector<std::filesystem::path>& allowedRoots)
{
    // Reading the rules (the mount table, the protected folders on disk) costs far more than one item's
    // check: thousands of marks read them once.
    std::vector<bool> allowed(urls.size(), false);
    std::optional<DeletionRules> rules;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (!isInNormalForm(urls[i].native()))
            continue;
        if (!rules)
            rules.emplace(allowedRoots);
        allowed[i] = isAllowedBy(*rules, urls[i]);
    }
    return allowed;
}

void FileDeleter::setBeforeActForTesting(BeforeAct beforeAct)
{
    std::lock_guard lock(m_mutex);
    m_beforeAct = std::move(beforeAct);
}

std::span<const char* const> FileDeleter::protectedExactPaths()
{
    return protectedFolderPaths();
}

std::span<const char* const> FileDeleter::protectedSubtrees()
{
    return protectedTreePaths();
}

} // namespace brimvale
