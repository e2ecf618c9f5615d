/*
 * Starts a bash that execs sleep under a chosen argv[0], then polls /proc every 10 ms for up to 10
 * seconds until that name shows. The destructor kills and reaps the child whenever the spawn gave
 * it a pid.
 */
#include "support/StartedAs.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace brimvale::test {

StartedAs::StartedAs(const std::string& name)
{
    std::string script = "exec -a '" + name + "' sleep 60";
    std::vector<std::string> words = {"bash", "-c", script};
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&m_pid, "/bin/bash", nullptr, nullptr, argv.data(), environ) != 0) {
        m_pid = 0;
        return;
    }
    // Until the exec has happened, /proc shows bash.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream file("/proc/" + std::to_string(m_pid) + "/cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // cmdline holds the arguments separated by NUL bytes, so the text up to the first NUL is
        // argv[0].
        if (cmdline.substr(0, cmdline.find('\0')) == name) {
            m_running = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

StartedAs::~StartedAs()
{
    // A failed spawn leaves the pid at 0; a child that never showed its name within the deadline
    // is still killed here.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

} // namespace brimvale::test
