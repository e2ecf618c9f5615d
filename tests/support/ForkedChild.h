#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace brimvale::test {

/// How a forked child ended and what it wrote.
struct ChildReport
{
    bool forked = true; ///< false when fork itself failed (nothing ran)
    int status = 0;     ///< as waitpid reports it
    std::string output; ///< everything the child wrote to its output descriptor
};

/// Forks. The child runs `child` with the writing end of a pipe and must end with _exit, never returning
/// into the test; the parent reads the pipe until the child closes it, then waits for the child.
ChildReport runForkedChild(const std::function<void(int outputFd)>& child);

/// Forks a child that runs `child` with a function to call once it has got as far as the test needs; returns
/// the child's process ID once it has called it, or -1 when fork failed or the child ended before (it is then
/// reaped). The child must never return into the test: it ends with _exit or waits to be killed (`::pause`).
/// The caller kills and reaps it.
pid_t forkUntilReady(const std::function<void(const std::function<void()>& ready)>& child);

/// Writes all of `text` to `fd`, retrying after interruptions; gives up silently on an error.
void writeAll(int fd, const std::string& text);

} // namespace brimvale::test
