#pragma once

#include "ai/monitor/AIHealthMonitor.h"
#include "ai/scanners/ProjectFixtures.h" // writeSized, diskUsage
#include "support/TempHome.h"

#include <filesystem>
#include <string>
#include <vector>

/// The fixture of the monitor's tests: a temporary home, and every outside place of the monitor pointed at
/// fixture trees (a /proc, a /sys, a system root, PATH and desktop entry folders) with no processes.
class AIHealthMonitor : public brimvale::test::TempHomeTest
{
protected:
    std::filesystem::path home() const { return tempHome.home(); }
    std::filesystem::path scratch() const { return tempHome.scratch(); }

    /// The environment of a monitor that sees only the fixtures; `processes` is what it samples.
    brimvale::AIHealthMonitor::Environment environment();

    std::vector<brimvale::ProcessRecord> processes;
};

namespace brimvale::test {

/// A process folder in the fake /proc at `procRoot`: its status, stat, statm, cmdline and exe link.
void writeProcess(const std::filesystem::path& procRoot, int pid, const std::string& executable,
                  const std::vector<std::string>& arguments, std::uint64_t cpuTicks, std::uint64_t startTicks,
                  std::int64_t residentPages);

} // namespace brimvale::test
