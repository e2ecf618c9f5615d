#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace brimvale::test {

/// A folder of this machine mounted again at `point` through FUSE by bindfs, whose server this test starts
/// and holds by its process ID: stopping it (SIGSTOP) leaves every look at the mount waiting in the kernel,
/// as a network or USB disk whose server hung does, until it goes on again. When it goes, the server goes on,
/// the mount is taken away and the server ends, so that nothing waits on it after the test. Root only,
/// inside a private mount namespace (see `rerunInPrivateMountNamespace`).
class FuseFolder
{
public:
    /// Mounts `source` at `point` (made when missing); `mounted()` says whether that worked, `why()` why not.
    FuseFolder(const std::filesystem::path& source, const std::filesystem::path& point);
    FuseFolder(const FuseFolder&) = delete;
    FuseFolder& operator=(const FuseFolder&) = delete;
    ~FuseFolder();

    bool mounted() const { return m_server > 0; }
    const std::string& why() const { return m_why; }
    /// The server stops: nothing on the mount answers from now on.
    void stopAnswering();
    /// The server goes on: what waited is answered.
    void answerAgain();

private:
    std::filesystem::path m_point;
    pid_t m_server = -1;
    std::string m_why;
};

/// True when a thread of `process` (this one when 0) waits in the kernel for a FUSE server's answer, as far
/// as the kernel names where a thread waits.
bool waitsForAFuseServer(pid_t process = 0);

} // namespace brimvale::test
