/*
 * Mounts a folder again through bindfs so tests can freeze a FUSE server and observe code that
 * waits on it. The constructor checks for the device and the bindfs binary, then spawns bindfs in
 * the foreground with its standard streams on /dev/null. It polls until the mount point reports
 * the FUSE filesystem type, recording a reason in m_why on any failure and keeping the server's
 * process ID only on success. stopAnswering and answerAgain send SIGSTOP and SIGCONT to that
 * process. The destructor resumes the server, unmounts and ends it. waitsForAFuseServer reads each
 * thread's wchan under /proc.
 */
#include "support/FuseFolder.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace brimvale::test {
namespace {

// Compared with the type statfs reports, to tell a live FUSE mount from the plain directory
// beneath it.
constexpr long fuseMagic = 0x65735546;

bool isFuseMount(const std::filesystem::path& point)
{
    struct statfs info
    {};
    return ::statfs(point.c_str(), &info) == 0 && static_cast<long>(info.f_type) == fuseMagic;
}

} // namespace

FuseFolder::FuseFolder(const std::filesystem::path& source, const std::filesystem::path& point)
    : m_point(point)
{
    std::error_code error;
    std::filesystem::create_directories(point, error);
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        m_why = std::string("no FUSE device here: ") + std::strerror(errno);
        return;
    }
    if (::access("/usr/bin/bindfs", X_OK) != 0) {
        m_why = "bindfs is not installed (scripts/deps installs it)";
        return;
    }
    // In the foreground, so that its process is the one started here, and with none of the test's output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    const std::string sourceText = source.native();
    const std::string pointText = point.native();
    char* const arguments[] = {const_cast<char*>("bindfs"),           const_cast<char*>("-f"),
                               const_cast<char*>("--no-allow-other"), const_cast<char*>(sourceText.c_str()),
                               const_cast<char*>(pointText.c_str()),  nullptr};
    pid_t server = -1;
    // With -f bindfs stays in the foreground, so the spawned process ID is the server itself,
    // which the signals and waits below need; --no-allow-other keeps the mount to this user.
    const int spawned = ::posix_spawn(&server, "/usr/bin/bindfs", &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        m_why = std::string("bindfs could not be started: ") + std::strerror(spawned);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 10 ms for up to 20 s; if bindfs exits first, waitpid with WNOHANG returns its ID
    // and it is already reaped; at the deadline it is killed and reaped.
    while (!isFuseMount(point)) {
        int status = 0;
        if (::waitpid(server, &status, WNOHANG) == server) {
            m_why = "bindfs could not mount here (is FUSE allowed?)";
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(server, SIGKILL);
            ::waitpid(server, nullptr, 0);
            m_why = "bindfs did not mount within 20 s";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_server = server;
}

FuseFolder::~FuseFolder()
{
    // Nothing was mounted or started when construction failed, so there is nothing to undo.
    if (m_server <= 0)
        return;
    answerAgain();
    // When a plain unmount fails, for example while the mount is busy, a lazy detach takes it out
    // of the tree at once and finishes once it is no longer in use.
    if (::umount(m_point.c_str()) != 0)
        ::umount2(m_point.c_str(), MNT_DETACH);
    ::kill(m_server, SIGTERM);
    ::waitpid(m_server, nullptr, 0);
}

void FuseFolder::stopAnswering()
{
    if (m_server > 0)
        ::kill(m_server, SIGSTOP);
}

void FuseFolder::answerAgain()
{
    if (m_server > 0)
        ::kill(m_server, SIGCONT);
}

bool waitsForAFuseServer(pid_t process)
{
    // A process ID of 0 or less means this process, through /proc/self.
    const std::filesystem::path tasks =
        process > 0 ? std::filesystem::path("/proc") / std::to_string(process) / "task" : "/proc/self/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream wchan(task.path() / "wchan");
        std::string where;
        std::getline(wchan, where);
        // wchan names the kernel function a sleeping thread waits in; a name containing "fuse", or
        // request_wait_answer, counts; an unreadable task directory gives false.
        if (where.find("fuse") != std::string::npos || where == "request_wait_answer")
            return true;
    }
    return false;
}

} // namespace brimvale::test
