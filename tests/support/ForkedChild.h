#pragma once

#include <functional>
#include <string>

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

/// Writes all of `text` to `fd`, retrying after interruptions; gives up silently on an error.
void writeAll(int fd, const std::string& text);

} // namespace brimvale::test
