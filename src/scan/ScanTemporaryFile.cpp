#include "scan/ScanTemporaryFile.h"

#include "base/BrimvaleError.h"
#include "platform/FileStat.h"
#include "platform/XdgFolders.h"
#include "scan/ScanIndexDatabase.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace brimvale {
namespace {

constexpr std::array<std::string_view, 2> temporaryPrefixes = {"scan-", "refresh-"};
constexpr std::array<std::string_view, 3> journalSuffixes = {"-journal", "-wal", "-shm"};

/// Whether `name` is a prefix of `temporaryPrefixes` followed by a UUID in the form the scan writes it (32
/// upper-case hexadecimal digits in groups 8-4-4-4-12) and ".sqlite": exactly the names the scan makes, never
/// one a user could have chosen ("scan-notes.txt", "refresh-plan.md").
bool isTemporaryDatabaseName(std::string_view name)
{
    constexpr std::string_view extension = ".sqlite";
    constexpr std::size_t uuidLength = 36;
    for (const auto prefix : temporaryPrefixes) {
        if (name.size() != prefix.size() + uuidLength + extension.size() || !name.starts_with(prefix) ||
            !name.ends_with(extension))
            continue;
        const auto uuid = name.substr(prefix.size(), uuidLength);
        for (std::size_t i = 0; i < uuidLength; ++i) {
            const char c = uuid[i];
            const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
            if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
                return false;
        }
        return true;
    }
    return false;
}

/// The database file a journal name belongs to; empty for a name that is no journal of a scan's file.
std::string_view journalOwner(std::string_view name)
{
    for (const auto suffix : journalSuffixes) {
        if (name.size() > suffix.size() && name.ends_with(suffix) &&
            isTemporaryDatabaseName(name.substr(0, name.size() - suffix.size())))
            return name.substr(0, name.size() - suffix.size());
    }
    return {};
}

// The lock is an open-file-description lock on the file's first byte. SQLite locks bytes a gigabyte into a
// file and never the first one, so this lock and SQLite's never meet, and unlike a classic POSIX lock it is
// not dropped when some other descriptor of the file is closed. A holder takes it shared; the sweep asks
// for it exclusively and gets it only when nobody holds the file.
bool lockFirstByte(int fd, short type)
{
    struct flock lock
    {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

/// Makes `path` appear already locked: an unnamed file is locked first and then given its name, so no sweep
/// can find it unlocked in between. Returns the descriptor, or -1 where the file system or a missing /proc
/// does not allow it.
int createLockedUnnamed(const std::filesystem::path& path)
{
    const int fd = ::open(path.parent_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (!lockFirstByte(fd, F_RDLCK) ||
        ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

ScanTemporaryFile::ScanTemporaryFile(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path))
{}

bool ScanTemporaryFile::isTemporaryName(std::string_view name)
{
    return isTemporaryDatabaseName(name) || !journalOwner(name).empty();
}

ScanTemporaryFile::ScanTemporaryFile(ScanTemporaryFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path))
{}

ScanTemporaryFile& ScanTemporaryFile::operator=(ScanTemporaryFile&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

ScanTemporaryFile::~ScanTemporaryFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

ScanTemporaryFile ScanTemporaryFile::create(const std::filesystem::path& indexFile, std::string_view prefix)
{
    createFolders(indexFile.parent_path(), 0700);
    auto path = ScanIndexDatabase::companionFile(indexFile, prefix);
    int fd = createLockedUnnamed(path);
    if (fd < 0) {
        // Without unnamed files the name exists for a moment before its lock; a sweep at that very moment
        // could take the file for a dead scan's. The scan would then fail at its end, and nothing is lost.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // The folder is named: the file it could not make is nowhere a user could look for it.
        if (fd < 0)
            throw SystemError::aboutFile(errno, path.parent_path());
        lockFirstByte(fd, F_RDLCK);
    }
    // The file was made with 0600; a umask that took more away would keep SQLite from writing it.
    if (::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        throw SystemError::aboutFile(error, path.parent_path());
    }
    return ScanTemporaryFile(fd, std::move(path));
}

void ScanTemporaryFile::removeStale(const std::filesystem::path& folder)
{
    std::error_code error;
    const auto directory = DirectoryHandle::open(folder, error);
    if (error)
        return;
    const auto names = directory.listNames(error);
    if (error)
        return;

    std::vector<std::string_view> journals;
    std::set<std::string_view> removed;
    for (const auto& name : names) {
        if (!journalOwner(name).empty()) {
            journals.push_back(name);
            continue;
        }
        if (!isTemporaryDatabaseName(name))
            continue;
        const int fd = ::openat(directory.fd(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened
        {};
        struct stat named
        {};
        // Only a regular file nobody holds goes, and only while the name still leads to the file checked.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && lockFirstByte(fd, F_WRLCK) &&
            ::fstatat(directory.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
            ::unlinkat(directory.fd(), name.c_str(), 0) == 0)
            removed.insert(name);
        ::close(fd);
    }
    // A journal goes with its file: when the file was removed now, or is gone. Its file is looked for again
    // here rather than in the listing, which may have missed a file made while it was read.
    for (const auto name : journals) {
        const std::string owner(journalOwner(name));
        struct stat info
        {};
        if (!removed.contains(owner) &&
            ::fstatat(directory.fd(), owner.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if (::fstatat(directory.fd(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode))
            ::unlinkat(directory.fd(), std::string(name).c_str(), 0);
    }
}

void ScanTemporaryFile::prepareFolder(const std::filesystem::path& indexFile)
{
    struct stat info
    {};
    if (::lstat(indexFile.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw SystemError::aboutFile(EISDIR, indexFile);
    removeStale(indexFile.parent_path());
}

} // namespace brimvale
