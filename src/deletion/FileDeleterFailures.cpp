// How a removal that did not take its item whole is told: what went of it, what remains and where, and the
// text the user reads for every way an item can fail.

#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "base/Task.h"
#include "deletion/FileDeleterParts.h"
#include "platform/DiskUsage.h"

#include <QFile>
#include <algorithm>
#include <cerrno>

namespace brimvale {

using DeletionError = FileDeleter::DeletionError;

namespace deleterparts {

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

} // namespace deleterparts

namespace {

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

} // namespace brimvale
