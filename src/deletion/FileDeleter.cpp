#include "deletion/FileDeleter.h"

#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "base/FileHash.h"
#include "base/FileHelpers.h"
#include "base/NormalizedSelection.h"
#include "base/Task.h"
#include "deletion/DeletionRules.h"
#include "deletion/EnclosingFolders.h"
#include "deletion/FileDeleterParts.h"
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
#include <unordered_map>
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

/// Running out of memory in words: the system's own text ("Cannot allocate memory") reads as a fault of
/// the disk.
const QString outOfMemoryText = QStringLiteral("There was not enough memory to go on");

/// Why a removal stopped, as the user reads it.
QString removalFailureReason(int error)
{
    return error == ENOMEM ? outOfMemoryText : SystemError::describe(error);
}

/// A failure before anything of `item` went, in words that say so.
QString nothingDeleted(const QString& reason, const std::filesystem::path& item)
{
    return QStringLiteral("%1; nothing of %2 was deleted.")
        .arg(reason, QFile::decodeName(item.filename().c_str()));
}

} // namespace

namespace deleterparts {

Remains measureRemains(int folderFd, const std::string& name)
{
    DiskUsageCount count;
    count.beginItem();
    const auto usage = measureDiskUsage(folderFd, name, {}, {}, &count);
    Remains remains;
    remains.found = usage.readable;
    remains.files = usage.files;
    if (usage.readable && usage.complete)
        remains.freedBytes = count.freedBytes();
    return remains;
}

GonePart gonePart(const CleanupOperation::Measurement& before, const Remains& remains)
{
    GonePart gone;
    gone.files = std::max<std::int64_t>(0, before.files - remains.files);
    const auto freedBefore = before.freedBytes ? before.freedBytes : before.bytes;
    if (freedBefore && remains.freedBytes)
        gone.bytes = std::max<std::int64_t>(0, *freedBefore - *remains.freedBytes);
    return gone;
}

QString partlyDeletedText(const GonePart& gone, bool beforeInterruption)
{
    QString text = QStringLiteral("partly deleted: ") +
                   countText(gone.files, QStringLiteral("file"), QStringLiteral("files"));
    if (gone.bytes)
        text += QStringLiteral(", ") + formatByteCount(*gone.bytes);
    return text + (beforeInterruption ? QStringLiteral(" removed before the interruption")
                                      : QStringLiteral(" removed"));
}

QString whyNotRemoved(const CheckedRemoval& removal, const std::filesystem::path& folderPath,
                      const std::string& name)
{
    if (removal.obstacle) {
        const int error = removal.obstacle->error.value();
        const auto shownName = QFile::decodeName(name.c_str());
        if (error == EXDEV)
            return removal.obstacle->path.empty()
                       ? QStringLiteral("%1 is a mount point").arg(shownName)
                       : QStringLiteral("%1 holds the mount point %2: unmount it first")
                             .arg(shownName, shownPath(folderPath / name / removal.obstacle->path));
        const auto blocked =
            removal.obstacle->path.empty() ? folderPath / name : folderPath / name / removal.obstacle->path;
        // An immutable or append-only flag is the system's "not permitted"; to the user both say that they
        // may not remove it.
        return QStringLiteral("%1: %2 cannot be removed")
            .arg(SystemError::describe(error == EPERM ? EACCES : error), shownPath(blocked));
    }
    if (removal.error)
        return removalFailureReason(removal.error.value());
    return {};
}

} // namespace deleterparts

namespace {

/// What the part of an item that a failed removal took away freed: what the whole item freed, measured
/// before, less what its remains (`remainsName` in the open folder) free on their own.
std::optional<std::int64_t> removedPart(int folderFd, const std::string& remainsName,
                                        const CleanupOperation::Measurement& before)
{
    return deleterparts::gonePart(before, deleterparts::measureRemains(folderFd, remainsName)).bytes;
}

} // namespace

namespace deleterparts {

[[noreturn]] void failRemoval(const CheckedRemoval& removal, int folderFd,
                              const std::filesystem::path& folderPath, const std::string& name,
                              const CleanupOperation::Measurement& measurement)
{
    const auto itemPath = folderPath / name;
    // Nothing of the item went: said in words, with where it was left when that is not its own name.
    const auto nothingWent = [&](const QString& reason) {
        QString message = nothingDeleted(reason, itemPath);
        if (removal.undone && removal.undone->place != UndoneMove::Place::ownName)
            message += QStringLiteral(" It was left beside it as \"%1\".")
                           .arg(QFile::decodeName(removal.undone->name.c_str()));
        return BrimvaleError(message);
    };
    if (removal.obstacle) {
        // A mount point inside is the refusal the rules give an item that holds one.
        if (removal.obstacle->error.value() == EXDEV)
            throw DeletionError::mountPoint(name, removal.obstacle->path.empty()
                                                      ? std::nullopt
                                                      : std::optional(itemPath / removal.obstacle->path));
        throw nothingWent(whyNotRemoved(removal, folderPath, name));
    }
    const int error = removal.error.value();
    const QString reason = removalFailureReason(error);
    if (removal.filesRemoved > 0) {
        // What remains is measured where it lies now: under its own name, beside it, or (when it could not
        // be moved back) under the private name.
        std::optional<std::filesystem::path> remains;
        std::optional<std::int64_t> bytes;
        if (removal.undone) {
            remains = folderPath / removal.undone->name;
            bytes = removedPart(folderFd, removal.undone->name, measurement);
        }
        QString message =
            reason + QStringLiteral("; ") + partlyDeletedText({removal.filesRemoved, bytes}, false);
        if (remains)
            message += QStringLiteral("; %1 remains").arg(shownPath(*remains));
        throw PartlyDeleted(message + QLatin1Char('.'), removal.filesRemoved, bytes, std::move(remains));
    }
    if (removal.undone)
        throw nothingWent(reason);
    throw SystemError(error);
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
    } catch (const SystemError& error) {
        // The system refused before anything of the item went (what fails part-way is `PartlyDeleted`).
        return {item, Kind::failed,
                nothingDeleted(error.errorNumber() == ENOMEM ? outOfMemoryText : error.message(), item)};
    } catch (const BrimvaleError& error) {
        return {item, Kind::failed, error.message()};
    } catch (const std::bad_alloc&) {
        return {item, Kind::failed, nothingDeleted(outOfMemoryText, item)};
    } catch (const std::exception& error) {
        return {item, Kind::failed, nothingDeleted(QString::fromLocal8Bit(error.what()), item)};
    }
}

} // namespace deleterparts

namespace {

using deleterparts::failRemoval;
using deleterparts::failureOf;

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

/// Whether the folders of a run lie in a trash (`Trash::holdsTrashedItem`), each folder looked at once: the
/// items of a run mostly share a few folders, and each look walks up to the root.
class TrashedFolders
{
public:
    bool hold(int folderFd, const FileIdentity& folder)
    {
        const auto [known, added] = m_known.try_emplace(folder, false);
        if (added)
            known->second = Trash::holdsTrashedItem(folderFd);
        return known->second;
    }

private:
    std::unordered_map<FileIdentity, bool, FileIdentityHash> m_known;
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

/// The private name a permanent removal of the checked item takes: the one the run recorded for it, or,
/// for an item that has changed since (another folder, another file under its name), a fresh one recorded
/// now. Empty (a fresh one is then taken unrecorded) when the run has no journal.
std::string privateNameFor(const CheckedItem& item, const RemovalJournal::Entry* planned,
                           const CleanupOperation::Measurement& measurement,
                           deleterparts::RunJournal& journal)
{
    if (!journal.journal)
        return {};
    if (planned && planned->folder == item.folderPath && planned->name == item.name &&
        planned->names(item.info))
        return planned->privateName;
    int randomError = 0;
    auto fresh = newPrivateRemovalName(randomError);
    if (!fresh)
        return {};
    auto entry = deleterparts::journalEntry(item.folderPath, item.folder.fd(), item.folderInfo, item.name,
                                            item.info, *fresh, measurement);
    try {
        // A run whose plan recorded nothing is not in the journal yet: this entry brings it in, whole.
        if (journal.entries.empty())
            journal.journal->begin(journal.run, journal.source, {entry}, journal.volumes, journal.permanent);
        else
            journal.journal->record(journal.run, entry);
        journal.entries.push_back(std::move(entry));
        if (journal.entries.size() == 1)
            journal.notes = journal.journal->noteWriter(journal.run);
    } catch (...) {
        // Unrecorded, the removal still goes ahead (the disk may be full): the record says so.
        journal.unprotected = deleterparts::unprotectedText(errorMessage(std::current_exception()));
    }
    return std::move(*fresh);
}

/// Checks and removes one item, measured as `measurement` before the run; returns its path in the Trash
/// after a move. Throws the item's failure; `measured` says whether it came after the item's checks, and
/// `purged` whether the item was one already in a trash that a move run removes for good.
std::optional<std::filesystem::path>
processItem(const std::filesystem::path& item, const FileDeleter::DuplicateVerification* verification,
            const ItemContext& context, const CleanupOperation::Measurement& measurement, bool& measured,
            bool& purged, const RemovalJournal::Entry* planned)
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
    purged = !context.permanent && context.trashedFolders.hold(folderFd, checked.folderInfo.identity);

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
        const auto privateName = privateNameFor(checked, planned, measurement, journal);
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
        journal.privateName.clear();
        try {
            if (refusals[at])
                std::rethrow_exception(refusals[at]);
            const auto& plan = planned[at];
            record.trashPath = processItem(item, verification, context, measurement, checked,
                                           record.purgedFromTrash, plan ? &*plan : nullptr);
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
        // Noted before the record goes in: a run cut short in between is recorded once, never twice.
        journal.notes.recorded(true);
        try {
            m_history->appendOperation(operation);
        } catch (const BrimvaleError& error) {
            result.historyError =
                QStringLiteral("Cleanup finished, but its history could not be saved: ") + error.message();
        } catch (const std::exception& error) {
            result.historyError = QStringLiteral("Cleanup finished, but its history could not be saved: ") +
                                  QString::fromLocal8Bit(error.what());
        }
        if (result.historyError)
            journal.notes.recorded(false);
    }
    deleterparts::settleJournal(journal);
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

std::vector<bool> FileDeleter::areAlreadyTrashed(const std::vector<std::filesystem::path>& urls)
{
    // Items of one review mostly share a few folders: each is looked at once.
    std::map<std::filesystem::path, bool> trashedFolders;
    std::vector<bool> trashed(urls.size(), false);
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const auto item = standardizedPath(urls[i]);
        if (!item.is_absolute() || !item.has_filename())
            continue;
        auto [folder, added] = trashedFolders.try_emplace(item.parent_path(), false);
        if (added) {
            std::error_code error;
            const auto resolved = std::filesystem::canonical(item.parent_path(), error);
            const auto handle = error ? DirectoryHandle() : openFolderWithoutLinks(resolved, error);
            folder->second = !error && Trash::holdsTrashedItem(handle.fd());
        }
        trashed[i] = folder->second;
    }
    return trashed;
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
