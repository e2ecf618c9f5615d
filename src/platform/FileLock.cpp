/*
 * Takes an exclusive flock on a lock file that one helper opens. The constructor blocks until the
 * lock is free, `tryToTake` makes one non-blocking attempt, and `waitFor` repeats `tryToTake` with
 * growing pauses. A lock without a descriptor is the "not taken" answer. Each flock call is
 * retried when a signal interrupts it (EINTR).
 */
#include "platform/FileLock.h"

#include "base/BrimvaleError.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>

namespace brimvale {

FileDescriptor FileLock::open(const std::filesystem::path& lockFile)
{
    // O_NOFOLLOW makes the open fail when the lock file's own name is a symbolic link.
    FileDescriptor fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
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
    // Holds no descriptor, so returning it as it is gives `isHeld()` false.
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

FileLock FileLock::waitFor(const std::filesystem::path& lockFile, std::chrono::milliseconds bound,
                           const std::stop_token& stop)
{
    // flock has no time-out of its own: the lock is tried again now and then until the bound has passed.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
        auto lock = tryToTake(lockFile);
        if (lock.isHeld() || stop.stop_requested() || std::chrono::steady_clock::now() >= deadline)
            return lock;
        std::this_thread::sleep_for(pause);
        // Pauses run 5, 10, 20, 40, 80 ms, then stay at 100 ms. The deadline is checked after each
        // try, so a zero bound still makes one attempt.
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

} // namespace brimvale
