#include "platform/FolderWalk.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace brimvale {
namespace {

constexpr int listingFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A part of a listing: a folder of a thousand entries is read in one system call, and the few open folders
// of a walk hold little memory.
constexpr std::size_t listingBufferSize = 32 * 1024;

// Cleared once the kernel (or a sandbox's system-call filter) turns openat2 down.
std::atomic<bool> openat2Usable{true};

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

/// Opens the folder `name` of `parentFd` unless it is a mount point (a bind mount too): EXDEV then, found by
/// the kernel's lookup without entering the mount, so an automount point is not mounted either. -1 with
/// errno ENOSYS where openat2 is not offered; the caller then opens plainly and checks what it opened.
int openOnSameFileSystem(int parentFd, const char* name)
{
#ifdef SYS_openat2
    if (openat2Usable.load(std::memory_order_relaxed)) {
        struct open_how how
        {};
        how.flags = static_cast<std::uint64_t>(listingFlags);
        how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, parentFd, name, &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG))
            return static_cast<int>(fd);
        openat2Usable.store(false, std::memory_order_relaxed);
    }
#else
    (void)parentFd;
    (void)name;
#endif
    errno = ENOSYS;
    return -1;
}

} // namespace

FolderWalk::FolderWalk(int parentFd, std::size_t openLimit)
    : m_parentFd(parentFd), m_openLimit(std::max<std::size_t>(openLimit, 1))
{}

FolderWalk::~FolderWalk()
{
    for (const auto& level : m_levels) {
        if (level.fd >= 0)
            ::close(level.fd);
    }
}

int FolderWalk::fd() const
{
    if (m_broken)
        return -1;
    return m_levels.empty() ? m_parentFd : m_levels.back().fd;
}

std::error_code FolderWalk::enter(const std::string& name, const FileIdentity& expected, FileStat* opened)
{
    if (m_broken)
        return std::make_error_code(std::errc::bad_file_descriptor);
    const int fd = ::openat(this->fd(), name.c_str(), listingFlags);
    if (fd < 0)
        return lastError();
    FileStat status;
    if (auto error = statOpen(fd, status)) {
        ::close(fd);
        return error;
    }
    // The folder opened must be the one looked at: one swapped between the look and the open is another.
    if (status.identity != expected) {
        ::close(fd);
        return std::error_code(ESTALE, std::generic_category());
    }
    if (opened)
        *opened = status;
    push(name, fd, expected);
    return {};
}

std::error_code FolderWalk::enter(const std::string& name, FileStat& opened, bool sameFileSystem)
{
    if (m_broken)
        return std::make_error_code(std::errc::bad_file_descriptor);
    const int fd = openFolderAt(this->fd(), name.c_str(), sameFileSystem);
    if (fd < 0)
        return lastError();
    if (auto error = statOpen(fd, opened)) {
        ::close(fd);
        return error;
    }
    // Where openat2 is missing, the mount point was entered: it is left again at once.
    if (sameFileSystem && opened.isMountRoot) {
        ::close(fd);
        return std::make_error_code(std::errc::cross_device_link);
    }
    push(name, fd, opened.identity);
    return {};
}

void FolderWalk::push(const std::string& name, int fd, const FileIdentity& identity)
{
    Level& level = m_levels.emplace_back();
    level.name = name;
    level.identity = identity;
    level.fd = fd;
    // The shallowest open folder is closed: the walk comes back to it only once the levels below are done.
    if (openCount() > m_openLimit) {
        Level& shallowest = m_levels[m_firstOpen++];
        keepUnread(shallowest);
        ::close(shallowest.fd);
        shallowest.fd = -1;
    }
}

std::unique_ptr<char[]> FolderWalk::takeBuffer()
{
    if (m_spareBuffers.empty())
        return std::make_unique_for_overwrite<char[]>(listingBufferSize);
    auto buffer = std::move(m_spareBuffers.back());
    m_spareBuffers.pop_back();
    return buffer;
}

void FolderWalk::keepUnread(Level& level)
{
    if (level.ended || !level.unread.empty())
        return;
    unsigned char type = 0;
    if (level.buffer) {
        while (const char* name = level.chunk.next(type))
            level.unread.push_back({name, type});
    } else {
        level.buffer = takeBuffer();
    }
    while (level.chunk.read(level.fd, level.buffer.get(), listingBufferSize, level.error)) {
        while (const char* name = level.chunk.next(type))
            level.unread.push_back({name, type});
    }
    level.ended = true;
    m_spareBuffers.push_back(std::move(level.buffer));
}

const DirectoryEntryName* FolderWalk::next()
{
    if (m_levels.empty())
        return nullptr;
    Level& level = m_levels.back();
    if (level.next < level.unread.size())
        return &level.unread[level.next++];
    if (!level.unread.empty()) {
        // Done with: the names need no memory while the levels below are walked.
        level.unread = {};
        level.next = 0;
    }
    while (!level.ended) {
        unsigned char type = 0;
        if (level.buffer) {
            if (const char* name = level.chunk.next(type)) {
                m_current.name.assign(name);
                m_current.type = type;
                return &m_current;
            }
        } else {
            level.buffer = takeBuffer();
        }
        if (!level.chunk.read(level.fd, level.buffer.get(), listingBufferSize, level.error)) {
            level.ended = true;
            m_spareBuffers.push_back(std::move(level.buffer));
        }
    }
    return nullptr;
}

std::filesystem::path FolderWalk::pathBelowTop() const
{
    // Joined as text and parsed once: appending a component at a time costs more the deeper the walk is.
    std::string path;
    for (std::size_t level = 1; level < m_levels.size(); ++level) {
        if (!path.empty())
            path += '/';
        path += m_levels[level].name;
    }
    return path;
}

int openFolderAt(int parentFd, const char* name, bool sameFileSystem)
{
    const int fd = sameFileSystem ? openOnSameFileSystem(parentFd, name) : -1;
    if (fd < 0 && (!sameFileSystem || errno == ENOSYS))
        return ::openat(parentFd, name, listingFlags);
    return fd;
}

void setFolderWalkOpenat2Enabled(bool enabled)
{
    openat2Usable.store(enabled, std::memory_order_relaxed);
}

std::error_code FolderWalk::listingError() const
{
    return m_levels.empty() ? std::error_code() : m_levels.back().error;
}

std::error_code FolderWalk::leave()
{
    if (m_levels.empty())
        return {};
    Level left = std::move(m_levels.back());
    m_levels.pop_back();
    if (left.buffer)
        m_spareBuffers.push_back(std::move(left.buffer));
    std::error_code error;
    if (!m_levels.empty() && m_firstOpen == m_levels.size()) {
        // The parent was closed to keep the number of open folders bounded. ".." of the folder being left is
        // its parent wherever it lies now; the identity check makes sure it is still the folder entered.
        Level& parent = m_levels.back();
        const int fd = left.fd >= 0 ? ::openat(left.fd, "..", listingFlags) : -1;
        FileStat status;
        if (fd < 0) {
            error = left.fd >= 0 ? lastError() : std::make_error_code(std::errc::bad_file_descriptor);
        } else if ((error = statOpen(fd, status)) || status.identity != parent.identity) {
            if (!error)
                error = std::error_code(ESTALE, std::generic_category());
            ::close(fd);
        } else {
            parent.fd = fd;
            --m_firstOpen;
        }
        m_broken = static_cast<bool>(error);
    }
    if (left.fd >= 0)
        ::close(left.fd);
    m_firstOpen = std::min(m_firstOpen, m_levels.size());
    return error;
}

} // namespace brimvale
