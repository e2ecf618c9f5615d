/*
 * Forks children for tests that must run code in a separate process, which talks back over a
 * close-on-exec pipe. The parent closes its write end at once, so end of file on the read end
 * means the child closed its end or exited. runForkedChild collects everything the child writes
 * and then reaps it. forkUntilReady returns as soon as the child writes one byte, leaving it
 * running for the caller to kill and reap.
 */
#include "support/ForkedChild.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brimvale::test {

void writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        // Zero bytes or an error other than an interruption stops writing; an interruption retries
        // the rest.
        if (written <= 0 && errno != EINTR)
            return;
        if (written > 0)
            done += static_cast<std::size_t>(written);
    }
}

ChildReport runForkedChild(const std::function<void(int outputFd)>& child)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {false, 0, "pipe failed"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        child(pipeFds[1]);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    ChildReport report;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(pipeFds[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        report.output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipeFds[0]);
    // Checked only after reading: with no child, the parent has already closed the only write end,
    // so the read loop saw end of file at once.
    if (pid < 0)
        return {false, 0, "fork failed"};
    // Retries on signal interruption; status gets the child's wait status.
    while (::waitpid(pid, &report.status, 0) < 0 && errno == EINTR) {
    }
    return report;
}

pid_t forkUntilReady(const std::function<void(const std::function<void()>& ready)>& child)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        child([&] { writeAll(pipeFds[1], "r"); });
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    // One byte once ready, or the end of the pipe when the child ended without saying so.
    char byte = 0;
    ssize_t count = 0;
    while ((count = ::read(pipeFds[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    ::close(pipeFds[0]);
    // Zero bytes means the child closed the pipe, by ending, without calling ready; it is reaped
    // here so it leaves no zombie.
    if (count == 1)
        return pid;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
}

} // namespace brimvale::test
