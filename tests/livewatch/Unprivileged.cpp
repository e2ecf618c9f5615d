/*
 * Runs a check in a forked child as uid and gid 65534 and brings its failure text back through a
 * pipe. The child writes what it found and exits at once; the parent reads until the write end
 * closes, then reaps the child.
 */
#include "Unprivileged.h"

#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace brimvale::test {

std::string asUnprivilegedUser(const std::function<std::string()>& body)
{
    constexpr uid_t nobody = 65534;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string failures;
        // Groups, then gid, then uid: once the uid is dropped the child may no longer change the
        // other two. A child already at 65534 runs the body as it is.
        if (::getuid() != nobody &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            failures = "could not drop to uid and gid 65534\n";
        else
            failures = body();
        [[maybe_unused]] const auto written = ::write(pipeFds[1], failures.data(), failures.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string failures;
    char buffer[512];
    for (;;) {
        const auto count = ::read(pipeFds[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        failures.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failures += "the child did not end normally\n";
    return failures;
}

} // namespace brimvale::test
