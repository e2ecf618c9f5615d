#include "deletion/FileDeleter.h"

#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "base/FileHash.h"
#include "base/FileHelpers.h"
#include "base/NormalizedSelection.h"
#include "deletion/DeletionRules.h"
#include "deletion/EnclosingFolders.h"
#include "platform/DiskUsage.h"
#include "platform/FileStat.h"
#include "platform/ItemRemoval.h"
#include "platform/OwnFileChanges.h"
#include "platform/Trash.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <unordered_set>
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

FileDeleter::DeletionError FileDeleter::DeletionError::changedDuplicate()
{
    return {Reason::changedDuplicate, QStringLiteral("The duplicate or its retained copy changed or is "
                                                     "unavailable. Scan for duplicates again.")};
}

namespace {

/// An open file descriptor, closed on every way out.
class OpenFile
{
public:
    explicit OpenFile(int fd) : m_fd(fd) {}
    OpenFile(OpenFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { closeFileHandleQuietly(m_fd); }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

bool isGoneError(int errorNumber)
{
    return errorNumber == ENOENT || errorNumber == ENOTDIR || errorNumber == ELOOP;
}

/// A failure while checking a duplicate: "gone or no longer what was found" is a changed duplicate, any
/// other refusal of the system is reported as it is.
[[noreturn]] void failDuplicate(int errorNumber)
{
    if (isGoneError(errorNumber) || errorNumber == ENXIO)
        throw DeletionError::changedDuplicate();
    throw SystemError(errorNumber);
}

/// Opens the regular file `name` of the open folder for reading without following a link and without ever
/// waiting: a FIFO or device put in its place opens at once and is refused, never read. `snapshot` receives
/// what the descriptor refers to, which must be `expected`.
OpenFile openVerifiedFile(int folderFd, const std::string& name, const FileIdentity& expected,
                          FileStat& snapshot)
{
    OpenFile file(
        ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd() < 0)
        failDuplicate(errno);
    if (const auto error = statOpen(file.fd(), snapshot))
        throw SystemError(error.value());
    if (!snapshot.isRegularFile || snapshot.identity != expected)
        throw DeletionError::changedDuplicate();
    return file;
}

/// The identities of the items of a run as they were before anything was done, so that a keeper inside an
/// item is recognised even after that item went, and a keeper reached through another path (a hard link, a
/// bind mount) is recognised too. A set: a clean-up of thousands of copies costs one look-up per folder
/// above each keeper, not one per item.
using RunMembers = std::unordered_set<FileIdentity, FileIdentityHash>;

RunMembers snapshotMembers(const std::vector<std::filesystem::path>& items, const DeletionRules& rules)
{
    RunMembers members;
    for (const auto& item : items) {
        if (!item.is_absolute())
            continue;
        std::error_code error;
        const auto folder = rules.folderToOpen(item, error);
        FileStat info;
        if (!error && !statPath(folder / item.filename(), info))
            members.insert(info.identity);
    }
    return members;
}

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
                                  const Trash::Folders& trash, const std::stop_token& stop)
{
    if (!item.isRegularFile)
        throw DeletionError::changedDuplicate();
    VerifiedDuplicate verified;
    const auto copy = openVerifiedFile(folderFd, name, item.identity, verified.copy);

    // The keeper's folder is resolved once and opened without links; the keeper itself is never followed.
    const auto keeperPath = standardizedPath(verification.keeper);
    verified.keeperName = keeperPath.filename().string();
    if (!keeperPath.is_absolute() || verified.keeperName.empty())
        throw DeletionError::changedDuplicate();
    std::error_code error;
    const auto keeperFolderPath = std::filesystem::canonical(keeperPath.parent_path(), error);
    if (error)
        failDuplicate(error.value());
    // A copy in a trash survives only until the trash is emptied: it keeps nothing.
    if (trash.holds((keeperFolderPath / verified.keeperName).native()))
        throw DeletionError::changedDuplicate();
    verified.keeperFolder = openFolderWithoutLinks(keeperFolderPath, error);
    if (error)
        failDuplicate(error.value());
    FileStat keeper;
    if (const auto statError = statAt(verified.keeperFolder.fd(), verified.keeperName.c_str(), keeper))
        failDuplicate(statError.value());
    if (!keeper.isRegularFile || keeper.identity == item.identity || members.count(keeper.identity))
        throw DeletionError::changedDuplicate();
    for (const auto& folder :
         enclosingFolders(verified.keeperFolder.fd(), keeperFolderPath, rules.mounts())) {
        if (members.count(folder))
            throw DeletionError::changedDuplicate();
    }

    const auto keeperFile =
        openVerifiedFile(verified.keeperFolder.fd(), verified.keeperName, keeper.identity, verified.keeper);
    if (sha256HexOfDescriptor(keeperFile.fd(), stop) != verification.sha256)
        throw DeletionError::changedDuplicate();
    if (sha256HexOfDescriptor(copy.fd(), stop) != verification.sha256)
        throw DeletionError::changedDuplicate();
    return verified;
}

/// Just before the act: the copy's name still names the file that was hashed, unchanged, and so does the
/// keeper's. An editor that saved by writing a new file over the name ends here, before anything moves.
void recheckDuplicate(int folderFd, const std::string& name, const VerifiedDuplicate& verified)
{
    FileStat copy;
    FileStat keeper;
    if (statAt(folderFd, name.c_str(), copy) || !isSameFileUnchanged(copy, verified.copy) ||
        statAt(verified.keeperFolder.fd(), verified.keeperName.c_str(), keeper) ||
        !isSameFileUnchanged(keeper, verified.keeper))
        throw DeletionError::changedDuplicate();
}

/// After the move: what the move took is the copy that was hashed, with nothing written since, and the
/// keeper is still there unchanged. The move itself sets the copy's change time, so that time was compared
/// just before it (`recheckDuplicate`); a write since changes the modification time or the size.
bool isVerifiedCopy(const FileStat& moved, const VerifiedDuplicate& verified)
{
    FileStat keeper;
    return moved.isRegularFile && moved.identity == verified.copy.identity &&
           moved.mode == verified.copy.mode && moved.size == verified.copy.size &&
           moved.modified == verified.copy.modified &&
           !statAt(verified.keeperFolder.fd(), verified.keeperName.c_str(), keeper) &&
           isSameFileUnchanged(keeper, verified.keeper);
}

/// The failure of an item whose act took something else, after that was put back. Back under its own name,
/// nothing happened that the user needs to know beyond the refusal; anywhere else, the text says where it
/// was left.
[[noreturn]] void failUndone(const UndoneMove& undone, bool verified, bool permanent)
{
    switch (undone.place) {
    case UndoneMove::Place::ownName:
        if (verified)
            throw DeletionError::changedDuplicate();
        throw DeletionError::unsafePath();
    case UndoneMove::Place::recoveryName:
        throw BrimvaleError(QStringLiteral("Another item took this one's place while it was being removed, "
                                           "and was left beside it as \"") +
                            QString::fromStdString(undone.name) + QStringLiteral("\"."));
    case UndoneMove::Place::movedAway:
        break;
    }
    throw BrimvaleError(QStringLiteral("Another item took this one's place while it was being removed, and "
                                       "could not be put back: ") +
                        SystemError::describe(undone.error.value()) +
                        (permanent ? QStringLiteral(". It was left beside it as \"")
                                   : QStringLiteral(". It was left in the Trash as \"")) +
                        QString::fromStdString(undone.name) + QStringLiteral("\"."));
}

/// A removal for good that failed part-way, with what it took and where what remains lies.
class PartlyDeleted : public BrimvaleError
{
public:
    PartlyDeleted(QString message, std::int64_t files, std::optional<std::int64_t> bytes,
                  std::optional<std::filesystem::path> remains)
        : BrimvaleError(std::move(message)), files(files), bytes(bytes), remains(std::move(remains))
    {}

    std::int64_t files;
    std::optional<std::int64_t> bytes;
    std::optional<std::filesystem::path> remains;
};

QString shownPath(const std::filesystem::path& path)
{
    return QFile::decodeName(path.c_str());
}

/// What the part of an item that a failed removal took away freed: what the whole item freed, measured
/// before, less what its remains (`remainsName` in the open folder) free on their own.
std::optional<std::int64_t> removedPart(int folderFd, const std::string& remainsName,
                                        const CleanupOperation::Measurement& before)
{
    const auto freedBefore = before.freedBytes ? before.freedBytes : before.bytes;
    if (!freedBefore)
        return std::nullopt;
    DiskUsageCount count;
    count.beginItem();
    const auto usage = measureDiskUsage(folderFd, remainsName, {}, {}, &count);
    if (!usage.readable || !usage.complete)
        return std::nullopt;
    return std::max<std::int64_t>(0, *freedBefore - count.freedBytes());
}

/// Throws the failure of a removal for good that did not take the item `name` of the open folder whole:
/// refused by the check before it, or stopped part-way.
[[noreturn]] void failRemoval(const CheckedRemoval& removal, int folderFd,
                              const std::filesystem::path& folderPath, const std::string& name,
                              const CleanupOperation::Measurement& measurement)
{
    const auto itemPath = folderPath / name;
    const bool putAside = removal.undone && removal.undone->place != UndoneMove::Place::ownName;
    if (removal.obstacle) {
        const int error = removal.obstacle->error.value();
        // A mount point inside is the refusal the rules give an item that holds one.
        if (error == EXDEV)
            throw DeletionError::unsafePath();
        const auto blocked = removal.obstacle->path.empty() ? itemPath : itemPath / removal.obstacle->path;
        // An immutable or append-only flag is the system's "not permitted"; to the user both say that they
        // may not remove it.
        QString message = QStringLiteral("%1: %2 cannot be removed; nothing of %3 was deleted.")
                              .arg(SystemError::describe(error == EPERM ? EACCES : error), shownPath(blocked),
                                   QFile::decodeName(name.c_str()));
        if (putAside)
            message += QStringLiteral(" It was left beside it as \"%1\".")
                           .arg(QFile::decodeName(removal.undone->name.c_str()));
        throw BrimvaleError(message);
    }
    const int error = removal.error.value();
    if (removal.filesRemoved > 0) {
        // What remains is measured where it lies now: under its own name, beside it, or (when it could not
        // be moved back) under the private name.
        std::optional<std::filesystem::path> remains;
        std::optional<std::int64_t> bytes;
        if (removal.undone) {
            remains = folderPath / removal.undone->name;
            bytes = removedPart(folderFd, removal.undone->name, measurement);
        }
        QString message = SystemError::describe(error) + QStringLiteral("; partly deleted: ") +
                          countText(removal.filesRemoved, QStringLiteral("file"), QStringLiteral("files"));
        message +=
            bytes ? QStringLiteral(", %1 removed").arg(formatByteCount(*bytes)) : QStringLiteral(" removed");
        if (remains)
            message += QStringLiteral("; %1 remains").arg(shownPath(*remains));
        throw PartlyDeleted(message + QLatin1Char('.'), removal.filesRemoved, bytes, std::move(remains));
    }
    if (putAside)
        throw BrimvaleError(SystemError::describe(error) +
                            QStringLiteral(". What remains was left beside it as \"") +
                            QFile::decodeName(removal.undone->name.c_str()) + QStringLiteral("\"."));
    throw SystemError(error);
}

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
    const RunMembers& members;
    RunningApplicationsForRun* runningApplications = nullptr; ///< null: no protection
    const std::stop_token& stop;
    const FileDeleter::BeforeAct& beforeAct;
    const FileDeleter::ItemProgress& itemProgress;
    RemovalJournal* journal = nullptr; ///< where a permanent run records its private names; null: nowhere
    QUuid run;
};

/// Checks and removes one item, measured as `measurement` before the run; returns its path in the Trash
/// after a move. Throws the item's failure; `measured` says whether it came after the item's checks.
std::optional<std::filesystem::path> processItem(const std::filesystem::path& item,
                                                 const FileDeleter::DuplicateVerification* verification,
                                                 const ItemContext& context,
                                                 const CleanupOperation::Measurement& measurement,
                                                 bool& measured, const RemovalJournal::Entry* planned)
{
    if (context.runningApplications) {
        if (const auto owner = RunningApplication::owner(item, context.runningApplications->now()))
            throw DeletionError::runningApplication(*owner);
    }
    if (context.stop.stop_requested())
        throw CancellationError();
    // A relative path would be read against the working folder, which is no folder the user chose; one not
    // in normal form names something other than it reads.
    if (!isInNormalForm(item.native()))
        throw DeletionError::unsafePath();

    // The item's folder is resolved once and opened without following any link; every rule is run on the
    // path and identity of that folder, and every act is relative to its descriptor. A folder on the way
    // swapped for a link can only make the open fail: nothing is resolved by path after this.
    const auto& rules = context.rules;
    const auto name = item.filename().string();
    std::error_code error;
    const auto folderPath = rules.folderToOpen(item, error);
    DirectoryHandle folder;
    if (!error)
        folder = openFolderWithoutLinks(folderPath, error);
    if (error) {
        // A link where a folder was, below an allowed root, is a link on the way: refused like a link.
        std::error_code resolveError;
        if (error.value() == ELOOP ||
            !rules.allowsPath(standardizedPath(std::filesystem::weakly_canonical(item, resolveError))))
            throw DeletionError::unsafePath();
        throw SystemError(error.value());
    }
    if (name.empty() || !rules.allowsPath(folderPath / name))
        throw DeletionError::unsafePath();
    FileStat info;
    if (const auto statError = statAt(folder.fd(), name.c_str(), info))
        throw SystemError(statError.value());
    FileStat folderInfo;
    if (const auto statError = statOpen(folder.fd(), folderInfo))
        throw SystemError(statError.value());
    if (info.isSymbolicLink || info.isMountRoot || info.identity.device != folderInfo.identity.device ||
        Trash::isVolumeTrash(folder.fd(), name))
        throw DeletionError::unsafePath();
    if (!rules.allowsIdentity(info.identity, enclosingFolders(folder.fd(), folderPath, rules.mounts())))
        throw DeletionError::unsafePath();

    std::optional<VerifiedDuplicate> verified;
    if (verification)
        verified = verifyDuplicate(folder.fd(), name, info, *verification, context.members, rules,
                                   context.trash, context.stop);

    measured = true;
    if (context.stop.stop_requested())
        throw CancellationError();

    if (verified)
        recheckDuplicate(folder.fd(), name, *verified);
    if (context.beforeAct)
        context.beforeAct(folder.fd(), name);

    // Act first, then check what the act took, then undo it if that is not what was judged: a check before
    // the act could never close the window in which the name is pointed at another file.
    const MovedItemCheck isJudgedItem = [&](const FileStat& moved) {
        return verified ? isVerifiedCopy(moved, *verified) : moved.identity == info.identity;
    };
    if (context.permanent) {
        RemovalProgress removal;
        if (context.itemProgress)
            removal = [&](std::int64_t removed) { context.itemProgress(removed, measurement.files); };
        // The private name is in the journal before the item takes it, so that a run cut short is finished
        // at the next start. The run recorded every item at its start; one that has changed since (another
        // folder, another file under its name) is recorded again.
        std::string privateName;
        if (context.journal) {
            if (planned && planned->folder == folderPath && planned->name == name && planned->names(info)) {
                privateName = planned->privateName;
            } else {
                int randomError = 0;
                if (auto fresh = newPrivateRemovalName(randomError)) {
                    try {
                        context.journal->record(context.run,
                                                {folderPath, name, *fresh, info.identity, info.created});
                    } catch (const BrimvaleError&) {
                        // Unrecorded, the removal still goes ahead: a cut short could only be finished by
                        // hand.
                    }
                    privateName = std::move(*fresh);
                }
            }
        }
        const auto removed =
            removeCheckedItem(folder.fd(), name, info.identity.device, isJudgedItem, privateName, removal);
        if (removed.obstacle || removed.error)
            failRemoval(removed, folder.fd(), folderPath, name, measurement);
        if (removed.undone)
            failUndone(*removed.undone, verified.has_value(), true);
        // An item purged from the Trash takes its record along.
        Trash::forgetRemovedItem(folder.fd(), name);
        return std::nullopt;
    }
    auto move = Trash::moveToTrash(folder.fd(), folderPath, name, isJudgedItem);
    if (move.undone)
        failUndone(*move.undone, verified.has_value(), false);
    return std::move(move.trashedPath);
}

FileDeleter::FailedDeletion failureOf(const std::filesystem::path& item, std::exception_ptr exception)
{
    using Kind = FileDeleter::FailedDeletion::Kind;
    try {
        std::rethrow_exception(exception);
    } catch (const DeletionError& error) {
        static constexpr Kind kinds[] = {Kind::runningApplication, Kind::unsafePath, Kind::changedDuplicate};
        return {item, kinds[static_cast<int>(error.reason())], error.message()};
    } catch (const CancellationError& error) {
        return {item, Kind::cancelled, error.message()};
    } catch (const PartlyDeleted& error) {
        return {item, Kind::failed, error.message(), error.files, error.bytes, error.remains};
    } catch (const BrimvaleError& error) {
        return {item, Kind::failed, error.message()};
    } catch (const std::exception& error) {
        return {item, Kind::failed, QString::fromLocal8Bit(error.what())};
    }
}

/// Records the private name each item of a permanent run will take, with its folder and identity as they are
/// now, in `journal`, durably, before anything moves: the journal to use in the run, or null when it could
/// not be written (a full disk, an unwritable data folder), as the removal then still goes ahead.
RemovalJournal* beginJournal(RemovalJournal& journal, const QUuid& run, const QString& source,
                             const std::vector<std::filesystem::path>& items, std::size_t refusedCount,
                             const DeletionRules& rules,
                             std::vector<std::optional<RemovalJournal::Entry>>& planned)
{
    std::vector<RemovalJournal::Entry> entries;
    for (std::size_t i = refusedCount; i < items.size(); ++i) {
        std::error_code error;
        const auto folder = rules.folderToOpen(items[i], error);
        FileStat info;
        if (error || statPath(folder / items[i].filename(), info))
            continue;
        int randomError = 0;
        auto name = newPrivateRemovalName(randomError);
        if (!name)
            continue;
        planned[i] = RemovalJournal::Entry{folder, items[i].filename().native(), std::move(*name),
                                           info.identity, info.created};
        entries.push_back(*planned[i]);
    }
    try {
        journal.begin(run, source, entries);
        return &journal;
    } catch (const BrimvaleError&) {
        std::fill(planned.begin(), planned.end(), std::nullopt);
        return nullptr;
    }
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
    std::vector<std::optional<std::int64_t>> freeBefore;
    for (const auto& volume : volumes)
        freeBefore.push_back(CleanupOperation::freeSpace(volume));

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
    const auto refusedCount = items.size();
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
    ItemContext context{permanent,
                        rules,
                        trash,
                        members,
                        protectRunningApplications ? &runningApplications : nullptr,
                        stop,
                        m_beforeAct,
                        itemProgress,
                        nullptr,
                        {}};

    // What each item frees is measured before anything goes, over the run's whole set: a file counts only
    // when all its names lie among the items, and a move to the Trash, which keeps every name, must not
    // change what the items after it are found to free.
    std::vector<std::filesystem::path> measuredPaths(items);
    for (std::size_t i = 0; i < refusedCount; ++i)
        measuredPaths[i].clear();
    const auto measured = CleanupOperation::measureSet(measuredPaths, stop);

    // Before the first item moves, every item's private name is in the journal, written once for the run.
    std::vector<std::optional<RemovalJournal::Entry>> planned(items.size());
    if (permanent && m_journal)
        context.journal = beginJournal(*m_journal, operation.id, source, items, refusedCount, rules, planned);
    context.run = operation.id;

    DeletionResult result;
    const int total = static_cast<int>(items.size());
    for (int index = 0; index < total; ++index) {
        const auto& item = items[static_cast<std::size_t>(index)];
        const auto found = verifications.find(item);
        const DuplicateVerification* verification = found == verifications.end() ? nullptr : found->second;
        CleanupOperation::Item record{item, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        const auto& measurement = measured.items[static_cast<std::size_t>(index)];
        bool checked = false;
        try {
            if (static_cast<std::size_t>(index) < refusedCount)
                throw DeletionError::unsafePath();
            const auto& plan = planned[static_cast<std::size_t>(index)];
            record.trashPath =
                processItem(item, verification, context, measurement, checked, plan ? &*plan : nullptr);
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
        operation.items.push_back(std::move(record));
        if (progress)
            progress(index + 1, total);
    }

    for (std::size_t i = 0; i < volumes.size(); ++i)
        operation.volumes.push_back({volumes[i], freeBefore[i], CleanupOperation::freeSpace(volumes[i])});
    operation.finishedAt = QDateTime::currentDateTimeUtc();
    if (context.journal) {
        try {
            context.journal->finish(operation.id);
        } catch (const BrimvaleError&) {
            // Left in the journal, the run's names are looked for at the next start and found gone.
        }
    }

    if (m_history && !operation.items.empty()) {
        try {
            m_history->appendOperation(operation);
        } catch (const BrimvaleError& error) {
            result.historyError =
                QStringLiteral("Cleanup finished, but its history could not be saved: ") + error.message();
        } catch (const std::exception& error) {
            result.historyError = QStringLiteral("Cleanup finished, but its history could not be saved: ") +
                                  QString::fromLocal8Bit(error.what());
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

std::vector<CleanupOperation> FileDeleter::finishInterruptedRemovals()
{
    std::lock_guard lock(m_mutex);
    std::vector<CleanupOperation> recorded;
    if (!m_journal)
        return recorded;
    std::vector<RemovalJournal::Run> runs;
    try {
        runs = m_journal->interruptedRuns();
    } catch (const BrimvaleError&) {
        return recorded;
    }
    for (const auto& run : runs) {
        // Only what is still there under its private name, as the same file, in a folder reached without a
        // link and on the item's own file system, is finished; anything else is no longer the run's.
        struct Found
        {
            const RemovalJournal::Entry* entry;
            DirectoryHandle folder;
        };
        std::vector<Found> found;
        for (const auto& entry : run.entries) {
            std::error_code error;
            auto folder = openFolderWithoutLinks(entry.folder, error);
            FileStat item;
            FileStat folderInfo;
            if (error || statAt(folder.fd(), entry.privateName.c_str(), item) || !entry.names(item) ||
                item.isMountRoot || statOpen(folder.fd(), folderInfo) ||
                folderInfo.identity.device != item.identity.device)
                continue;
            found.push_back({&entry, std::move(folder)});
        }
        if (!found.empty()) {
            CleanupOperation operation;
            operation.id = QUuid::createUuid();
            operation.startedAt = QDateTime::currentDateTimeUtc();
            operation.source = run.source + QStringLiteral(" (finished after an interruption)");
            operation.permanent = true;
            std::vector<std::filesystem::path> privatePaths;
            for (const auto& item : found)
                privatePaths.push_back(item.entry->folder / item.entry->privateName);
            const auto volumes = CleanupOperation::volumeURLs(privatePaths);
            std::vector<std::optional<std::int64_t>> freeBefore;
            for (const auto& volume : volumes)
                freeBefore.push_back(CleanupOperation::freeSpace(volume));
            const auto measured = CleanupOperation::measureSet(privatePaths);
            for (std::size_t i = 0; i < found.size(); ++i) {
                const auto& entry = *found[i].entry;
                const int folderFd = found[i].folder.fd();
                const auto& measurement = measured.items[i];
                CleanupOperation::Item record{entry.folder / entry.name, std::nullopt, measurement.bytes,
                                              std::nullopt, measurement.freedBytes};
                try {
                    const auto removed = finishPrivateRemoval(folderFd, entry.privateName, entry.name,
                                                              entry.identity.device, entry.identity);
                    if (removed.obstacle || removed.error)
                        failRemoval(removed, folderFd, entry.folder, entry.name, measurement);
                    Trash::forgetRemovedItem(folderFd, entry.name);
                } catch (...) {
                    const auto failure = failureOf(record.originalPath, std::current_exception());
                    record.error = failure.error;
                    if (failure.partlyDone()) {
                        record.removedFiles = failure.removedFiles;
                        record.removedBytes = failure.removedBytes;
                    }
                }
                operation.items.push_back(std::move(record));
            }
            for (std::size_t i = 0; i < volumes.size(); ++i)
                operation.volumes.push_back(
                    {volumes[i], freeBefore[i], CleanupOperation::freeSpace(volumes[i])});
            operation.finishedAt = QDateTime::currentDateTimeUtc();
            if (m_history) {
                try {
                    m_history->appendOperation(operation);
                } catch (const BrimvaleError&) {
                    // The removal is done all the same; Cleanup History reports a history it cannot read.
                }
            }
            recorded.push_back(std::move(operation));
        }
        try {
            m_journal->finish(run.id);
        } catch (const BrimvaleError&) {
            // Looked at again at the next start, the names are found gone.
        }
    }
    return recorded;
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
