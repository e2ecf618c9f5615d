// The content check of a duplicate copy before a run removes it: the copy and its keeper hashed from the
// descriptors that were checked, and checked again just before and just after the act.

#include "base/FileHash.h"
#include "base/FileHelpers.h"
#include "base/NormalizedSelection.h"
#include "deletion/EnclosingFolders.h"
#include "deletion/FileDeleterParts.h"
#include "platform/Trash.h"

#include <cerrno>
#include <fcntl.h>
#include <utility>

namespace brimvale::deleterparts {

using DeletionError = FileDeleter::DeletionError;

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

} // namespace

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

void recheckDuplicate(int folderFd, const std::string& name, const VerifiedDuplicate& verified)
{
    FileStat copy;
    FileStat keeper;
    if (statAt(folderFd, name.c_str(), copy) || !isSameFileUnchanged(copy, verified.copy) ||
        statAt(verified.keeperFolder.fd(), verified.keeperName.c_str(), keeper) ||
        !isSameFileUnchanged(keeper, verified.keeper))
        throw DeletionError::changedDuplicate();
}

bool isVerifiedCopy(const FileStat& moved, const VerifiedDuplicate& verified)
{
    FileStat keeper;
    return moved.isRegularFile && moved.identity == verified.copy.identity &&
           moved.mode == verified.copy.mode && moved.size == verified.copy.size &&
           moved.modified == verified.copy.modified &&
           !statAt(verified.keeperFolder.fd(), verified.keeperName.c_str(), keeper) &&
           isSameFileUnchanged(keeper, verified.keeper);
}

} // namespace brimvale::deleterparts
