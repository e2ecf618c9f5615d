#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace brimvale {

/// One external program started directly, without a shell: `posix_spawn` of the executable's path (no
/// search of PATH), argv[0] being that path. The child gets /dev/null as standard input, the given
/// descriptors as standard output and standard error (/dev/null for the latter when none is given) and no
/// other descriptor of ours; its signal mask is
/// empty and every signal is at its default action; it inherits our environment and working folder. It
/// leads a process group of its own, so that stopping it stops whatever it started.
///
/// Threads: one object is used by one thread at a time. It blocks only in `waitForExit` and
/// `terminateGroup`, and never longer than they say. The child is waited for through a pidfd where the
/// kernel offers one, else by looking every 25 ms.
class ChildProcess
{
public:
    /// Starts the child. `environment` holds "NAME=VALUE" settings the child gets on top of our environment
    /// (replacing a variable of the same name). `standardError`: the descriptor the child writes its
    /// standard error to; -1: the null device. Throws SystemError with the system's error when it cannot
    /// be started (a missing or non-executable file among them).
    static ChildProcess start(const std::filesystem::path& executable,
                              const std::vector<std::string>& arguments, int standardOutput,
                              const std::vector<std::string>& environment = {}, int standardError = -1);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    /// A child that still runs is killed with its group. The child is always reaped: at once when it has
    /// ended, else by a background thread once it does.
    ~ChildProcess();

    pid_t pid() const { return m_pid; }

    /// Waits at most `timeout` for the child to end; true once it has ended. Returns early (false) when a
    /// signal interrupts the wait, or when `readable` (a descriptor, -1 for none) has something to read:
    /// a pipe the child writes to is emptied as it fills, and the child never waits on it.
    bool waitForExit(std::chrono::milliseconds timeout, int readable = -1);

    /// True once the child has ended; never blocks.
    bool hasExited();

    /// How the ended child finished: its exit code, or the number of the signal that ended it. Reaps the
    /// child. Call only after `hasExited` or `waitForExit` said it has ended.
    int terminationStatus();

    /// Stops the child's whole process group: SIGTERM to the group and up to 0.2 s for the child to end,
    /// then SIGKILL to the group (what is left of it) and, while the child still runs, up to another
    /// 0.2 s. A child that survives even that is abandoned to the destructor's background reaping.
    void terminateGroup();

private:
    ChildProcess(pid_t pid, int pidfd) : m_pid(pid), m_pidfd(pidfd) {}
    void reap();
    void abandon();

    pid_t m_pid = -1;
    int m_pidfd = -1; ///< owned; -1 where the kernel offers no pidfd
    bool m_reaped = false;
    int m_status = 0;
};

} // namespace brimvale
