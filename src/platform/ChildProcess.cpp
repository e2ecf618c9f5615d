#include "platform/ChildProcess.h"

#include "base/BrimvaleError.h"
#include "base/FileHelpers.h"
#include "platform/ProcessTable.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace brimvale {
namespace {

using namespace std::chrono_literals;

// Without a pidfd the child is looked at in steps of this length.
constexpr auto fallbackStep = 25ms;
// How long a stopping child is given after each signal.
constexpr auto graceAfterSignal = 200ms;

class SpawnSetup
{
public:
    SpawnSetup()
    {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

} // namespace

ChildProcess ChildProcess::start(const std::filesystem::path& executable,
                                 const std::vector<std::string>& arguments, int standardOutput,
                                 const std::vector<std::string>& environment, int standardError)
{
    SpawnSetup setup;
    // Our descriptors are copied first: should one of them be 0, 1 or 2 itself, the later copies and opens
    // must not replace it before it is copied. Everything from 3 up is closed, whether or not it was
    // opened close-on-exec.
    int error = ::posix_spawn_file_actions_adddup2(&setup.actions, standardOutput, STDOUT_FILENO);
    if (!error && standardError >= 0)
        error = ::posix_spawn_file_actions_adddup2(&setup.actions, standardError, STDERR_FILENO);
    if (!error)
        error = ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!error && standardError < 0)
        error = ::posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!error)
        error = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    // A signal we ignore or block (SIGPIPE, say) would stay ignored or blocked across exec.
    sigset_t signals;
    sigemptyset(&signals);
    if (!error)
        error = ::posix_spawnattr_setsigmask(&setup.attributes, &signals);
    sigfillset(&signals);
    sigdelset(&signals, SIGKILL);
    sigdelset(&signals, SIGSTOP);
    if (!error)
        error = ::posix_spawnattr_setsigdefault(&setup.attributes, &signals);
    if (!error)
        error = ::posix_spawnattr_setpgroup(&setup.attributes, 0);
    if (!error)
        error = ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                                  POSIX_SPAWN_SETSIGDEF);
    if (error)
        throw SystemError(error);

    std::string path = executable.string();
    std::vector<std::string> words = arguments;
    std::vector<char*> argv{path.data()};
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // Ours, less the variables the settings replace, then the settings.
    std::vector<std::string> settings = environment;
    std::vector<char*> envp;
    for (char** variable = environ; *variable; ++variable) {
        const std::string_view entry(*variable);
        const auto replaced =
            std::any_of(settings.begin(), settings.end(), [&entry](const std::string& setting) {
                const auto name = setting.substr(0, setting.find('=') + 1);
                return entry.starts_with(name);
            });
        if (!replaced)
            envp.push_back(*variable);
    }
    for (auto& setting : settings)
        envp.push_back(setting.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // glibc's posix_spawn returns only once the exec has succeeded or failed, and reports the failure
    // (a missing file, no permission) as its result.
    error = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (error)
        throw SystemError(error);
    return ChildProcess(pid, openProcessHandle(pid));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_pidfd(std::exchange(other.m_pidfd, -1)),
      m_reaped(std::exchange(other.m_reaped, true)), m_status(other.m_status)
{}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0 && !m_reaped) {
        if (!hasExited()) {
            // The group is ours as long as the child is not reaped: its PID cannot be reused before.
            ::kill(-m_pid, SIGKILL);
            waitForExit(graceAfterSignal);
        }
        if (hasExited())
            reap();
        else
            abandon();
    }
    closeFileHandleQuietly(m_pidfd);
}

bool ChildProcess::hasExited()
{
    if (m_reaped)
        return true;
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie: its PID, and so its process group, stay ours until `reap`.
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;
    if (info.si_pid != m_pid)
        return false;
    // For an exit the status is the exit code, for a signal the signal's number.
    m_status = info.si_status;
    return true;
}

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout, int readable)
{
    if (m_reaped)
        return true;
    timeout = std::max(timeout, 0ms);
    if (m_pidfd >= 0) {
        pollfd descriptors[] = {{m_pidfd, POLLIN, 0}, {readable, POLLIN, 0}};
        const int ready = ::poll(descriptors, readable >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
        return ready > 0 && descriptors[0].revents != 0 ? true : hasExited();
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (hasExited())
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return false;
        const auto step = std::min(left, std::chrono::milliseconds(fallbackStep));
        if (readable < 0) {
            std::this_thread::sleep_for(step);
            continue;
        }
        pollfd descriptor{readable, POLLIN, 0};
        if (::poll(&descriptor, 1, static_cast<int>(step.count())) != 0)
            return hasExited();
    }
}

int ChildProcess::terminationStatus()
{
    reap();
    return m_status;
}

void ChildProcess::terminateGroup()
{
    if (m_reaped)
        return;
    if (!hasExited()) {
        ::kill(-m_pid, SIGTERM);
        waitForExit(graceAfterSignal);
    }
    // The child may have ended while what it started goes on; the group is killed in any case (ESRCH
    // once nobody is left in it).
    ::kill(-m_pid, SIGKILL);
    if (!hasExited())
        waitForExit(graceAfterSignal);
    if (hasExited())
        reap();
    else
        abandon();
}

void ChildProcess::reap()
{
    if (m_reaped)
        return;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(m_pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    m_reaped = true;
    // When the wait fails, the status seen by `hasExited` stands.
    if (result == m_pid && WIFEXITED(status))
        m_status = WEXITSTATUS(status);
    else if (result == m_pid && WIFSIGNALED(status))
        m_status = WTERMSIG(status);
}

void ChildProcess::abandon()
{
    // A child stuck in the kernel ignores even SIGKILL for a while; it is reaped once it ends, so no zombie
    // stays behind, without holding up the caller.
    std::thread([pid = m_pid] { ::waitpid(pid, nullptr, 0); }).detach();
    m_reaped = true;
}

} // namespace brimvale
