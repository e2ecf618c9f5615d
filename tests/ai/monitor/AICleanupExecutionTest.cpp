// Safe Clean and Full Clean on a temporary home with its own Trash and clean-up history.

#include "../../deletion/MountNamespace.h"
#include "MonitorFixtures.h"
#include "ai/model/PathText.h"
#include "base/BrimvaleError.h"
#include "deletion/CleanupHistoryStore.h"
#include "deletion/CleanupSummary.h"
#include "support/DiskUsageTool.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using Monitor = brimvale::AIHealthMonitor;
using brimvale::AIArtifactKind;
using brimvale::AICleanupCandidate;
using brimvale::AIFullCleanupCandidate;
using brimvale::AIToolKind;

namespace {

// The monitor's environment with a deletion service that sees no running application: what the tests
// protect is decided by the monitor's own sampling, through the fixture's processes.
Monitor::Environment withoutRunningApplications(Monitor::Environment environment)
{
    // This returns an empty list on every call, so any protection a test sees comes from the
    // processes field or an environment.processes override.
    environment.runningApplications = [] { return std::vector<brimvale::RunningApplication>(); };
    return environment;
}

std::vector<brimvale::CleanupOperation> history()
{
    return brimvale::CleanupHistoryStore::shared().loadOperations();
}

// The error_code overload turns a missing Trash folder into an empty list instead of an exception.
// Sorting makes comparisons independent of directory order.
std::vector<std::string> trashedNames(const fs::path& dataHome)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dataHome / "Trash/files", error))
        names.push_back(entry.path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

brimvale::ProcessRecord process(int pid, const std::string& executable)
{
    brimvale::ProcessRecord record;
    record.pid = pid;
    record.executablePath = executable;
    record.residentMemory = 1;
    return record;
}

AICleanupCandidate safeCandidate(AIToolKind tool, const fs::path& url, std::int64_t size)
{
    return {tool, url, AIArtifactKind::cache, size, 1, QStringLiteral("test"), false};
}

// notMoved entries are compared in this display form, not as paths.
QString text(const fs::path& path)
{
    return brimvale::pathText(path);
}

} // namespace

TEST_F(AIHealthMonitor, SafeCleanOfSeveralFoldersHandsBackTheRecordOfEveryRun)
{
    // Three folders: three runs of the deletion service, three history records, one clean-up to sum up.
    std::int64_t onDisk = 0; // what the clean-up records: the size on disk, as the lists show it
    for (const char* place : {".config/Cursor/Cache/a", ".config/Cursor/Cache/b", ".config/Codex/Cache/c",
                              ".cache/opencode/d", ".cache/opencode/e", ".cache/opencode/f"}) {
        // Each 1000-byte file takes whole blocks on disk, so the expected figure has to be read
        // back from lstat rather than assumed.
        test::writeSized(home() / place, 1000);
        struct stat info
        {};
        ASSERT_EQ(::lstat((home() / place).c_str(), &info), 0);
        // st_blocks counts 512-byte units. This sum is the on-disk size that processedBytes is
        // expected to match, not 6 × 1000.
        onDisk += static_cast<std::int64_t>(info.st_blocks) * 512;
    }
    Monitor monitor(withoutRunningApplications(environment()));
    const auto tally =
        monitor.performSafeCleanup({safeCandidate(AIToolKind::cursor, home() / ".config/Cursor/Cache", 2000),
                                    safeCandidate(AIToolKind::codex, home() / ".config/Codex/Cache", 1000),
                                    safeCandidate(AIToolKind::openCode, home() / ".cache/opencode", 3000)},
                                   {});
    EXPECT_EQ(tally.movedCount, 3) << "the review's three items, not their six entries";
    const auto recorded = history();
    ASSERT_EQ(tally.operations.size(), 3u);
    ASSERT_EQ(recorded.size(), 3u);
    // The history lists the newest first; the tally keeps the order the runs had.
    for (std::size_t run = 0; run < 3; ++run)
        EXPECT_EQ(tally.operations[run].id, recorded[2 - run].id) << run;
    const auto summary = brimvale::CleanupSummary::of(tally.operations);
    EXPECT_EQ(summary.movedCount, 6);
    EXPECT_EQ(summary.notDoneCount(), 0);
    EXPECT_EQ(summary.processedBytes, onDisk);
}

TEST_F(AIHealthMonitor, SafeCleanMovesAFoldersEntriesInOneRunAndLeavesTheFolder)
{
    const auto cache = home() / ".config/Cursor/Cache";
    test::writeSized(cache / "data_0", 5000);
    test::writeSized(cache / ".hidden", 100);
    test::writeSized(cache / "index/entry", 100);
    Monitor monitor(withoutRunningApplications(environment()));
    // With only the Cursor cache present, the real search offers exactly that folder.
    const auto candidates = monitor.findSafeCleanupCandidates({}, {}, {});
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].url, cache);

    std::vector<QString> progress;
    const auto tally =
        monitor.performSafeCleanup(candidates, [&](const QString& t) { progress.push_back(t); });

    EXPECT_EQ(tally.movedCount, 1) << "one item of the review";
    // Every entry moved, so the candidate's whole measured size counts as moved bytes.
    EXPECT_EQ(tally.movedBytes, candidates[0].size);
    EXPECT_TRUE(tally.notMoved.empty());
    EXPECT_TRUE(tally.skippedTools.empty());
    EXPECT_TRUE(tally.notes.empty());
    // Progress gives one line per candidate, not one per entry.
    EXPECT_EQ(progress, std::vector<QString>{"Moving Cursor cache to Trash"});
    EXPECT_TRUE(fs::is_directory(cache));
    // The folder itself stays, emptied. Its hidden file and its subfolder go to the Trash
    // alongside the plain file.
    EXPECT_TRUE(fs::is_empty(cache));
    EXPECT_EQ(trashedNames(tempHome.dataHome()), (std::vector<std::string>{".hidden", "data_0", "index"}));
    const auto operations = history();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].source, "Cursor cache cleanup");
    EXPECT_FALSE(operations[0].permanent);
    // There is one history record for the run, with one item per moved entry.
    EXPECT_EQ(operations[0].items.size(), 3u);

    // Nothing to do records nothing.
    const auto nothing = monitor.performSafeCleanup({}, {});
    EXPECT_EQ(nothing.movedCount, 0);
    EXPECT_TRUE(nothing.notMoved.empty());
    // The empty call adds no record, so the history still has the first run's single entry.
    EXPECT_EQ(history().size(), 1u);
}

TEST_F(AIHealthMonitor, SafeCleanRefusesWhatNoLongerPassesAndCountsBytesOnlyForAWholeMove)
{
    // A folder replaced by a link since the scan: the folder it names stays as it is.
    test::writeFile(scratch() / "elsewhere/keep", "x");
    fs::create_directories(home() / ".cache");
    // The place the candidate names is now a link, so it is refused and the folder it points to
    // keeps its file.
    fs::create_symlink(scratch() / "elsewhere", home() / ".cache/zed");
    // A folder with one entry the deletion service refuses (a link): the rest moves, no bytes count.
    const auto logs = home() / ".config/Cursor/logs";
    test::writeFile(logs / "main.log", "log");
    test::writeFile(logs / "renderer.log", "log");
    fs::create_symlink(scratch() / "elsewhere/keep", logs / "link");
    // An empty folder: no run is recorded and no bytes count.
    fs::create_directories(home() / ".cache/opencode");
    // A folder reached through a parent linked out of the home folder: refused whole, nothing handed on.
    test::writeFile(scratch() / "windsurf/Cache/entry", "x");
    fs::create_symlink(scratch() / "windsurf", home() / ".config/Windsurf");
    Monitor monitor(withoutRunningApplications(environment()));

    const std::vector<AICleanupCandidate> candidates = {
        safeCandidate(AIToolKind::zed, home() / ".cache/zed", 1000),
        safeCandidate(AIToolKind::cursor, logs, 2000),
        safeCandidate(AIToolKind::openCode, home() / ".cache/opencode", 3000),
        safeCandidate(AIToolKind::cursor, home() / ".config/Cursor", 4000),            // no Safe Clean place
        safeCandidate(AIToolKind::aider, home() / ".aider/caches", 5000),              // gone since the scan
        safeCandidate(AIToolKind::cursor, home() / ".config/Cursor/x/../Cache", 6000), // standardised: gone
        safeCandidate(AIToolKind::windsurf, home() / ".config/Windsurf/Cache", 7000),
    };
    // The candidates test different refusals in order: a link, a folder with a linked entry, an
    // empty folder, a place that is not a Safe Clean place, a vanished place, a path that
    // standardises to a vanished place, and a place behind a linked parent.
    const auto tally = monitor.performSafeCleanup(candidates, {});

    // The logs folder counts as moved although its link entry stayed behind.
    EXPECT_EQ(tally.movedCount, 1) << "the logs folder moved in part";
    // Because one entry stayed, none of the logs folder's 2000 bytes is counted. The empty
    // opencode folder adds nothing either.
    EXPECT_EQ(tally.movedBytes, 0);
    // A vanished place is reported as not moved, while an empty one is not. The ".../x/../Cache"
    // candidate is reported under its standardised path.
    EXPECT_EQ(tally.notMoved,
              (std::vector<QString>{text(home() / ".cache/zed"), text(logs / "link"),
                                    text(home() / ".config/Cursor"), text(home() / ".aider/caches"),
                                    text(home() / ".config/Cursor/Cache"),
                                    text(home() / ".config/Windsurf/Cache")}));
    EXPECT_TRUE(fs::exists(scratch() / "elsewhere/keep"));
    EXPECT_TRUE(fs::is_symlink(logs / "link"));
    EXPECT_TRUE(fs::exists(scratch() / "windsurf/Cache/entry"));
    // Only the logs run reached the deletion service, so only one history record exists.
    EXPECT_EQ(history().size(), 1u); // the logs' run; the linked-out folder reached no deleter

    // The same empty folder counts nothing on its own either.
    const auto empty = monitor.performSafeCleanup(
        {safeCandidate(AIToolKind::openCode, home() / ".cache/opencode", 3000)}, {});
    EXPECT_EQ(empty.movedCount, 0);
    EXPECT_EQ(empty.movedBytes, 0);
    EXPECT_TRUE(empty.notMoved.empty());
    EXPECT_EQ(history().size(), 1u);
}

TEST_F(AIHealthMonitor, SafeCleanSkipsEveryCandidateOfARunningToolAndOfTheExtensionsOfARunningEditor)
{
    for (const char* place :
         {".config/Codex/Cache/a", ".config/Codex/GPUCache/b", ".cache/copilot/c", ".cache/opencode/d"})
        test::writeFile(home() / place, "x");
    // The codex process blocks both codex candidates. The second process is an editor whose
    // running, per this test's name and expectation, also blocks the githubCopilot candidate.
    processes = {process(20, "/usr/bin/codex"), process(21, "/usr/share/code/code")};
    Monitor monitor(withoutRunningApplications(environment()));

    const auto tally =
        monitor.performSafeCleanup({safeCandidate(AIToolKind::codex, home() / ".config/Codex/Cache", 1),
                                    safeCandidate(AIToolKind::githubCopilot, home() / ".cache/copilot", 2),
                                    safeCandidate(AIToolKind::codex, home() / ".config/Codex/GPUCache", 4),
                                    safeCandidate(AIToolKind::openCode, home() / ".cache/opencode", 8)},
                                   {});

    // Codex is listed once in skippedTools although two of its candidates were skipped.
    EXPECT_EQ(tally.skippedTools, (std::set<AIToolKind>{AIToolKind::codex, AIToolKind::githubCopilot}));
    EXPECT_EQ(tally.movedCount, 1);
    // Only the opencode candidate moves, so its given size of 8 is the whole byte count.
    EXPECT_EQ(tally.movedBytes, 8);
    EXPECT_TRUE(tally.notMoved.empty());
    EXPECT_TRUE(fs::exists(home() / ".config/Codex/Cache/a"));
    EXPECT_TRUE(fs::exists(home() / ".cache/copilot/c"));
    EXPECT_FALSE(fs::exists(home() / ".cache/opencode/d"));
}

TEST_F(AIHealthMonitor, AHistoryThatCannotBeSavedBecomesANoteAndUndoesNothing)
{
    test::writeFile(home() / ".cache/opencode/a", "x");
    // A history that cannot be read at all (a folder in its place) is left alone, and nothing is recorded.
    test::writeFile(brimvale::CleanupHistoryStore::shared().url() / "keep", "x");
    Monitor monitor(withoutRunningApplications(environment()));

    const auto tally =
        monitor.performSafeCleanup({safeCandidate(AIToolKind::openCode, home() / ".cache/opencode", 7)}, {});

    // The move still counts in full although the history could not be written.
    EXPECT_EQ(tally.movedCount, 1);
    EXPECT_EQ(tally.movedBytes, 7);
    ASSERT_EQ(tally.notes.size(), 1u);
    EXPECT_TRUE(tally.notes[0].startsWith("Cleanup finished, but its history could not be saved: "))
        << tally.notes[0].toStdString();
    // The moved file stays gone, so a failed history save does not put anything back.
    EXPECT_FALSE(fs::exists(home() / ".cache/opencode/a"));
}

TEST_F(AIHealthMonitor, FullCleanMovesEachRootInARunOfItsOwn)
{
    for (const char* folder : {".cursor/extensions/x", ".config/Cursor/User", ".cache/cursor-updater/pending",
                               ".cache/Cursor/blob", ".windsurf/mcp"})
        test::writeSized(home() / folder / "f", 4096);
    test::writeFile(home() / ".cursor.json", "{}");
    Monitor monitor(withoutRunningApplications(environment()));
    // Cursor's five existing roots (.cursor, .config/Cursor, .cache/cursor-updater, .cache/Cursor
    // and .cursor.json) form one candidate. Windsurf's single root forms another.
    const auto candidates = monitor.findFullCleanupCandidates({}, {}, {});
    ASSERT_EQ(candidates.size(), 2u);
    ASSERT_EQ(candidates[0].tool, AIToolKind::cursor);
    ASSERT_EQ(candidates[0].locations.size(), 5u);
    EXPECT_TRUE(candidates[0].installationEvidence.empty());
    ASSERT_EQ(candidates[1].tool, AIToolKind::windsurf);
    ASSERT_EQ(candidates[1].locations.size(), 1u);

    std::vector<QString> progress;
    const auto tally =
        monitor.performFullCleanup(candidates, [&](const QString& t) { progress.push_back(t); });

    // Full Clean's movedCount counts roots: 5 + 1 = 6, one run for each.
    EXPECT_EQ(tally.movedCount, 6);
    EXPECT_EQ(tally.movedBytes, candidates[0].totalSize() + candidates[1].totalSize());
    EXPECT_TRUE(tally.notMoved.empty());
    EXPECT_TRUE(tally.skippedTools.empty());
    std::vector<QString> expectedProgress(5, "Moving all Cursor local data to Trash");
    expectedProgress.push_back("Moving all Windsurf local data to Trash");
    EXPECT_EQ(progress, expectedProgress);
    // The history is newest first, so Windsurf's single record sits at index 0 and Cursor's five
    // follow.
    const auto operations = history(); // newest first
    ASSERT_EQ(operations.size(), 6u);
    for (std::size_t i = 0; i < operations.size(); ++i) {
        EXPECT_EQ(operations[i].source, i == 0 ? "Windsurf full cleanup" : "Cursor full cleanup");
        EXPECT_EQ(operations[i].items.size(), 1u);
    }
    for (const auto& candidate : candidates)
        for (const auto& location : candidate.locations)
            EXPECT_FALSE(fs::exists(fs::symlink_status(location.url))) << location.url;
    EXPECT_TRUE(fs::is_directory(home() / ".config"));
    // Only the roots move. Shared parent folders such as .config and .cache stay.
    EXPECT_TRUE(fs::is_directory(home() / ".cache"));
}

TEST_F(AIHealthMonitor, FullCleanProtectsRootsThatAreNoLongerTheEditorsOwnAndPassesOverVanishedOnes)
{
    // ".cursor" now leads outside the home folder; ".cache" is a link, so ".cache/Cursor" passes through one.
    test::writeFile(scratch() / "outside/settings.json", "{}");
    fs::create_symlink(scratch() / "outside", home() / ".cursor");
    test::writeFile(scratch() / "cache/Cursor/blob", "x");
    fs::remove_all(home() / ".cache");
    fs::create_symlink(scratch() / "cache", home() / ".cache");
    test::writeFile(home() / ".config/zed/settings.json", "{}");
    test::writeFile(home() / ".config/Cursor/User/settings.json", "{}");
    Monitor monitor(withoutRunningApplications(environment()));

    // Each location below is refused for a different reason, except the vanished one, which is
    // passed over without a report.
    AIFullCleanupCandidate cursor{AIToolKind::cursor, {}, {}};
    const auto at = [&](const fs::path& url, AIToolKind tool = AIToolKind::cursor) {
        cursor.locations.push_back({tool, url, 10, 1});
    };
    at(home() / ".cursor");
    at(home() / ".cache/Cursor");
    at(home());                                          // the home folder itself
    at(home() / ".config/zed");                          // another editor's root
    // The path is Cursor's own root, but the location is tagged for Windsurf, so it is refused.
    at(home() / ".config/Cursor", AIToolKind::windsurf); // a location of another editor
    at(home() / ".cursor.json");                         // gone: nothing recorded
    at(home() / ".config/Cursor/User");                  // inside a root, not one
    const auto tally = monitor.performFullCleanup({cursor}, {});

    // Nothing moves and no history record is written. The six refused locations are reported in
    // the order they were given.
    EXPECT_EQ(tally.movedCount, 0);
    EXPECT_EQ(tally.movedBytes, 0);
    EXPECT_EQ(tally.notMoved,
              (std::vector<QString>{text(home() / ".cursor"), text(home() / ".cache/Cursor"), text(home()),
                                    text(home() / ".config/zed"), text(home() / ".config/Cursor"),
                                    text(home() / ".config/Cursor/User")}));
    EXPECT_TRUE(tally.skippedTools.empty());
    EXPECT_TRUE(history().empty());
    // Nothing outside the home folder, and nothing belonging to another editor, was touched.
    EXPECT_TRUE(fs::exists(scratch() / "outside/settings.json"));
    EXPECT_TRUE(fs::exists(scratch() / "cache/Cursor/blob"));
    EXPECT_TRUE(fs::exists(home() / ".config/zed/settings.json"));
    EXPECT_TRUE(fs::exists(home() / ".config/Cursor/User/settings.json"));
}

TEST_F(AIHealthMonitor, IsInsideHomeOnlyForAPlaceStrictlyBelowWithoutLinks)
{
    const auto realHome = scratch() / "real";
    fs::create_directories(realHome / "data/sub");
    fs::create_directories(scratch() / "realhome2");
    fs::create_symlink(realHome / "data", realHome / "linked");
    fs::create_symlink(scratch(), realHome / "out");
    fs::create_symlink(realHome, scratch() / "homelink");
    // Each case gives a root, a home, and whether the root counts as strictly inside that home
    // with no links on the way.
    const struct
    {
        fs::path root;
        fs::path home;
        bool inside;
    } cases[] = {
        {realHome / "data", realHome, true},
        {realHome / "data/sub", realHome, true},
        {realHome / "data/./sub/..", realHome, true},
        {realHome, realHome, false},
        {realHome / "data/..", realHome, false},
        {realHome / "linked", realHome, false},     // the root is a link inside the home
        {realHome / "linked/sub", realHome, false}, // passes through one
        {realHome / "out/real", realHome, false},   // leads out and back in
        {realHome / "missing", realHome, false},    // cannot be resolved
        {scratch() / "realhome2", realHome, false}, // a sibling that shares the name's beginning
        {scratch() / "homelink/data", scratch() / "homelink", true}, // a home reached through a link
    };
    for (const auto& c : cases)
        EXPECT_EQ(Monitor::isInsideHome(c.root, c.home, fs::canonical(c.home)), c.inside) << c.root;
}

TEST_F(AIHealthMonitor, FullCleanMovesNothingOfARunningOrInstalledEditor)
{
    // These builders return closures, so each case's files are created only after the previous
    // case's places have been removed.
    const auto write = [](fs::path file) { return [file] { test::writeFile(file, ""); }; };
    const auto folder = [](fs::path path) { return [path] { fs::create_directories(path); }; };
    const auto root = scratch() / "root";
    // Each case supplies one kind of evidence that Cursor is running or installed. Any single one
    // must stop both the search and the clean-up.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"process", [this] { processes = {process(30, "/opt/cursor/cursor")}; }},
        {"executable",
         [this] {
             test::writeFile(scratch() / "bin/cursor", "#!/bin/sh\n");
             fs::permissions(scratch() / "bin/cursor", fs::perms::owner_all);
         }},
        {"desktop entry", write(scratch() / "applications/cursor.desktop")},
        {"installed folder", folder(root / "opt/Cursor")},
        {"AppImage", write(home() / "Applications/Cursor-1.7.2-x86_64.AppImage")},
        {"Flatpak", folder(home() / ".local/share/flatpak/app/com.todesktop.Cursor")},
        {"Snap", folder(root / "snap/cursor")},
    };
    test::writeFile(home() / ".cursor/argv.json", "{}");
    const AIFullCleanupCandidate cursor{
        AIToolKind::cursor, {{AIToolKind::cursor, home() / ".cursor", 10, 1}}, {}};
    // Processes are cleared and every evidence place is removed, so that only the current case's
    // evidence exists.
    for (const auto& [name, make] : cases) {
        processes.clear();
        for (const auto& place : {scratch() / "bin", scratch() / "applications", root,
                                  home() / "Applications", home() / ".local/share/flatpak"})
            fs::remove_all(place);
        make();
        Monitor monitor(withoutRunningApplications(environment()));
        // The editor is neither offered for Full Clean nor moved. The refusal shows up as a
        // skipped tool, not as a not-moved path.
        EXPECT_TRUE(monitor.findFullCleanupCandidates(monitor.runningTools(), {}).empty()) << name;

        const auto tally = monitor.performFullCleanup({cursor}, {});
        EXPECT_EQ(tally.skippedTools, std::set<AIToolKind>{AIToolKind::cursor}) << name;
        EXPECT_EQ(tally.movedCount, 0) << name;
        EXPECT_TRUE(tally.notMoved.empty()) << name;
        EXPECT_TRUE(fs::exists(home() / ".cursor/argv.json")) << name;
    }
    // A tool without an editor of its own counts as installed.
    Monitor monitor(withoutRunningApplications(environment()));
    // A Codex candidate is skipped even though no Codex evidence exists. The root it names is
    // irrelevant, and .cursor stays.
    const auto codex = monitor.performFullCleanup(
        {{AIToolKind::codex, {{AIToolKind::codex, home() / ".cursor", 10, 1}}, {}}}, {});
    EXPECT_EQ(codex.skippedTools, std::set<AIToolKind>{AIToolKind::codex});
    EXPECT_TRUE(fs::exists(home() / ".cursor/argv.json"));
    // None of the eight refused clean-ups wrote a history record.
    EXPECT_TRUE(history().empty());
}

TEST_F(AIHealthMonitor, FullCleanSamplesBeforeEachRootAndStopsBetweenRootsKeepingWhatMoved)
{
    for (const char* folder : {".config/zed", ".local/state/Zed", ".local/share/zed", ".cache/zed"})
        test::writeFile(home() / folder / "f", "x");
    // The location sizes are 1, 2, 4 and 8, so every combination of moved roots gives a distinct
    // movedBytes.
    const AIFullCleanupCandidate zed{AIToolKind::zed,
                                     {{AIToolKind::zed, home() / ".config/zed", 1, 1},
                                      {AIToolKind::zed, home() / ".local/state/Zed", 2, 1},
                                      {AIToolKind::zed, home() / ".local/share/zed", 4, 1},
                                      {AIToolKind::zed, home() / ".cache/zed", 8, 1}},
                                     {}};

    // Zed starts while its second root is being looked at: the first stays moved, the rest are left.
    {
        auto environment = withoutRunningApplications(this->environment());
        std::atomic<int> samples = 0;
        // The first call samples for the candidate and the second for the first root. From the
        // third call, at the second root, Zed is reported running.
        environment.processes = [&samples](brimvale::ProcessorShare) {
            return ++samples > 2 ? std::vector{process(40, "/usr/bin/zed")}
                                 : std::vector<brimvale::ProcessRecord>();
        };
        Monitor monitor(environment);
        const auto tally = monitor.performFullCleanup({zed}, {});
        EXPECT_EQ(tally.movedCount, 1);
        // Only the first root moved, so the bytes equal its size of 1.
        EXPECT_EQ(tally.movedBytes, 1);
        EXPECT_EQ(tally.skippedTools, std::set<AIToolKind>{AIToolKind::zed});
        EXPECT_TRUE(tally.notMoved.empty());
        EXPECT_FALSE(fs::exists(home() / ".config/zed"));
        EXPECT_TRUE(fs::exists(home() / ".local/state/Zed/f"));
        EXPECT_EQ(history().size(), 1u);
    }
    // Cancelled while the third root is looked at: two roots moved, two left, nothing refused.
    {
        // The previous block moved this root, so it is recreated. The history keeps the earlier
        // block's record.
        test::writeFile(home() / ".config/zed/f", "x");
        auto environment = withoutRunningApplications(this->environment());
        std::stop_source stop;
        std::atomic<int> samples = 0;
        environment.processes = [&](brimvale::ProcessorShare) {
            // Stopping here ends the run before the third root moves.
            if (++samples == 4) // the candidate, the first root, the second root, the third root
                stop.request_stop();
            return std::vector<brimvale::ProcessRecord>();
        };
        Monitor monitor(environment);
        const auto tally = monitor.performFullCleanup({zed}, {}, stop.get_token());
        EXPECT_EQ(tally.movedCount, 2);
        // The first two roots moved: 1 + 2 = 3 bytes. Cancelling is neither a refusal nor a
        // skipped tool.
        EXPECT_EQ(tally.movedBytes, 3);
        EXPECT_TRUE(tally.notMoved.empty());
        EXPECT_TRUE(tally.skippedTools.empty());
        EXPECT_FALSE(fs::exists(home() / ".local/state/Zed"));
        EXPECT_TRUE(fs::exists(home() / ".local/share/zed/f"));
        EXPECT_TRUE(fs::exists(home() / ".cache/zed/f"));
        // The history holds one record from the first block plus two from this one.
        EXPECT_EQ(history().size(), 3u);
    }
    // The process list cannot be read before the second root: the run ends there, the first root's move is
    // in the tally (with its record) and the error is a note.
    {
        // Both roots are recreated because the block before moved them.
        test::writeFile(home() / ".config/zed/f", "x");
        test::writeFile(home() / ".local/state/Zed/f", "x");
        auto environment = withoutRunningApplications(this->environment());
        std::atomic<int> samples = 0;
        environment.processes = [&samples](brimvale::ProcessorShare) {
            // The third sample is the one taken before the second root.
            if (++samples == 3)
                throw brimvale::BrimvaleError(QStringLiteral("The process list could not be read."));
            return std::vector<brimvale::ProcessRecord>();
        };
        Monitor monitor(environment);
        const auto tally = monitor.performFullCleanup({zed}, {});
        EXPECT_EQ(tally.movedCount, 1);
        EXPECT_EQ(tally.movedBytes, 1);
        ASSERT_EQ(tally.operations.size(), 1u);
        // The record of the first root's move is still handed back in the tally although the run
        // ended with an error.
        EXPECT_EQ(tally.operations.front().items.front().originalPath, home() / ".config/zed");
        EXPECT_EQ(tally.notes, std::vector{QStringLiteral("The process list could not be read.")});
        EXPECT_TRUE(fs::exists(home() / ".local/state/Zed/f"));
    }
}

TEST_F(AIHealthMonitor, SafeCleanOfACacheThatIsAMountPointLeavesItsVolumesTrashAlone)
{
    // The first clean puts the cache's entries into the trash of the cache's own volume, inside the cache;
    // later cleans must not take that trash for an entry, nor report it as one that could not be moved.
    const auto cache = home() / ".config/Cursor/Cache";
    // The body runs with the cache mounted as a volume of its own. When that cannot be set up, the
    // outcome is marked skipped and the test is skipped with that message.
    const auto outcome = test::inPrivateMountNamespace({cache}, [&] {
        std::string failures;
        test::writeSized(cache / "data_0", 5000);
        Monitor monitor(withoutRunningApplications(environment()));
        const auto first = monitor.performSafeCleanup(monitor.findSafeCleanupCandidates({}, {}, {}), {});
        test::expectIn(failures, first.movedCount == 1 && first.notMoved.empty(), "the first clean moves");
        // This is the per-user trash folder at a volume's top, as the freedesktop trash
        // specification names it. Here it lands inside the cache because the cache is the volume's
        // top.
        const auto volumeTrash = cache / (".Trash-" + std::to_string(::getuid()));
        test::expectIn(failures, fs::exists(volumeTrash / "files/data_0"), "into the volume's own trash");

        test::writeSized(cache / "data_1", 5000);
        const auto second = monitor.performSafeCleanup({safeCandidate(AIToolKind::cursor, cache, 5000)}, {});
        // The volume's trash lies inside the cache, yet the second clean moves only data_1 and
        // reports nothing refused.
        test::expectIn(failures, second.movedCount == 1, "only the new entry moves");
        test::expectIn(failures, second.notMoved.empty(), "nothing reported as not moved");
        test::expectIn(failures,
                       fs::exists(volumeTrash / "files/data_0") && fs::exists(volumeTrash / "files/data_1"),
                       "the volume's trash stays where it is");
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(AIHealthMonitor, ACacheThatIsAMountPointIsOfferedNoMoreOnceSafeCleanEmptiedIt)
{
    // The cache is a volume of its own: what Safe Clean moves lands in that volume's trash inside the
    // cache, which no clean-up moves and so no candidate counts.
    const auto cache = home() / ".cache/opencode";
    const auto outcome = test::inPrivateMountNamespace({cache}, [&] {
        std::string failures;
        test::writeSized(cache / "models/blob", 40'000);
        Monitor monitor(withoutRunningApplications(environment()));
        const auto offered = [](const brimvale::AIHealthReport& report, const fs::path& place) {
            return std::find_if(report.cleanupCandidates.begin(), report.cleanupCandidates.end(),
                                [&](const auto& c) { return c.url == place; });
        };
        const auto first = monitor.scan(false, {});
        test::expectIn(failures, first.has_value(), "the first scan");
        const auto candidate = offered(*first, cache);
        test::expectIn(failures, candidate != first->cleanupCandidates.end(), "the cache is offered");
        if (!failures.empty())
            return failures;
        // Sized by what moves: the folder below it and its file, not the cache's own blocks.
        const auto moving = brimvale::measureDirectory(cache / "models").size;
        test::expectIn(failures, candidate->size == moving && candidate->fileCount == 1,
                       "sized " + std::to_string(candidate->size) + ", moving " + std::to_string(moving));
        const auto moved = monitor.performSafeCleanup(first->cleanupCandidates, {});
        test::expectIn(failures, moved.movedCount == 1 && moved.notMoved.empty(), "the first clean moves");

        // Runs 2 and 3 must neither offer the cache nor move anything, because only the volume's
        // trash remains inside it.
        for (int run = 2; run <= 3; ++run) {
            const auto next = monitor.scan(false, {});
            test::expectIn(failures, next && offered(*next, cache) == next->cleanupCandidates.end(),
                           "run " + std::to_string(run) + " offers the emptied cache again");
            const auto again = monitor.performSafeCleanup(next->cleanupCandidates, {});
            test::expectIn(failures, again.movedCount == 0 && again.movedBytes == 0,
                           "run " + std::to_string(run) + " moves something");
        }
        test::expectIn(failures,
                       fs::exists(cache / (".Trash-" + std::to_string(::getuid())) / "files/models"),
                       "the moved folder lies in the volume's trash");
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(AIHealthMonitor, AfterSafeCleanAScanOffersNothingAndAfterFullCleanNoResidueRemains)
{
    // Caches of the stand-alone tools, with folders inside, hidden files and an emptied folder.
    test::writeSized(home() / ".cache/opencode/models/blob", 40'000);
    test::writeFile(home() / ".cache/opencode/.lock", "");
    test::writeSized(home() / ".claude/cache/a/b/c.bin", 9'000);
    test::writeSized(home() / ".codex/log/codex-tui.log", 7'000);
    // A folder holding only folders gives no candidate, which is why .codex/tmp is not listed.
    fs::create_directories(home() / ".codex/tmp/empty-run"); // only folders: nothing to offer
    // What an uninstalled Windsurf and Zed left.
    test::writeSized(home() / ".codeium/windsurf/database/x.db", 12'000);
    test::writeSized(home() / ".config/Windsurf/Cache/data_0", 8'000);
    test::writeFile(home() / ".config/zed/settings.json", "{}");
    Monitor monitor(withoutRunningApplications(environment()));
    const auto hasResidue = [](const brimvale::AIHealthReport& report) {
        return std::any_of(report.findings.begin(), report.findings.end(),
                           [](const auto& f) { return f.title.contains("residue"); });
    };

    const auto first = monitor.scan(false, {});
    ASSERT_TRUE(first);
    std::vector<std::string> offered;
    for (const auto& candidate : first->cleanupCandidates)
        offered.push_back(candidate.url.lexically_relative(home()).native());
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{".cache/opencode", ".claude/cache", ".codex/log",
                                                 ".config/Windsurf/Cache"}));
    const auto safe = monitor.performSafeCleanup(first->cleanupCandidates, {});
    EXPECT_TRUE(safe.notMoved.empty());
    // The five entries are the opencode folder's models and .lock, the claude cache's "a", the
    // codex log, and Windsurf's data_0. Four candidates hold them.
    EXPECT_EQ(safe.movedCount, 4) << "the four items the review listed, not their five entries";

    const auto second = monitor.scan(false, {});
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->cleanupCandidates.empty());
    // Safe Clean emptied caches only: the editors' data is still residue, with a Full Clean to match.
    EXPECT_TRUE(hasResidue(*second));
    // Windsurf and Zed each leave one Full Clean candidate.
    ASSERT_EQ(second->fullCleanupCandidates.size(), 2u);
    const auto full = monitor.performFullCleanup(second->fullCleanupCandidates, {});
    EXPECT_TRUE(full.notMoved.empty());

    const auto third = monitor.scan(false, {});
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->cleanupCandidates.empty());
    EXPECT_TRUE(third->fullCleanupCandidates.empty());
    EXPECT_FALSE(hasResidue(*third));
    // The .codeium folder stays because only its windsurf subfolder was a root. Once that moved,
    // the folder no longer counts as residue.
    EXPECT_TRUE(fs::is_directory(home() / ".codeium")); // emptied, not moved: no longer anyone's residue
}

TEST_F(AIHealthMonitor, LinkedPlacesAreCleanedWhereTheyLieInsideTheHomeAndNotOfferedOutsideIt)
{
    // ".config" is a link into a dotfiles folder in the home folder; ".cache/opencode" leads outside it.
    const auto dotfiles = home() / "dotfiles/config";
    fs::create_directories(dotfiles.parent_path());
    // The home's existing .config, including the test's own settings, moves into dotfiles, so the
    // link keeps those settings reachable.
    fs::rename(home() / ".config", dotfiles); // the settings of the test move along
    fs::create_symlink(dotfiles, home() / ".config");
    test::writeSized(dotfiles / "Cursor/Cache/data_0", 8'000);
    test::writeSized(dotfiles / "Cursor/User/settings.json", 100);
    test::writeSized(scratch() / "outside/opencode/blob", 8'000);
    fs::create_directories(home() / ".cache");
    fs::create_symlink(scratch() / "outside/opencode", home() / ".cache/opencode");
    Monitor monitor(withoutRunningApplications(environment()));

    const auto report = monitor.scan(false, {});
    ASSERT_TRUE(report);
    ASSERT_EQ(report->cleanupCandidates.size(), 1u);
    // The candidate is reported at its resolved place inside the home, not through the link. The
    // opencode link leading outside gives no candidate.
    EXPECT_EQ(report->cleanupCandidates[0].url, dotfiles / "Cursor/Cache");
    EXPECT_EQ(report->cleanupCandidates[0].size, test::diskUsage(dotfiles / "Cursor/Cache/data_0"));
    ASSERT_EQ(report->fullCleanupCandidates.size(), 1u);
    ASSERT_EQ(report->fullCleanupCandidates[0].locations.size(), 1u);
    EXPECT_EQ(report->fullCleanupCandidates[0].locations[0].url, dotfiles / "Cursor");

    // An older report's path through the link is acted on where it lies; the deletion service takes it.
    const auto safe =
        monitor.performSafeCleanup({safeCandidate(AIToolKind::cursor, home() / ".config/Cursor/Cache", 8'192),
                                    safeCandidate(AIToolKind::openCode, home() / ".cache/opencode", 8'192)},
                                   {});
    EXPECT_EQ(safe.movedCount, 1);
    // movedBytes is the given candidate size, 8,192, not a fresh measurement.
    EXPECT_EQ(safe.movedBytes, 8'192);
    EXPECT_EQ(safe.notMoved, std::vector<QString>{text(home() / ".cache/opencode")});
    EXPECT_FALSE(fs::exists(dotfiles / "Cursor/Cache/data_0"));
    EXPECT_TRUE(fs::exists(scratch() / "outside/opencode/blob"));

    const auto full = monitor.performFullCleanup(report->fullCleanupCandidates, {});
    EXPECT_EQ(full.movedCount, 1);
    EXPECT_TRUE(full.notMoved.empty());
    EXPECT_FALSE(fs::exists(dotfiles / "Cursor"));
    // Full Clean moves the resolved Cursor folder and leaves the .config link itself in place.
    EXPECT_TRUE(fs::is_symlink(home() / ".config"));
    EXPECT_EQ(history().size(), 2u);
}

TEST_F(AIHealthMonitor, SafeAndFullCleanFiguresAreWhatRemovingFreesWhereFilesKeepOtherNames)
{
    // A store whose files are linked into a cache and into an editor's data root, and a file named in two
    // caches: each figure against what "du -sB1" of the home shows freed once the places are gone.
    const auto store = home() / "store";
    test::writeSized(store / "s1", 200'000);
    test::writeSized(store / "s2", 120'000);
    test::writeSized(home() / ".cache/opencode/own", 100'000);
    fs::create_hard_link(store / "s1", home() / ".cache/opencode/s1");
    test::writeSized(home() / ".cache/opencode/pair", 50'000);
    fs::create_directories(home() / ".cache/copilot");
    fs::create_hard_link(home() / ".cache/opencode/pair", home() / ".cache/copilot/pair");
    test::writeSized(home() / ".cursor/data", 80'000);
    fs::create_hard_link(store / "s2", home() / ".cursor/s2");

    Monitor monitor(withoutRunningApplications(environment()));
    brimvale::AIHealthReport report;
    report.cleanupCandidates = monitor.findSafeCleanupCandidates({}, {}, {});
    report.fullCleanupCandidates = monitor.findFullCleanupCandidates({}, {}, {});
    // The two Safe Clean candidates are the opencode and copilot caches. The only Full Clean
    // candidate is Cursor's .cursor root.
    ASSERT_EQ(report.cleanupCandidates.size(), 2u);
    ASSERT_EQ(report.fullCleanupCandidates.size(), 1u);
    for (const auto& candidate : report.cleanupCandidates) {
        const auto content = brimvale::measureDirectory(candidate.url).cleanableSize;
        EXPECT_EQ(candidate.size, content) << candidate.url;
        // Alone, neither frees the shared pair, and the opencode cache not the store's file either.
        if (candidate.tool == AIToolKind::openCode)
            EXPECT_EQ(candidate.freesBytes(), *test::duBytes(home() / ".cache/opencode/own"));
        else
            EXPECT_EQ(candidate.freesBytes(), 0);
    }
    const auto& location = report.fullCleanupCandidates[0].locations.at(0);
    EXPECT_EQ(location.size, *test::duBytes(home() / ".cursor"));
    // Removing .cursor frees everything except s2, which keeps its store name. So the freed amount
    // is the root's size minus s2's usage.
    EXPECT_EQ(location.freesBytes(), location.size - *test::duBytes(store / "s2"));

    const std::int64_t before = *test::duBytes(home());
    for (const auto& candidate : report.cleanupCandidates)
        for (const auto& entry : fs::directory_iterator(candidate.url))
            fs::remove_all(entry.path());
    const std::int64_t emptied = *test::duBytes(home());
    fs::remove_all(home() / ".cursor");
    const std::int64_t after = *test::duBytes(home());
    // Together the two caches free the pair once; the store's files stay.
    EXPECT_EQ(report.safeCleanupSize(), before - emptied);
    EXPECT_EQ(report.fullCleanupSize(), emptied - after);
    EXPECT_TRUE(fs::exists(store / "s1") && fs::exists(store / "s2"));
}
