#include "platform/FileLock.h"

#include "base/BrimvaleError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace brimvale {

FileDescriptor FileLock::open(const std::filesystem::path& lockFile)
{
    FileDescriptor fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.isOpen())
        throw SystemError::aboutFile(errno, lockFile);
    return fd;
}

FileLock::FileLock(const std::filesystem::path& lockFile) : m_fd(open(lockFile))
{
    while (::flock(m_fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            throw SystemError::aboutFile(errno, lockFile);
    }
}

FileLock FileLock::tryToTake(const std::filesystem::path& lockFile)
{
    FileLock lock;
    auto fd = open(lockFile);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return lock;
        if (errno != EINTR)
            throw SystemError::aboutFile(errno, lockFile);
    }
    lock.m_fd = std::move(fd);
    return lock;
}

} // namespace brimvale
