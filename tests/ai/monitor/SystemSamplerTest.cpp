#include "ai/monitor/SystemSampler.h"

#include "MonitorFixtures.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::AIToolKind;
using brimvale::ProcessRecord;

class SystemSampler : public test::TempHomeTest
{
protected:
    fs::path scratch() const { return tempHome.scratch(); }

    brimvale::SystemPlaces places()
    {
        brimvale::SystemPlaces places;
        places.procRoot = scratch() / "proc";
        places.sysRoot = scratch() / "sys";
        places.volume = scratch();
        places.user = ::getuid();
        places.ownProcess = 99;
        places.clockTicksPerSecond = 100;
        places.pageSize = 4096;
        places.physicalMemory = [] { return std::int64_t(8) << 30; };
        places.pause = [](std::chrono::milliseconds) {};
        return places;
    }
};

TEST_F(SystemSampler, MemoryThermalStateAndDiskOfTheSnapshot)
{
    test::writeFile(scratch() / "proc/meminfo",
                    "MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    4000000 kB\n");
    const auto zone = [&](int index, long temperature, std::vector<std::pair<std::string, long>> trips) {
        const auto folder = scratch() / "sys/class/thermal" / ("thermal_zone" + std::to_string(index));
        test::writeFile(folder / "temp", std::to_string(temperature) + "\n");
        for (std::size_t i = 0; i < trips.size(); ++i) {
            test::writeFile(folder / ("trip_point_" + std::to_string(i) + "_type"), trips[i].first + "\n");
            test::writeFile(folder / ("trip_point_" + std::to_string(i) + "_temp"),
                            std::to_string(trips[i].second) + "\n");
        }
    };
    auto p = places();
    EXPECT_EQ(brimvale::thermalState(p.sysRoot), "Unknown");
    zone(0, 50'000, {{"passive", 80'000}, {"hot", 90'000}, {"critical", 100'000}});
    EXPECT_EQ(brimvale::thermalState(p.sysRoot), "Nominal");
    zone(1, 85'000, {{"passive", 80'000}, {"critical", 100'000}});
    EXPECT_EQ(brimvale::thermalState(p.sysRoot), "Fair");
    zone(2, 95'000, {{"active", 40'000}, {"hot", 90'000}});
    EXPECT_EQ(brimvale::thermalState(p.sysRoot), "Serious");
    zone(3, 100'000, {{"critical", 100'000}});
    EXPECT_EQ(brimvale::thermalState(p.sysRoot), "Critical");

    p.diskHealth = [] { return std::optional<QString>("Verified"); };
    const auto snapshot = brimvale::systemSnapshot(p);
    EXPECT_DOUBLE_EQ(*snapshot.memoryAvailablePercentage, 25.0);
    EXPECT_EQ(snapshot.thermalState, "Critical");
    EXPECT_EQ(snapshot.smartStatus, "Verified");
    EXPECT_EQ(snapshot.physicalMemory, std::int64_t(8) << 30);
    EXPECT_GT(snapshot.diskTotal, 0);
    EXPECT_GT(snapshot.diskAvailable, 0);

    // No reading is no reading, never 0 %.
    for (const char* meminfo : {"", "MemTotal: 100 kB\n", "MemAvailable: 5 kB\nMemTotal: 0 kB\n"})
        EXPECT_FALSE(brimvale::memoryFreePercentage(meminfo).has_value()) << meminfo;
    fs::remove(scratch() / "proc/meminfo");
    EXPECT_FALSE(brimvale::systemSnapshot(p).memoryAvailablePercentage.has_value());
}

TEST_F(SystemSampler, ProcessesFromProcWithTheirShareOfACoreBetweenTwoSamples)
{
    const auto proc = scratch() / "proc";
    test::writeFile(proc / "uptime", "10000.50 40000.00\n");
    test::writeProcess(proc, 120, "/usr/share/cursor/cursor (deleted)", {"/usr/share/cursor/cursor"}, 500,
                       640'000, 256);
    test::writeProcess(proc, 99, "/usr/bin/codex", {"codex"}, 0, 999'000, 1); // this process
    test::writeProcess(proc, 130, "/usr/bin/node",
                       {"node", "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"}, 0, 999'000, 512);
    // A process whose executable cannot be read is no record, whatever else it shows.
    test::writeProcess(proc, 125, "/usr/bin/codex", {"codex"}, 0, 999'000, 1);
    fs::remove(proc / "125/exe");
    auto p = places();
    // Between the samples process 120 runs for 0.25 s of processor time.
    p.pause = [&proc](std::chrono::milliseconds) {
        test::writeProcess(proc, 120, "/usr/share/cursor/cursor (deleted)", {"/usr/share/cursor/cursor"}, 525,
                           640'000, 256);
    };
    const auto records = brimvale::processRecords(p);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].pid, 120);
    EXPECT_EQ(records[0].executablePath, "/usr/share/cursor/cursor");
    EXPECT_NEAR(records[0].cpuPercentage, 50.0, 0.001);
    EXPECT_EQ(records[0].residentMemory, 256 * 4096);
    EXPECT_EQ(records[0].elapsedTime, "01:00:00"); // 10,000.5 s up, started at 9,000 s
    EXPECT_EQ(toolForProcess(records[0]), AIToolKind::cursor);
    EXPECT_EQ(records[1].elapsedTime, "00:10");
    EXPECT_EQ(toolForProcess(records[1]), AIToolKind::claudeCode);
}

TEST_F(SystemSampler, ElapsedTimeIsWrittenAsTheProcessListWritesIt)
{
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "00:00"},
        {59, "00:59"},
        {61, "01:01"},
        {3'600, "01:00:00"},
        {86'399, "23:59:59"},
        {86'400, "1-00:00:00"},
        {12 * 86'400 + 3'723, "12-01:02:03"},
        {-5, "00:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(brimvale::elapsedTimeText(seconds), text) << seconds;
}

TEST_F(SystemSampler, ExecutablesMapToToolsExtensionsFirst)
{
    const std::pair<const char*, std::optional<AIToolKind>> cases[] = {
        {"/opt/x/cline-core", AIToolKind::cline},
        {"/home/u/.vscode/extensions/marrowfen.claude-dev-3.1/bin/helper", AIToolKind::cline},
        {"/x/Cursor.app/Contents/Resources/github.copilot-1.2/server", AIToolKind::githubCopilot},
        {"/x/copilot-language-server/node", std::nullopt},
        {"/x/bin/copilot-language-server-linux", AIToolKind::githubCopilot},
        {"/usr/local/bin/codex", AIToolKind::codex},
        {"/home/u/.local/share/opencode/bin/x", AIToolKind::openCode},
        {"/home/u/.local/bin/claude", AIToolKind::claudeCode},
        {"/tmp/.mount_CursorAbC123/cursor", AIToolKind::cursor},
        {"/home/u/.local/zed.app/libexec/zed-editor", AIToolKind::zed},
        {"/usr/bin/zeditor", AIToolKind::zed},
        {"/usr/share/windsurf/windsurf", AIToolKind::windsurf},
        {"/usr/bin/kiro-cli", AIToolKind::kiro},
        {"/usr/bin/aider", AIToolKind::aider},
        {"/usr/bin/bash", std::nullopt},
        {"/usr/share/code/code", std::nullopt},
    };
    for (const auto& [path, tool] : cases)
        EXPECT_EQ(brimvale::toolForExecutable(path), tool) << path;

    // An interpreter runs the tool: argv names it. A Flatpak application by its ID.
    ProcessRecord node;
    node.executablePath = "/usr/bin/node";
    node.arguments = {"node", "/usr/lib/node_modules/@openai/codex/bin/codex.js"};
    EXPECT_EQ(toolForProcess(node), AIToolKind::codex);
    node.arguments = {"node", "/srv/app/server.js"};
    EXPECT_EQ(toolForProcess(node), std::nullopt);
    ProcessRecord python;
    python.executablePath = "/usr/bin/python3.12";
    python.arguments = {"/home/u/.local/bin/aider", "--model", "x"};
    EXPECT_EQ(toolForProcess(python), AIToolKind::aider);
    ProcessRecord shell; // not an interpreter of tools: its arguments are not looked at
    shell.executablePath = "/usr/bin/bash";
    shell.arguments = {"bash", "/usr/bin/codex"};
    EXPECT_EQ(toolForProcess(shell), std::nullopt);
    ProcessRecord flatpak;
    flatpak.executablePath = "/app/bin/zed-wrapper";
    flatpak.flatpakID = "dev.zed.Zed";
    EXPECT_EQ(toolForProcess(flatpak), AIToolKind::zed);

    ProcessRecord host;
    for (const char* path : {"/usr/share/code/code", "/snap/code/170/usr/share/code/code", "/usr/bin/codium",
                             "/tmp/.mount_Cursor1/cursor"}) {
        host.executablePath = path;
        EXPECT_TRUE(brimvale::isExtensionHost(host)) << path;
    }
    host.executablePath = "/usr/bin/vim";
    EXPECT_FALSE(brimvale::isExtensionHost(host));
}
