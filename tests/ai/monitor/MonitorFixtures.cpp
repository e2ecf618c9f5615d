/*
 * Builds the monitor fixture's environment, pointing every outside place at folders under the
 * scratch tree, and writes fake /proc process folders in the layout the sampler parses. The
 * environment reads the fixture's `processes` vector only when the monitor calls `processes`, so a
 * test may fill that vector after building the environment.
 */
#include "MonitorFixtures.h"

#include <unistd.h>

brimvale::AIHealthMonitor::Environment AIHealthMonitor::environment()
{
    brimvale::AIHealthMonitor::Environment environment;
    environment.home = home();
    environment.system.procRoot = scratch() / "proc";
    environment.system.sysRoot = scratch() / "sys";
    environment.system.volume = home();
    // The real user ID matches the Uid line that writeProcess writes, so fake processes count as
    // the user's own.
    environment.system.user = ::getuid();
    environment.system.ownProcess = 1;
    // A fixed 16 GiB (16 << 30 bytes) that does not depend on the test machine.
    environment.system.physicalMemory = [] { return std::int64_t(16) << 30; };
    environment.system.diskHealth = [] { return std::optional<QString>(); };
    // A no-op pause keeps any two-sample reading from waiting.
    environment.system.pause = [](std::chrono::milliseconds) {};
    environment.installation.home = home();
    environment.installation.systemRoot = scratch() / "root";
    environment.installation.executableFolders = {scratch() / "bin"};
    environment.installation.desktopEntryFolders = {scratch() / "applications"};
    environment.defaults = &brimvale::UserDefaults::standard();
    // Captures `this`, so the returned environment must not outlive the fixture.
    environment.processes = [this](brimvale::ProcessorShare) { return processes; };
    return environment;
}

namespace brimvale::test {

void writeProcess(const std::filesystem::path& procRoot, int pid, const std::string& executable,
                  const std::vector<std::string>& arguments, std::uint64_t cpuTicks, std::uint64_t startTicks,
                  std::int64_t residentPages)
{
    const auto folder = procRoot / std::to_string(pid);
    std::filesystem::create_directories(folder);
    writeFile(folder / "status", "Name:\tx\nUid:\t" + std::to_string(::getuid()) + "\t0\t0\t0\n");
    // Fields 14 and 15 (user and system ticks) and 22 (start ticks); the name holds a space and a ")".
    std::string stat = std::to_string(pid) + " (a b) c) S 1 " + std::to_string(pid) + " 1 0 -1 4194304";
    // Nine fields come before this loop, so zeros for fields 10 to 13 put the CPU ticks at field
    // 14.
    for (int field = 10; field <= 13; ++field)
        stat += " 0";
    stat += " " + std::to_string(cpuTicks) + " 0";
    for (int field = 16; field <= 21; ++field)
        stat += " 0";
    stat += " " + std::to_string(startTicks) + " 0 0\n";
    writeFile(folder / "stat", stat);
    writeFile(folder / "statm", "1000 " + std::to_string(residentPages) + " 10 1 0 5 0\n");
    std::string cmdline;
    for (const auto& argument : arguments)
        cmdline += argument + '\0';
    writeFile(folder / "cmdline", cmdline);
    // Removing any old link first lets a test rewrite the same process, since create_symlink fails
    // on an existing path.
    std::filesystem::remove(folder / "exe");
    std::filesystem::create_symlink(executable, folder / "exe");
}

} // namespace brimvale::test
