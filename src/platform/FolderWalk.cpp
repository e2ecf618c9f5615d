#include "platform/FolderWalk.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace brimvale {
namespace {

constexpr int listingFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

/// Lists the open folder `fd` without taking it over.
std::vector<DirectoryEntryName> listFolder(int fd, std::error_code& error)
{
    DirectoryHandle folder(fd);
    auto entries = folder.listEntries(error);
    folder.release();
    return entries;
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
    std::error_code error;
    auto entries = listFolder(fd, error);
    if (error) {
        ::close(fd);
        return error;
    }
    if (opened)
        *opened = status;
    m_levels.push_back({name, expected, fd, std::move(entries), 0});
    // The shallowest open folder is closed: the walk comes back to it only once the levels below are done.
    if (openCount() > m_openLimit) {
        Level& shallowest = m_levels[m_firstOpen++];
        ::close(shallowest.fd);
        shallowest.fd = -1;
    }
    return {};
}

const DirectoryEntryName* FolderWalk::next()
{
    if (m_levels.empty())
        return nullptr;
    Level& level = m_levels.back();
    if (level.next == level.entries.size()) {
        // Done with: the names need no memory while the levels below are walked.
        level.entries = {};
        level.next = 0;
        return nullptr;
    }
    return &level.entries[level.next++];
}

std::error_code FolderWalk::leave()
{
    if (m_levels.empty())
        return {};
    Level left = std::move(m_levels.back());
    m_levels.pop_back();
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
