#pragma once

#include <string>
#include <sys/types.h>

namespace brimvale::test {

/// A real process of the current user started under another name, as launchers and "exec -a" start one:
/// `bash -c 'exec -a NAME sleep 60'`, whose argv[0] is NAME while its executable is sleep. The constructor
/// waits until /proc shows it under that name; the destructor kills and reaps it.
class StartedAs
{
public:
    explicit StartedAs(const std::string& name);
    ~StartedAs();
    StartedAs(const StartedAs&) = delete;
    StartedAs& operator=(const StartedAs&) = delete;

    /// True once the process shows under its name; false when it could not be started.
    bool isRunning() const { return m_running; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = 0;
    bool m_running = false;
};

} // namespace brimvale::test
