/*
 * Tests the system sampler against fake /proc and /sys trees under the scratch folder. The tests
 * cover the memory, thermal and disk figures of a snapshot, and process records with their
 * processor share between two samples. They also check the elapsed-time text and how an
 * executable, its argv and a Flatpak ID map to a tool kind. The fixture's places() fixes clock
 * ticks, page size, physical memory and the own PID, and stubs the pause between samples, so
 * results do not depend on the machine. One test starts a real interpreter and reads the real
 * /proc to check argv parsing end to end.
 */
#include "ai/monitor/SystemSampler.h"

#include "MonitorFixtures.h"
#include "services/AIToolProcesses.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::AIToolKind;
using brimvale::ProcessRecord;

// Each test gets its places from places() under its own scratch tree, so tests cannot see each
// other's fake files.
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
        // A process folder with this PID is written in the processes test and must not come back
        // as a record.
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
    // MemAvailable of 4,000,000 kB out of a MemTotal of 16,000,000 kB gives the 25 % checked
    // below; MemFree plays no part.
    test::writeFile(scratch() / "proc/meminfo",
                    "MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    4000000 kB\n");
    // Writes one thermal zone with its temp and a type and temp file pair per trip point, all in
    // millidegrees.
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
    // With no zone folders at all, the state is Unknown rather than Nominal.
    EXPECT_EQ(brimvale::thermalState(p.sysRoot), "Unknown");
    zone(0, 50'000, {{"passive", 80'000}, {"hot", 90'000}, {"critical", 100'000}});
    EXPECT_EQ(brimvale::thermalState(p.sysRoot), "Nominal");
    // Zones add up and the worst one wins: 85,000 passes zone 1's passive trip of 80,000, while
    // zone 0 stays Nominal.
    zone(1, 85'000, {{"passive", 80'000}, {"critical", 100'000}});
    EXPECT_EQ(brimvale::thermalState(p.sysRoot), "Fair");
    // 95,000 passes the hot trip of 90,000, so the state is Serious even though zone 1 is only
    // Fair.
    zone(2, 95'000, {{"active", 40'000}, {"hot", 90'000}});
    EXPECT_EQ(brimvale::thermalState(p.sysRoot), "Serious");
    // A temperature equal to the critical trip counts as reaching it.
    zone(3, 100'000, {{"critical", 100'000}});
    EXPECT_EQ(brimvale::thermalState(p.sysRoot), "Critical");

    // Only disk health is replaced here. Memory comes from the meminfo above, the state from the
    // four zones, and physical memory from places() rather than from MemTotal.
    p.diskHealth = [] { return std::optional<QString>("Verified"); };
    const auto snapshot = brimvale::systemSnapshot(p);
    EXPECT_DOUBLE_EQ(*snapshot.memoryAvailablePercentage, 25.0);
    EXPECT_EQ(snapshot.thermalState, "Critical");
    EXPECT_EQ(snapshot.smartStatus, "Verified");
    EXPECT_EQ(snapshot.physicalMemory, std::int64_t(8) << 30);
    // Disk figures come from the real scratch volume, so only their sign is checked.
    EXPECT_GT(snapshot.diskTotal, 0);
    EXPECT_GT(snapshot.diskAvailable, 0);

    // No reading is no reading, never 0 %.
    for (const char* meminfo : {"", "MemTotal: 100 kB\n", "MemAvailable: 5 kB\nMemTotal: 0 kB\n"})
        EXPECT_FALSE(brimvale::memoryFreePercentage(meminfo).has_value()) << meminfo;
    // The three texts above lack MemAvailable, lack MemTotal, or give a zero total, and each
    // yields no value. A missing meminfo file likewise leaves the snapshot without a percentage.
    fs::remove(scratch() / "proc/meminfo");
    EXPECT_FALSE(brimvale::systemSnapshot(p).memoryAvailablePercentage.has_value());
}

TEST_F(SystemSampler, ProcessesFromProcWithTheirShareOfACoreBetweenTwoSamples)
{
    const auto proc = scratch() / "proc";
    // Uptime is 10,000.5 s, and at 100 ticks per second a process's start ticks divided by 100
    // give its start in seconds.
    test::writeFile(proc / "uptime", "10000.50 40000.00\n");
    test::writeProcess(proc, 120, "/usr/share/cursor/cursor (deleted)", {"/usr/share/cursor/cursor"}, 500,
                       640'000, 256);
    // This PID equals places().ownProcess, so it is dropped.
    test::writeProcess(proc, 99, "/usr/bin/codex", {"codex"}, 0, 999'000, 1); // this process
    test::writeProcess(proc, 130, "/usr/bin/node",
                       {"node", "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"}, 0, 999'000, 512);
    // A process whose executable cannot be read is no record, whatever else it shows.
    test::writeProcess(proc, 125, "/usr/bin/codex", {"codex"}, 0, 999'000, 1);
    // Only the exe link goes; status, stat and cmdline still describe a matching tool.
    fs::remove(proc / "125/exe");
    auto p = places();
    // Between the samples process 120 runs for 0.25 s of processor time.
    p.pause = [&proc](std::chrono::milliseconds) {
        test::writeProcess(proc, 120, "/usr/share/cursor/cursor (deleted)", {"/usr/share/cursor/cursor"}, 525,
                           640'000, 256);
    };
    const auto records = brimvale::processRecords(p);
    // Two of the four folders remain, and they come back in ascending PID order.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].pid, 120);
    // The " (deleted)" suffix of the link target is stripped from the path.
    EXPECT_EQ(records[0].executablePath, "/usr/share/cursor/cursor");
    // The pause returns at once, so the 50 % comes from the extra ticks over the interval the
    // sampler asks the pause for, not from real elapsed time.
    EXPECT_NEAR(records[0].cpuPercentage, 50.0, 0.001);
    // 256 resident pages from statm times the 4,096-byte page size gives 1,048,576 bytes.
    EXPECT_EQ(records[0].residentMemory, 256 * 4096);
    EXPECT_EQ(records[0].elapsedTime, "01:00:00"); // 10,000.5 s up, started at 9,000 s
    EXPECT_EQ(toolForProcess(records[0]), AIToolKind::cursor);
    // A start of 999,000 ticks is 9,990 s, and 10,000.5 − 9,990 leaves 10.5 s, written as 00:10.
    EXPECT_EQ(records[1].elapsedTime, "00:10");
    // This executable is an interpreter, so the kind comes from the script path in the second
    // argument.
    EXPECT_EQ(toolForProcess(records[1]), AIToolKind::claudeCode);
}

TEST_F(SystemSampler, ElapsedTimeIsWrittenAsTheProcessListWritesIt)
{
    // Under an hour the text is MM:SS, under a day HH:MM:SS, and beyond that D-HH:MM:SS with an
    // unpadded day count. For example, 12 days plus 3,723 s (1 h 2 min 3 s) gives 12-01:02:03, and
    // negative input clamps to 00:00.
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
    // Extension folders are checked before tool names, so an extension inside another editor's
    // bundle maps to the extension's kind. A folder merely named like a language server, or an
    // editor host alone, maps to nothing.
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
        EXPECT_EQ(brimvale::aiToolOfExecutable(path), tool) << path;

    // An interpreter runs the tool: argv names it. A Flatpak application by its ID.
    ProcessRecord node;
    // An interpreter's record gets its kind from the script path in argv, not from the
    // interpreter's own path.
    node.executablePath = "/usr/bin/node";
    node.arguments = {"node", "/usr/lib/node_modules/@openai/codex/bin/codex.js"};
    EXPECT_EQ(toolForProcess(node), AIToolKind::codex);
    node.arguments = {"node", "/srv/app/server.js"};
    EXPECT_EQ(toolForProcess(node), std::nullopt);
    ProcessRecord python;
    python.executablePath = "/usr/bin/python3.12";
    // Here argv[0] itself is the tool's path, as when a script runs through its shebang line.
    python.arguments = {"/home/u/.local/bin/aider", "--model", "x"};
    EXPECT_EQ(toolForProcess(python), AIToolKind::aider);
    // A tool started through a script whose first line is "#!/bin/sh -e"; the shell's own scripts and
    // inline code are no tool.
    ProcessRecord shell;
    shell.executablePath = "/usr/bin/dash";
    // The shell's option comes first, so the script path is the third word.
    shell.arguments = {"/bin/sh", "-e", "/usr/local/bin/codex", "exec"};
    EXPECT_EQ(toolForProcess(shell), AIToolKind::codex);
    shell.arguments = {"/bin/sh", "-e", "/srv/backup.sh"};
    EXPECT_EQ(toolForProcess(shell), std::nullopt);
    // With -c, the word after the code is only a positional name, so the path that follows counts
    // for nothing.
    shell.arguments = {"bash", "-c", "codex exec", "/usr/bin/codex"};
    EXPECT_EQ(toolForProcess(shell), std::nullopt);
    ProcessRecord flatpak;
    flatpak.executablePath = "/app/bin/zed-wrapper";
    // The Flatpak ID alone decides, since the wrapper's path names no tool.
    flatpak.flatpakID = "dev.zed.Zed";
    EXPECT_EQ(toolForProcess(flatpak), AIToolKind::zed);

    const std::vector<std::string> noArguments;
    // Editor hosts are recognised from a plain install, a snap or an AppImage mount, with no
    // arguments needed.
    for (const char* path : {"/usr/share/code/code", "/snap/code/170/usr/share/code/code", "/usr/bin/codium",
                             "/tmp/.mount_Cursor1/cursor"})
        EXPECT_TRUE(brimvale::hostsAIToolExtensions({path, noArguments, {}})) << path;
    EXPECT_FALSE(brimvale::hostsAIToolExtensions({"/usr/bin/vim", noArguments, {}}));
}

TEST_F(SystemSampler, ProcessesAreFoundByWhatTheyWereStartedAsAndWhereTheToolIsInstalled)
{
    const auto proc = scratch() / "proc";
    test::writeFile(proc / "uptime", "100.00 400.00\n");
    // Each case is one fake process; the table covers launch forms that must be recognised and
    // near misses that must not.
    const struct
    {
        const char* name;
        std::string executable;
        std::vector<std::string> arguments;
        std::string flatpakID;
        std::optional<AIToolKind> tool;
    } cases[] = {
        {"exec -a claude",
         "/home/u/.local/bin/run-agent",
         {"claude", "--resume"},
         "",
         AIToolKind::claudeCode},
        {"versioned binary",
         "/home/u/.local/share/claude/versions/2.0.14",
         {"claude"},
         "",
         AIToolKind::claudeCode},
        {"versioned binary, other argv[0]",
         "/home/u/.local/share/claude/versions/2.0.14",
         {"x"},
         "",
         AIToolKind::claudeCode},
        {"node with options first",
         "/usr/bin/node",
         {"node", "--max-old-space-size=4096", "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"},
         "",
         AIToolKind::claudeCode},
        {"node after --", "/usr/bin/node", {"node", "--", "/home/u/.npm/bin/codex"}, "", AIToolKind::codex},
        // Options that take a value come before the script.
        {"node -r",
         "/usr/bin/node",
         {"node", "-r", "/x/hook.js", "/usr/lib/node_modules/@openai/codex/bin/codex.js"},
         "",
         AIToolKind::codex},
        {"node --require",
         "/usr/bin/node",
         {"node", "--require", "dotenv/config",
          "/home/u/.npm-global/lib/node_modules/@openai/codex/bin/codex.js"},
         "",
         AIToolKind::codex},
        {"bun run",
         "/home/u/.bun/bin/bun",
         {"bun", "run", "/home/u/.bun/install/global/node_modules/opencode-ai/bin/opencode"},
         "",
         AIToolKind::openCode},
        {"python -X dev",
         "/usr/bin/python3.12",
         {"python3.12", "-X", "dev", "/home/u/.local/bin/codex"},
         "",
         AIToolKind::codex},
        {"a launcher's own script first",
         "/usr/bin/node",
         {"node", "/usr/lib/node_modules/npm/bin/npx-cli.js", "--yes",
          "/home/u/.npm/_npx/1f/node_modules/@anthropic-ai/claude-code/cli.js"},
         "",
         AIToolKind::claudeCode},
        {"exec -a cursor", "/opt/apps/c-1.7/AppRun", {"cursor", "--no-sandbox"}, "", AIToolKind::cursor},
        {"/opt/<Tool>/", "/opt/Windsurf/bin/electron", {"electron"}, "", AIToolKind::windsurf},
        {"/usr/share/<tool>/",
         "/usr/share/cursor/resources/app/bin/helper",
         {"helper"},
         "",
         AIToolKind::cursor},
        {".local/share/<tool>/", "/home/u/.local/share/zed/bin/helper", {"helper"}, "", AIToolKind::zed},
        {"AppImage mount",
         "/tmp/.mount_WindsurfQx81/usr/bin/electron",
         {"electron"},
         "",
         AIToolKind::windsurf},
        {"Flatpak", "/app/bin/zed-wrapper", {"zed-wrapper"}, "dev.zed.Zed", AIToolKind::zed},
        {"language server by name",
         "/x/bin/copilot-language-server-linux",
         {"x"},
         "",
         AIToolKind::githubCopilot},
        {"language server as argv[0]",
         "/usr/bin/node",
         {"copilot-language-server", "--stdio"},
         "",
         AIToolKind::githubCopilot},
        // Near misses.
        {"a folder named like a tool in a checkout",
         "/home/u/src/cursor/target/debug/server",
         {"server"},
         "",
         std::nullopt},
        {"a tool's name further down an install place",
         "/usr/share/games/zed/run",
         {"run"},
         "",
         std::nullopt},
        {"a language server folder",
         "/x/copilot-language-server/node",
         {"node", "/srv/app.js"},
         "",
         std::nullopt},
        {"node running an app",
         "/usr/bin/node",
         {"node", "--inspect", "/srv/app/server.js"},
         "",
         std::nullopt},
        {"only options", "/usr/bin/node", {"node", "--version"}, "", std::nullopt},
        {"an option's value named like a tool",
         "/usr/bin/node",
         {"node", "-r", "codex", "/srv/app.js"},
         "",
         std::nullopt},
        {"an option's value that is a tool's path",
         "/usr/bin/node",
         {"node", "--require", "/home/u/.local/bin/claude", "/srv/app.js"},
         "",
         std::nullopt},
        {"python -W with a tool's name",
         "/usr/bin/python3",
         {"python3", "-W", "codex", "/srv/app.py"},
         "",
         std::nullopt},
        {"a later word that is no path",
         "/usr/bin/node",
         {"node", "/srv/app.js", "--name", "codex"},
         "",
         std::nullopt},
        {"inline code naming a tool",
         "/usr/bin/node",
         {"node", "-e", "1", "/usr/bin/codex"},
         "",
         std::nullopt},
        {"a shell running a tool's script",
         "/usr/bin/bash",
         {"bash", "/usr/bin/codex"},
         "",
         AIToolKind::codex},
        {"a shell's script elsewhere",
         "/usr/bin/bash",
         {"bash", "/srv/codex-notes/run.sh"},
         "",
         std::nullopt},
        {"argv[0] is a path elsewhere",
         "/usr/bin/python3",
         {"/home/u/claude-notes/report.py"},
         "",
         std::nullopt},
    };
    // PIDs from 200 upward are keyed to their case, so a failure names the case whatever order the
    // records arrive in.
    int pid = 200;
    std::map<int, std::pair<const char*, std::optional<AIToolKind>>> expected;
    for (const auto& c : cases) {
        // Every process starts at 1,000 ticks with no processor time; only the executable, argv
        // and Flatpak ID vary.
        test::writeProcess(proc, pid, c.executable, c.arguments, 0, 1'000, 1);
        // The Flatpak ID is read from an INI-style .flatpak-info file under the process's root
        // folder.
        if (!c.flatpakID.empty())
            test::writeFile(proc / std::to_string(pid) / "root/.flatpak-info",
                            "[Application]\nname=" + c.flatpakID + "\n");
        expected[pid++] = {c.name, c.tool};
    }
    auto p = places();
    int pauses = 0;
    // Counting pauses shows whether the sampler took a second sample.
    p.pause = [&pauses](std::chrono::milliseconds) { ++pauses; };
    // Telling what runs takes one look at /proc: no pause, no processor share.
    const auto records = brimvale::processRecords(p, brimvale::ProcessorShare::notNeeded);
    EXPECT_EQ(pauses, 0);
    // Every case yields a record, so none is filtered out before its tool is decided.
    ASSERT_EQ(records.size(), expected.size());
    for (const auto& record : records) {
        const auto& [name, tool] = expected.at(record.pid);
        EXPECT_EQ(toolForProcess(record), tool) << name;
        // Without a second sample the share stays at 0.
        EXPECT_EQ(record.cpuPercentage, 0.0) << name;
    }
    // The default asks for the processor share, which costs exactly one pause.
    brimvale::processRecords(p);
    EXPECT_EQ(pauses, 1);

    // A Cursor however started hosts the extension tools.
    ProcessRecord cursor;
    // The executable path and argv[0] differ, as with exec -a, and argv[0] alone is enough to
    // count it as an extension host.
    cursor.executablePath = "/opt/apps/c-1.7/AppRun";
    cursor.arguments = {"cursor"};
    EXPECT_TRUE(brimvale::hostsAIToolExtensions({cursor.executablePath, cursor.arguments, {}}));
}

TEST_F(SystemSampler, FindsAToolScriptThatPythonRunsWithAnOptionValueFirst)
{
    // A real interpreter and a real process, started under its own name (no "exec -a").
    const fs::path python = "/usr/bin/python3";
    // The test needs the host's real interpreter; the message tells where it is installed from.
    ASSERT_TRUE(fs::exists(python)) << "scripts/deps installs python3";
    // The script sits under the temp home's .local/bin, an install place for the tool, and only
    // sleeps so the process stays alive.
    const auto script = tempHome.home() / ".local/bin/codex";
    test::writeFile(script, "import time\ntime.sleep(60)\n");
    std::vector<std::string> words = {"python3", "-X", "dev", script.string()};
    // These pointers point into `words`, which must stay alive until the spawn.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, python.c_str(), nullptr, nullptr, argv.data(), environ), 0);

    // Sampled from the real /proc while the child lives. The kill and waitpid right after run
    // before any ASSERT can return, so the child never outlives the test.
    const auto records =
        brimvale::processRecords(brimvale::SystemPlaces::current(), brimvale::ProcessorShare::notNeeded);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const auto record =
        std::find_if(records.begin(), records.end(), [pid](const ProcessRecord& r) { return r.pid == pid; });
    ASSERT_NE(record, records.end());
    // Only the first six letters of the file name are checked, because the interpreter's real
    // executable may carry a version suffix.
    EXPECT_EQ(fs::path(record->executablePath).filename().native().substr(0, 6), "python");
    EXPECT_EQ(record->arguments, words);
    // The value "dev" of -X is skipped, so the script path is taken as the program.
    EXPECT_EQ(toolForProcess(*record), AIToolKind::codex);
}

TEST_F(SystemSampler, TripPointsOutsideOneToOneHundredFiftyDegreesAreNotSet)
{
    // The zone sits at 38,000 millidegrees throughout; only trip temperatures from 1,000 to
    // 150,000 are kept.
    const auto zone = scratch() / "sys/class/thermal/thermal_zone0";
    test::writeFile(zone / "temp", "38000\n");
    // Values of -274,000, 0, 999 and 150,001 are dropped, leaving no trip, so the state is
    // Nominal. 1,000 is kept and 38,000 passes it. In the last case the bad passive trip is
    // dropped, while hot at exactly 38,000 still counts.
    const std::pair<std::vector<std::pair<std::string, std::string>>, const char*> cases[] = {
        {{{"passive", "-274000"}}, "Nominal"},
        {{{"critical", "0"}, {"hot", "999"}}, "Nominal"},
        {{{"critical", "150001"}}, "Nominal"},
        {{{"passive", "1000"}}, "Fair"},
        {{{"passive", "-274000"}, {"hot", "38000"}}, "Serious"},
    };
    for (const auto& [trips, state] : cases) {
        // Trip files from the previous case are removed first, since a stale trip would change the
        // state.
        for (int i = 0; i < 4; ++i) {
            fs::remove(zone / ("trip_point_" + std::to_string(i) + "_type"));
            fs::remove(zone / ("trip_point_" + std::to_string(i) + "_temp"));
        }
        for (std::size_t i = 0; i < trips.size(); ++i) {
            test::writeFile(zone / ("trip_point_" + std::to_string(i) + "_type"), trips[i].first + "\n");
            test::writeFile(zone / ("trip_point_" + std::to_string(i) + "_temp"), trips[i].second + "\n");
        }
        EXPECT_EQ(brimvale::thermalState(scratch() / "sys"), state) << trips[0].first << trips[0].second;
    }
}
