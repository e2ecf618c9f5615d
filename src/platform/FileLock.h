#pragma once

#include "base/FileDescriptor.h"

#include <chrono>
#include <filesystem>
#include <stop_token>

namespace brimvale {

/// An exclusive advisory lock (flock) on a small lock file, held while the object lives, so that the
/// read-and-write of a shared file by several processes (two versions of the program, a script that follows
/// the same rule) happens one after another. The lock file is created 0600 beside what it guards, is never
/// followed if it is a symbolic link and is never removed: removing it would let a waiter and a newcomer
/// lock two different files. The kernel lets the lock go when its holder ends, however it ends.
///
/// Blocking; any thread. Within one process, callers still need a mutex of their own: two descriptors of
/// one process lock as two holders, which is what makes this safe between threads too.
class FileLock
{
public:
    /// Waits for the lock on `lockFile`. Throws SystemError when the file cannot be opened or locked.
    explicit FileLock(const std::filesystem::path& lockFile);
    /// Takes the lock on `lockFile` only when it is free; `isHeld()` says whether it was. Throws
    /// SystemError when the file cannot be opened.
    static FileLock tryToTake(const std::filesystem::path& lockFile);
    /// Waits for the lock on `lockFile` for at most `bound`, and no longer once `stop` is requested: a holder
    /// that never lets go (a stopped process) must not hold up the waiter for good. `isHeld()` says whether
    /// it was taken. Throws SystemError when the file cannot be opened or locked.
    static FileLock waitFor(const std::filesystem::path& lockFile, std::chrono::milliseconds bound,
                            const std::stop_token& stop = {});

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;

    bool isHeld() const { return m_fd.isOpen(); }
    /// The locked file, open for reading and writing (-1 while not held): its holder may leave a note in it
    /// for those who find the lock taken.
    int fd() const { return m_fd.get(); }

private:
    FileLock() = default;
    static FileDescriptor open(const std::filesystem::path& lockFile);

    FileDescriptor m_fd; ///< the locked file; closing it lets the lock go
};

} // namespace brimvale
