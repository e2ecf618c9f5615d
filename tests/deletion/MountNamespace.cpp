#include "MountNamespace.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brimvale::test {
namespace {

constexpr int skipStatus = 77;

void writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written <= 0 && errno != EINTR)
            return;
        if (written > 0)
            done += static_cast<std::size_t>(written);
    }
}

[[noreturn]] void runChild(int output, const std::vector<std::filesystem::path>& tmpfsMounts,
                           const std::function<std::string()>& body)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        writeAll(output, std::string("cannot make a mount namespace: ") + std::strerror(errno));
        ::_exit(skipStatus);
    }
    for (const auto& point : tmpfsMounts) {
        std::error_code ignored;
        std::filesystem::create_directories(point, ignored);
        if (::mount("brimvale-test", point.c_str(), "tmpfs", 0, "mode=0755") != 0) {
            writeAll(output, "cannot mount a tmpfs at " + point.string() + ": " + std::strerror(errno));
            ::_exit(skipStatus);
        }
    }
    std::string failures;
    try {
        failures = body();
    } catch (const std::exception& error) {
        failures += std::string("exception: ") + error.what() + "\n";
    } catch (...) {
        failures += "unknown exception\n";
    }
    writeAll(output, failures);
    ::_exit(0);
}

} // namespace

NamespaceOutcome inPrivateMountNamespace(const std::vector<std::filesystem::path>& tmpfsMounts,
                                         const std::function<std::string()>& body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {false, "pipe failed"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        runChild(pipeFds[1], tmpfsMounts, body);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(pipeFds[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipeFds[0]);
    if (child < 0)
        return {false, "fork failed"};
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == skipStatus)
        return {true, text};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {false, "child ended abnormally (status " + std::to_string(status) + "): " + text};
    return {false, text};
}

void expectIn(std::string& failures, bool condition, const std::string& what)
{
    if (!condition)
        failures += what + "\n";
}

} // namespace brimvale::test
