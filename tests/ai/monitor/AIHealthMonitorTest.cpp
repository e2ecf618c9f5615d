/*
 * Tests AIHealthMonitor against a home folder given by the fixture, starting with its fixed tables
 * of tool places, clean places and extension matchers. It then checks the size baselines stored
 * under Monitor::baselineKey in UserDefaults, which a completed scan replaces so that its sizes
 * become the next scan's previousSize. A scan reports progress texts through a callback and
 * measures each place through the environment's measure function. Other tests cover process
 * sampling through the environment's process function, extension-name matching, linked folders and
 * pipes, and places left empty.
 */
#include "MonitorFixtures.h"
#include "ai/scanners/FileFacts.h"

#include <QJsonObject>
#include <atomic>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using Monitor = brimvale::AIHealthMonitor;
using brimvale::AIArtifactKind;
using brimvale::AIToolKind;

namespace {

// True when path equals folder or lies below it; the added slash keeps a sibling with a longer
// name out, so ".local/share" is inside ".local" but ".localx" is not.
bool isInsideOrSame(const std::string& path, const std::string& folder)
{
    return path == folder || path.starts_with(folder + "/");
}

} // namespace

TEST_F(AIHealthMonitor, TablesHoldPlainUniqueHomePathsThatStayClearOfProtectedFolders)
{
    // Each table path must be relative, end without a slash and have no "." or ".." component, so
    // that joined to the home folder it names a place below it.
    const auto checkPath = [](const std::string& path) {
        EXPECT_FALSE(path.empty());
        EXPECT_NE(path.front(), '/') << path;
        EXPECT_NE(path.back(), '/') << path;
        for (const auto& component : fs::path(path))
            EXPECT_TRUE(component != "." && component != "..") << path;
    };
    std::set<std::string> inventory;
    for (const auto& row : brimvale::aiToolLocations()) {
        checkPath(row.relativePath);
        // insert reports false for a path already in the set, which flags a duplicate row.
        EXPECT_TRUE(inventory.insert(row.relativePath).second) << row.relativePath;
        // A place inside another place of the same tool would count its bytes twice.
        for (const auto& other : brimvale::aiToolLocations())
            EXPECT_FALSE(other.tool == row.tool && &other != &row &&
                         isInsideOrSame(row.relativePath, other.relativePath))
                << row.relativePath << " inside " << other.relativePath;
    }
    std::set<std::string> safe;
    for (const auto& row : brimvale::aiSafeCleanLocations()) {
        checkPath(row.relativePath);
        EXPECT_TRUE(safe.insert(row.relativePath).second) << row.relativePath;
        // Rows of aiSafeCleanLocations may only be caches or logs, and each carries a non-empty
        // reason whose text does not mention macOS.
        EXPECT_TRUE(row.kind == AIArtifactKind::cache || row.kind == AIArtifactKind::logs)
            << row.relativePath;
        EXPECT_FALSE(row.reason.isEmpty());
        EXPECT_FALSE(row.reason.contains("macOS")) << row.relativePath;
    }
    // Shared configuration, data, cache, trash and key folders; a Full Clean row may neither equal
    // one nor contain one.
    const std::vector<std::string> protectedFolders = {
        ".config",         ".local", ".local/share",       ".local/state", ".cache", ".var",
        ".var/app",        "snap",   ".local/share/Trash", ".ssh",         ".gnupg", ".local/share/keyrings",
        ".password-store", ".pki"};
    std::set<std::string> full;
    for (const auto& row : brimvale::aiFullCleanLocations()) {
        checkPath(row.relativePath);
        EXPECT_TRUE(full.insert(row.relativePath).second) << row.relativePath;
        // Full Clean rows belong only to the Cursor, Windsurf and Zed tools.
        EXPECT_TRUE(row.tool == AIToolKind::cursor || row.tool == AIToolKind::windsurf ||
                    row.tool == AIToolKind::zed);
        for (const auto& folder : protectedFolders) {
            // isInsideOrSame(folder, row) is true when the row is the folder or one of its
            // ancestors, so a row ".local" would fail here because it contains ".local/share".
            EXPECT_FALSE(isInsideOrSame(folder, row.relativePath)) << row.relativePath << " holds " << folder;
            // Independently of the list, no row may lie at or below .ssh or .gnupg.
            EXPECT_FALSE(isInsideOrSame(row.relativePath, ".ssh") ||
                         isInsideOrSame(row.relativePath, ".gnupg"));
        }
        // No Full Clean row may lie inside another one.
        for (const auto& other : brimvale::aiFullCleanLocations())
            EXPECT_FALSE(&other != &row && isInsideOrSame(row.relativePath, other.relativePath))
                << row.relativePath;
    }
    // Extensions are named without a publisher: the name after its dot.
    for (const auto& matcher : brimvale::aiExtensionMatchers()) {
        for (const auto& name : matcher.names) {
            // Names must be lowercase ASCII and hold no dot, so "copilot-chat" qualifies while
            // "github.copilot-chat" would not.
            EXPECT_EQ(name, brimvale::asciiLowerCased(name));
            EXPECT_FALSE(name.empty() || name.find('.') != std::string::npos) << name;
        }
    }
}

TEST_F(AIHealthMonitor, BaselinesRoundTripAndIgnoreValuesThatAreNoNumbers)
{
    // A fresh monitor sees no stored baselines; saving one artifact stores its size under its url,
    // and loading returns the same 64-bit value.
    Monitor monitor(environment());
    EXPECT_TRUE(monitor.loadSizeBaselines().isEmpty());
    brimvale::AIArtifact artifact;
    artifact.url = "/h/.claude";
    artifact.size = 9'007'199'254'740'993LL;
    monitor.saveSizeBaselines({artifact});
    EXPECT_EQ(monitor.loadSizeBaselines().value("/h/.claude"), 9'007'199'254'740'993LL);

    auto& defaults = brimvale::UserDefaults::standard();
    // Only whole numbers become baselines: the text "12" and the boolean are dropped, leaving just
    // "/a" = 5.
    defaults.setDictionary(Monitor::baselineKey, QJsonObject{{"/a", 5}, {"/b", "12"}, {"/c", true}});
    const auto loaded = monitor.loadSizeBaselines();
    EXPECT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded.value("/a"), 5);
    // A value stored as a string rather than a dictionary under the same key yields no baselines
    // at all.
    defaults.setString(Monitor::baselineKey, "{\"/a\": 5}");
    EXPECT_TRUE(monitor.loadSizeBaselines().isEmpty());

    // Sizes no disk holds are damaged values: no baseline, so no growth is measured against them.
    constexpr std::int64_t largest = std::int64_t(1) << 62;
    // The minimum, the maximum, -1 and 2^63 (largest * 2) are rejected, while 0 and 2^62 itself
    // are kept, so exactly two entries load.
    defaults.setDictionary(Monitor::baselineKey, QJsonObject{{"/min", std::numeric_limits<qint64>::min()},
                                                             {"/max", std::numeric_limits<qint64>::max()},
                                                             {"/negative", -1},
                                                             {"/over", static_cast<double>(largest) * 2},
                                                             {"/largest", qint64(largest)},
                                                             {"/zero", 0}});
    const auto plausible = monitor.loadSizeBaselines();
    EXPECT_EQ(plausible.size(), 2);
    EXPECT_EQ(plausible.value("/largest"), largest);
    // The fallback -5 would show if "/zero" were dropped; getting 0 proves zero is a kept value.
    EXPECT_EQ(plausible.value("/zero", -5), 0);

    // Whatever an artifact carries, its growth neither overflows nor is made up.
    artifact.size = 12'288;
    // A previousSize below zero or above 2^62 gives no growth at all, whatever the current size of
    // 12,288.
    for (const auto previous : {std::numeric_limits<std::int64_t>::min(), std::int64_t(-1), largest + 1}) {
        artifact.previousSize = previous;
        EXPECT_FALSE(artifact.growth()) << previous;
    }
    artifact.previousSize = 4'096;
    // 12,288 - 4,096 = 8,192; at the edges, a size of 2^62 against 0 gives +2^62 and the reverse
    // gives -2^62, both within int64.
    EXPECT_EQ(artifact.growth(), 8'192);
    artifact.size = largest;
    artifact.previousSize = 0;
    EXPECT_EQ(artifact.growth(), largest);
    artifact.size = 0;
    artifact.previousSize = largest;
    EXPECT_EQ(artifact.growth(), -largest);
}

TEST_F(AIHealthMonitor, ScanAnnouncesEveryRowInOrderMeasuresEachPlaceOnceAndKeepsPreviousSizes)
{
    // Layout: Claude data with a cache subfolder, a .claude.json file, an opencode cache, and
    // three extension folders, two of them GitHub Copilot's (one in mixed case).
    test::writeSized(home() / ".claude/projects/x.txt", 10'000);
    test::writeSized(home() / ".claude/cache/blob", 30'000);
    test::writeFile(home() / ".claude.json", "{}");
    test::writeSized(home() / ".cache/opencode/data", 4'000); // inventoried and a Safe Clean place
    test::writeSized(home() / ".vscode/extensions/GitHub.Copilot-Chat-0.9.0/x", 2'000);
    test::writeSized(home() / ".vscode/extensions/github.copilot-1.0.0/x", 2'000);
    test::writeSized(home() / ".vscode/extensions/other.ext-1.0/x", 2'000);
    fs::create_symlink(home() / "nowhere", home() / ".codex"); // a link that leads nowhere: no place

    auto env = environment();
    std::mutex mutex;
    std::map<std::string, int> measured;
    // Wraps the real measurePlace to count calls per place; the mutex keeps the map consistent
    // should the monitor measure places from more than one thread.
    env.measure = [&](const fs::path& place, const std::vector<std::string>& inside, std::stop_token stop) {
        {
            const std::lock_guard lock(mutex);
            ++measured[place.native()];
        }
        return brimvale::measurePlace(place, inside, stop);
    };
    Monitor monitor(env);
    std::vector<QString> texts;
    // The callback collects every progress text in the order the scan reports them.
    auto report = monitor.scan(false, [&](const QString& text) { texts.push_back(text); });
    ASSERT_TRUE(report);

    // Only per-row texts have the "Inspecting <tool>: <path>" form; one must appear for each
    // aiToolLocations row, in table order, whether or not its place exists.
    std::vector<QString> inspecting;
    for (const auto& text : texts) {
        if (text.startsWith("Inspecting ") && text.contains(": "))
            inspecting.push_back(text);
    }
    ASSERT_EQ(inspecting.size(), brimvale::aiToolLocations().size());
    for (std::size_t i = 0; i < inspecting.size(); ++i) {
        const auto& row = brimvale::aiToolLocations()[i];
        EXPECT_EQ(inspecting[i],
                  "Inspecting " + displayName(row.tool) + ": " + QString::fromStdString(row.relativePath));
    }
    // Index of the first equal text; the comparisons below fix the order of the scan's phases.
    const auto position = [&texts](const QString& text) {
        return std::find(texts.begin(), texts.end(), text) - texts.begin();
    };
    EXPECT_LT(position("Inspecting GitHub Copilot extension metadata"),
              position("Measuring disk and memory pressure"));
    EXPECT_LT(position("Measuring disk and memory pressure"), position("Mapping Codex sessions to projects"));
    EXPECT_LT(position("Finding safely cleanable caches and logs"),
              position("Checking safe cleanup: .claude/cache"));
    EXPECT_LT(position("Discovering AI-assisted project markers"), position("Evaluating anomalies"));
    // "Evaluating anomalies" is the last progress text of a scan.
    EXPECT_EQ(texts.back(), "Evaluating anomalies");

    // No place is measured twice during one scan.
    for (const auto& [place, times] : measured)
        EXPECT_EQ(times, 1) << place;
    // .cache/opencode is both an inventory place and a Safe Clean place, and its single
    // measurement serves both.
    EXPECT_EQ(measured.count((home() / ".cache/opencode").native()), 1u); // inventoried, and then reused
    // Measured inside ".claude" during the inventory, not walked again for Safe Clean.
    EXPECT_EQ(measured.count((home() / ".claude/cache").native()), 0u);
    const auto cache = std::find_if(report->cleanupCandidates.begin(), report->cleanupCandidates.end(),
                                    [&](const auto& c) { return c.url == home() / ".claude/cache"; });
    ASSERT_NE(cache, report->cleanupCandidates.end());
    // The candidate's size is the folder's cleanable size rather than its full disk usage, and its
    // one file is the blob.
    EXPECT_EQ(cache->size, brimvale::measureDirectory(home() / ".claude/cache").cleanableSize);
    EXPECT_EQ(cache->fileCount, 1);
    // Two extension folders of GitHub Copilot, the other extension is no tool's.
    const auto copilot = std::count_if(report->artifacts.begin(), report->artifacts.end(),
                                       [](const auto& a) { return a.tool == AIToolKind::githubCopilot; });
    EXPECT_EQ(copilot, 2);
    // The first scan finds no stored baselines, so no artifact has a previous size.
    for (const auto& artifact : report->artifacts)
        EXPECT_FALSE(artifact.previousSize.has_value());
    // Ordered by the tools' raw values.
    EXPECT_TRUE(std::is_sorted(report->artifacts.begin(), report->artifacts.end(), Monitor::artifactOrder));
    ASSERT_FALSE(report->cleanupCandidates.empty());

    // The next scan carries the sizes of this one.
    test::writeSized(home() / ".claude/projects/y.txt", 50'000);
    // The second scan reads the baselines the first one stored, so .claude's previousSize is the
    // first scan's size, and its size grew by the new 50,000-byte file.
    const auto second = monitor.scan(false, {});
    ASSERT_TRUE(second);
    const auto claude = std::find_if(second->artifacts.begin(), second->artifacts.end(),
                                     [&](const auto& a) { return a.url == home() / ".claude"; });
    ASSERT_NE(claude, second->artifacts.end());
    const auto first = std::find_if(report->artifacts.begin(), report->artifacts.end(),
                                    [&](const auto& a) { return a.url == home() / ".claude"; });
    EXPECT_EQ(claude->previousSize, first->size);
    EXPECT_GT(claude->size, first->size);
}

TEST_F(AIHealthMonitor, ACancelledScanGivesNoReportAndLeavesTheBaselinesUntilItsLastCheck)
{
    test::writeSized(home() / ".claude/x", 10'000);
    Monitor monitor(environment());
    auto& defaults = brimvale::UserDefaults::standard();
    // A baseline written before the scans; it must survive every scan stopped before the end.
    defaults.setDictionary(Monitor::baselineKey, QJsonObject{{"/before", 1}});

    // Stopping at each of these texts, from the first inventory row to the project-marker phase,
    // must yield no report and leave the stored baselines untouched.
    for (const char* stopAt :
         {"Inspecting Claude Code: .claude", "Measuring disk and memory pressure",
          "Mapping Claude sessions to projects", "Finding safely cleanable caches and logs",
          "Discovering AI-assisted project markers"}) {
        std::stop_source stop;
        const auto report = monitor.scan(
            false,
            [&](const QString& text) {
                if (text == stopAt)
                    stop.request_stop();
            },
            stop.get_token());
        EXPECT_FALSE(report.has_value()) << stopAt;
        EXPECT_EQ(monitor.loadSizeBaselines().value("/before"), 1) << stopAt;
    }
    // A stop requested at the last progress text comes too late: the report is still returned, and
    // the baselines are replaced wholesale, dropping "/before" and adding the .claude place.
    std::stop_source late;
    const auto report = monitor.scan(
        false,
        [&](const QString& text) {
            if (text == "Evaluating anomalies")
                late.request_stop();
        },
        late.get_token());
    ASSERT_TRUE(report.has_value());
    EXPECT_FALSE(monitor.loadSizeBaselines().contains("/before"));
    EXPECT_TRUE(monitor.loadSizeBaselines().contains(QString::fromStdString((home() / ".claude").native())));
}

TEST_F(AIHealthMonitor, RunningToolsAddTheExtensionToolsWhileTheirHostEditorRuns)
{
    Monitor monitor(environment());
    // With the fixture's process list empty, no tool is running.
    EXPECT_TRUE(monitor.runningTools().empty());
    brimvale::ProcessRecord codex;
    codex.pid = 10;
    // Processes are matched by executable path: codex by its own path, the editor under
    // /usr/share/code as host of the extension tools, and a path below /opt/.cline as Cline.
    codex.executablePath = "/usr/bin/codex";
    codex.residentMemory = 1;
    brimvale::ProcessRecord editor;
    editor.pid = 11;
    editor.executablePath = "/usr/share/code/code";
    editor.residentMemory = 5;
    brimvale::ProcessRecord longName;
    longName.pid = 12;
    longName.executablePath = "/opt/.cline/" + std::string(80, 'z');
    // The monitor was built before this assignment, yet sees the new list, so it reads the
    // fixture's processes on each call.
    processes = {codex, editor, longName};
    // A running host editor adds Cline, Roo Code, Continue and GitHub Copilot alongside Codex,
    // although none of those extensions has a process of its own here.
    EXPECT_EQ(monitor.runningTools(),
              (std::set<AIToolKind>{AIToolKind::codex, AIToolKind::cline, AIToolKind::rooCode,
                                    AIToolKind::continueDev, AIToolKind::githubCopilot}));
    const auto samples = monitor.processSamples();
    // Samples cover only processes matched to a tool; the host editor matches none itself.
    ASSERT_EQ(samples.size(), 2u); // the editor itself is no AI tool
    EXPECT_EQ(samples[0].displayName, "codex");
    EXPECT_EQ(samples[1].tool, AIToolKind::cline);
    // The 80-character executable name gives way to the tool's display name.
    EXPECT_EQ(samples[1].displayName, "Cline"); // a name of 80 characters or more is not shown

    // Only the samples of the scan measure processor use; telling what runs takes one look.
    auto counted = environment();
    std::vector<brimvale::ProcessorShare> asked;
    // Records which processor share each call asks for and returns no processes.
    counted.processes = [&asked](brimvale::ProcessorShare share) {
        asked.push_back(share);
        return std::vector<brimvale::ProcessRecord>();
    };
    Monitor counting(counted);
    counting.runningTools();
    counting.processSamples();
    // runningTools asks once without processor measurement, and processSamples asks once with it.
    EXPECT_EQ(asked, (std::vector{brimvale::ProcessorShare::notNeeded, brimvale::ProcessorShare::measured}));
}

TEST_F(AIHealthMonitor, ExtensionsAreFoundByTheirNameWhateverThePublisher)
{
    using Folder = brimvale::ExtensionFolder;
    // Installed folders match as "<publisher>.<name>-<version>", with an optional platform suffix
    // and without regard to case; storage folders must be exactly "<publisher>.<name>"; any
    // publisher is accepted.
    const struct
    {
        const char* name;
        Folder folder;
        std::optional<AIToolKind> tool;
    } cases[] = {
        {"marrowfen.claude-dev-3.1.0", Folder::installed, AIToolKind::cline},
        {"saoudrizwan.claude-dev-3.1.0-linux-x64", Folder::installed, AIToolKind::cline},
        {"cline.cline-1.0.0", Folder::installed, AIToolKind::cline},
        {"GitHub.Copilot-Chat-0.9.0", Folder::installed, AIToolKind::githubCopilot},
        {"github.copilot-1.0.0", Folder::installed, AIToolKind::githubCopilot},
        {"RooVeterinaryInc.roo-cline-3.0.0", Folder::installed, AIToolKind::rooCode},
        {"continue.continue-1.2.0", Folder::installed, AIToolKind::continueDev},
        {"saoudrizwan.claude-dev", Folder::storage, AIToolKind::cline},
        {"github.copilot-chat", Folder::storage, AIToolKind::githubCopilot},
        // Near misses: another extension whose name begins like a tool's, no publisher, the wrong form.
        {"someone.continue-helper-1.0.0", Folder::installed, std::nullopt},
        {"someone.copilot-theme-2.0.0", Folder::installed, std::nullopt},
        {"claude-dev-3.1.0", Folder::installed, std::nullopt},
        {"saoudrizwan.claude-dev", Folder::installed, std::nullopt},
        {"saoudrizwan.claude-dev-3.1.0", Folder::storage, std::nullopt},
        {"x.claude-dev-extras", Folder::storage, std::nullopt},
        {"state.vscdb", Folder::storage, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(brimvale::extensionTool(c.name, c.folder), c.tool) << c.name;

    // The same extension under its published ID, installed and with its data in each editor.
    test::writeSized(home() / ".vscode/extensions/saoudrizwan.claude-dev-3.1.0/dist/x.js", 4'000);
    // Data of extensions across three editors' globalStorage, plus a non-matching extension folder
    // and a plain state file that must both be left out.
    test::writeSized(home() / ".config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks/t.json", 4'000);
    test::writeSized(home() / ".config/Cursor/User/globalStorage/rooveterinaryinc.roo-cline/x", 4'000);
    test::writeSized(home() / ".config/Windsurf/User/globalStorage/github.copilot-chat/x", 4'000);
    test::writeSized(home() / ".config/Code/User/globalStorage/someone.continue-helper/x", 4'000);
    test::writeFile(home() / ".config/Code/User/globalStorage/state.vscdb", "");
    Monitor monitor(environment());
    std::set<std::string> seen;
    std::map<fs::path, AIToolKind> found;
    // Each matching folder yields one appData artifact holding its single file.
    for (const auto& artifact : monitor.inventoryExtensions({}, seen, {})) {
        EXPECT_EQ(artifact.kind, AIArtifactKind::appData);
        EXPECT_EQ(artifact.fileCount, 1) << artifact.url;
        found.emplace(artifact.url.lexically_relative(home()), artifact.tool);
    }
    // Exactly the installed folder and the three storage folders, each mapped to its tool;
    // "someone.continue-helper" and state.vscdb are absent.
    EXPECT_EQ(found,
              (std::map<fs::path, AIToolKind>{
                  {".vscode/extensions/saoudrizwan.claude-dev-3.1.0", AIToolKind::cline},
                  {".config/Code/User/globalStorage/saoudrizwan.claude-dev", AIToolKind::cline},
                  {".config/Cursor/User/globalStorage/rooveterinaryinc.roo-cline", AIToolKind::rooCode},
                  {".config/Windsurf/User/globalStorage/github.copilot-chat", AIToolKind::githubCopilot},
              }));
}

TEST_F(AIHealthMonitor, ALinkedExtensionFolderIsInventoriedWhereItLiesAndNoDeviceIsOpened)
{
    // A dotfiles set-up: the editor's extension folder lives elsewhere in the home folder.
    test::writeSized(home() / "dotfiles/vscode/extensions/github.copilot-1.2.0/dist/x.js", 4'000);
    fs::create_directories(home() / ".vscode");
    // The extensions folder is a symlink into the dotfiles folder.
    fs::create_symlink(home() / "dotfiles/vscode/extensions", home() / ".vscode/extensions");
    // Places that lead to a pipe (standing for a device such as /dev/tty0): never opened.
    const auto pipe = scratch() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A tool place and an extension folder both link to the pipe.
    fs::create_symlink(pipe, home() / ".claude.json");
    fs::create_directories(home() / ".cursor/extensions");
    fs::create_symlink(pipe, home() / ".cursor/extensions/continue.continue-1.0.0");
    // A non-blocking inotify watch for open events on the pipe; any open during the scan would
    // queue an event.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, pipe.c_str(), IN_OPEN), 0);

    Monitor monitor(environment());
    std::vector<QString> texts;
    const auto report = monitor.scan(false, [&](const QString& text) { texts.push_back(text); });
    ASSERT_TRUE(report);

    const auto copilot = std::find_if(report->artifacts.begin(), report->artifacts.end(),
                                      [](const auto& a) { return a.tool == AIToolKind::githubCopilot; });
    ASSERT_NE(copilot, report->artifacts.end());
    // The artifact url is the folder the data lies in, reached through the link, not the link's
    // own path.
    EXPECT_EQ(copilot->url, home() / "dotfiles/vscode/extensions/github.copilot-1.2.0");
    EXPECT_EQ(copilot->fileCount, 1);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Inspecting GitHub Copilot extension metadata"),
              texts.end());
    char events[4096];
    // On the non-blocking descriptor, read fails when no event is queued, which shows the pipe
    // stayed unopened.
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the pipe was opened";
    ::close(watch);
}

TEST_F(AIHealthMonitor, APlaceLeftEmptyIsNoLocalDataOfItsTool)
{
    // What a clean-up leaves: the folders themselves, emptied, or holding only empty folders.
    fs::create_directories(home() / ".cursor/extensions");
    fs::create_directories(home() / ".windsurf");
    // Only .claude holds a file; the other places are empty folders, and the Copilot extension
    // folder holds only an empty folder.
    fs::create_directories(home() / ".vscode/extensions/github.copilot-1.0.0/dist");
    test::writeSized(home() / ".claude/projects/x.txt", 10'000);
    Monitor monitor(environment());
    const auto report = monitor.scan(false, {});
    ASSERT_TRUE(report);
    std::set<AIToolKind> tools;
    for (const auto& artifact : report->artifacts)
        tools.insert(artifact.tool);
    // Only Claude Code has data, so the emptied places yield no artifact.
    EXPECT_EQ(tools, std::set<AIToolKind>{AIToolKind::claudeCode});
    // No finding's title or evidence names a tool whose places are empty.
    for (const auto& finding : report->findings)
        for (const QString& name :
             {QStringLiteral("Cursor"), QStringLiteral("Windsurf"), QStringLiteral("Copilot")})
            EXPECT_FALSE(finding.title.contains(name) || finding.evidence.contains(name))
                << finding.title.toStdString();
}
