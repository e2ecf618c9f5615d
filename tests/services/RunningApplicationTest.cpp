/*
 * Checks how running programs are named and how a file path is tied to the running application
 * that owns it. owner matches a path's components, or a place an application holds, against a list
 * of RunningApplication records. launchedApplicationOfControlGroup and the desktop-entry readers
 * turn a process's control groups and files into a display name. readUserProcesses builds
 * ProcessEntry records from a proc-like folder, and fromProcesses turns those records into
 * applications. Tests that touch the environment or the process table use TempHome and
 * ScopedEnvironment so that every change is undone when the test ends.
 */
#include "services/RunningApplication.h"

#include "platform/DesktopEntries.h"
#include "platform/ProcessTable.h"
#include "services/AIToolPlaces.h"
#include "support/StartedAs.h"
#include "support/TempHome.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn below so that the spawned copy of sleep inherits the test's environment.
extern char** environ;

using namespace brimvale;

namespace brimvale {
// Google Test finds this printer by argument-dependent lookup, which is why it sits in namespace
// brimvale. Failed comparisons then show records as {"name", "bundleID"}.
void PrintTo(const RunningApplication& application, std::ostream* out)
{
    *out << "{\"" << application.name.toStdString() << "\", \"" << application.bundleID.toStdString()
         << "\"}";
}
} // namespace brimvale

namespace {

// Aggregate initialization fills only the name and the identifier and value-initializes any later
// members, so these records hold no places.
RunningApplication app(const char* name, const char* bundleID)
{
    return {QString::fromUtf8(name), QString::fromUtf8(bundleID)};
}

/// Sets an environment variable for the life of the object.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const std::string& value) : m_name(name)
    {
        // getenv's pointer can be invalidated by the setenv that follows, so the old value is
        // copied into m_old first.
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that did not exist before is removed, not left set to an empty string.
    ~ScopedEnvironment()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is stored, so the name must outlive the object; the callers pass string
    // literals.
    const char* m_name;
    // Empty means the variable was unset when the object was built.
    std::optional<std::string> m_old;
};

} // namespace

TEST(RunningApplication, OwnerMatchesWholeComponentsIgnoringCase)
{
    const auto chrome = app("Google Chrome", "com.google.Chrome");
    const auto safari = app("Safari", "com.apple.Safari");
    const auto slack = app("Slack", "com.tinyspeck.slackmacgap");
    const auto xcode = app("Xcode", "com.apple.dt.Xcode");
    const auto spotify = app("Spotify", "com.spotify.client");
    const auto vscode = app("Code", "com.microsoft.VSCode");
    const auto discord = app("Discord", "com.hnc.Discord");
    struct Case
    {
        const char* path;
        std::vector<RunningApplication> applications;
        std::optional<QString> expected;
    };
    // A match needs a whole path component equal to the name or the identifier, ignoring case, so
    // "Spotify Backup", "GoogleChrome" and "Safari.app" miss. ".." is resolved before matching:
    // "/Users/x/other/../Slack/cache" reaches Slack, while "/Users/x/Slack/../other" leaves it.
    // Identifiers also match under aliases, as "com.google.Chrome" does for "Google/Chrome".
    const Case cases[] = {
        {"/Users/x/Library/Caches/com.google.Chrome", {chrome}, "Google Chrome"},
        {"/Users/x/Library/Application Support/Google/Chrome/Default", {chrome}, "Google Chrome"},
        {"/Users/x/Google Chrome", {chrome}, "Google Chrome"},
        {"/Users/x/GoogleChrome/chromeless", {chrome}, std::nullopt},
        {"/Applications/Safari.app", {safari}, std::nullopt},
        {"/Users/x/Library/Safari/History.db", {safari}, "Safari"},
        {"/Users/x/Library/Developer/Xcode/DerivedData/App-abc", {xcode}, "Xcode"},
        {"/Users/x/Music/Spotify", {spotify}, "Spotify"},
        {"/Users/x/Music/Spotify Backup", {spotify}, std::nullopt},
        {"/Users/x/Library/Application Support/SLACK/logs", {slack}, "Slack"},
        {"/work/Code/User", {vscode}, "Code"},
        {"/Users/x/other/../Slack/cache", {slack}, "Slack"},
        {"/Users/x/Slack/../other", {slack}, std::nullopt},
        {"/Users/x/./Slack/", {slack}, "Slack"},
        {"/Users/x/Slack", {}, std::nullopt},
        // The first application of the list wins, wherever in the path its component stands.
        {"/x/chrome/discord", {discord, chrome}, "Discord"},
        {"/x/chrome/discord", {chrome, discord}, "Google Chrome"},
        // The Linux identifiers carry the same aliases as the bundles they stand beside.
        {"/home/u/.config/google-chrome/Default", {app("Google Chrome", "google-chrome")}, "Google Chrome"},
        {"/home/u/.config/google/chrome", {app("Chromium Web Browser", "chromium")}, "Chromium Web Browser"},
        {"/home/u/.cache/chromium/Default",
         {app("Chromium Web Browser", "chromium")},
         "Chromium Web Browser"},
        {"/home/u/.config/Code/Cache", {app("Visual Studio Code", "code")}, "Visual Studio Code"},
        {"/home/u/.config/Microsoft Teams", {app("teams-for-linux", "teams-for-linux")}, "teams-for-linux"},
        {"/var/lib/docker/overlay2", {app("containerd", "containerd")}, "containerd"},
        {"/home/u/.docker/buildx", {app("dockerd", "dockerd")}, std::nullopt},
        {"/home/u/.var/app/com.spotify.Client/cache", {app("Spotify", "com.spotify.Client")}, "Spotify"},
        {"/home/u/.cache/spotify/Data", {app("Spotify", "com.spotify.Client")}, "Spotify"},
        {"/home/u/zoom.us/data", {app("Zoom", "zoom")}, "Zoom"},
        // The clean-up's cache folders of these applications.
        {"/home/u/.cache/mozilla/firefox", {app("Firefox", "firefox")}, "Firefox"},
        {"/home/u/.cache/google-chrome", {app("chrome", "chrome")}, "chrome"},
        {"/home/u/.cache/BraveSoftware/Brave-Browser", {app("brave", "brave")}, "brave"},
        {"/home/u/.cache/microsoft-edge", {app("msedge", "msedge")}, "msedge"},
        {"/home/u/.local/share/TelegramDesktop/tdata/user_data",
         {app("Telegram", "telegram-desktop")},
         "Telegram"},
        {"/home/u/.local/share/containers/storage", {app("podman", "podman")}, "podman"},
        {"/home/u/.local/share/docker",
         {app("com.docker.backend", "com.docker.backend")},
         "com.docker.backend"},
        // Lower-casing is Unicode's, on both sides.
        {"/home/u/ÄRZTE-APP/x", {app("Ärzte-App", "aerzte")}, "Ärzte-App"},
        // A record with no identifier never matches the empty component of a trailing separator.
        {"/home/u/x/", {app("", "")}, std::nullopt},
    };
    // The path labels each failure.
    for (const auto& c : cases)
        EXPECT_EQ(RunningApplication::owner(c.path, c.applications), c.expected) << c.path;
}

TEST(RunningApplication, ReadsLaunchedApplicationsFromControlGroups)
{
    using Kind = LaunchedApplication::Kind;
    struct Case
    {
        const char* group;
        std::optional<Kind> kind;
        const char* id;
        // Empty for desktop entries and for snap hooks, where no application name follows the
        // snap's name.
        const char* snapApplication;
    };
    // The cases expect these unit forms: "app-<launcher>-<id>-<suffix>.scope",
    // "app-<id>@<instance>.service", "app-flatpak-<id>-<suffix>.scope" and
    // "snap.<snap>.<application>-<suffix>.scope". An escaped dash in a unit name comes back as a
    // plain "-", so "google\\x2dchrome" gives "google-chrome". Units without a launcher and an id,
    // session scopes, D-Bus units and the root give nothing.
    const Case cases[] = {
        {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-google\\x2dchrome-4312.scope",
         Kind::desktopEntry, "google-chrome", ""},
        {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.kde.konsole-51a2.scope",
         Kind::desktopEntry, "org.kde.konsole", ""},
        {"/app.slice/app-flatpak-com.spotify.Client-8812.scope", Kind::desktopEntry, "com.spotify.Client",
         ""},
        {"/app.slice/app-org.kde.dolphin@0c9b5e1a.service", Kind::desktopEntry, "org.kde.dolphin", ""},
        {"/app.slice/app-gnome-code.service", Kind::desktopEntry, "code", ""},
        {"/app.slice/snap.spotify.spotify-3f2504e0-4f89-41d3-9a0c-0305e82c3301.scope", Kind::snap, "spotify",
         "spotify"},
        {"/app.slice/snap.firefox.geckodriver.service", Kind::snap, "firefox", "geckodriver"},
        {"/app.slice/snap.lxd.hook.configure-3f2504e0-4f89-41d3-9a0c-0305e82c3301.scope", Kind::snap, "lxd",
         ""},
        {"/app.slice/app-single.scope", std::nullopt, "", ""},
        {"/user.slice/user-1000.slice/session-2.scope", std::nullopt, "", ""},
        {"/app.slice/dbus-:1.2-org.gnome.Terminal@0.service", std::nullopt, "", ""},
        {"/app.slice/app.slice", std::nullopt, "", ""},
        {"/", std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        const auto launched = launchedApplicationOfControlGroup(c.group);
        // Stops on a presence mismatch so that launched is never dereferenced when it is empty.
        ASSERT_EQ(launched.has_value(), c.kind.has_value()) << c.group;
        if (!launched)
            continue;
        EXPECT_EQ(launched->kind, *c.kind) << c.group;
        EXPECT_EQ(launched->id, c.id) << c.group;
        EXPECT_EQ(launched->snapApplication, c.snapApplication) << c.group;
    }
    // The id is read from the name key of the [Application] section. An info file whose name sits
    // under [Runtime] gives an empty string.
    EXPECT_EQ(flatpakIDFromInfo("[Application]\nname=org.gnome.Maps\nruntime=x\n"), "org.gnome.Maps");
    EXPECT_EQ(flatpakIDFromInfo("[Runtime]\nname=org.gnome.Platform\n"), "");
}

TEST(RunningApplication, NamesProcessesByDesktopEntryFlatpakSnapOrProgram)
{
    test::TempHome home;
    const auto systemData = home.scratch() / "share";
    // The system data folders are pointed into scratch space so that only the entries this test
    // writes are seen.
    ScopedEnvironment dataDirs("XDG_DATA_DIRS", systemData.string());
    // The action section's own Name must not be taken for the application's name.
    test::writeFile(home.dataHome() / "applications/google-chrome.desktop",
                    "# comment\n[Desktop Entry]\nType=Application\nName=Google Chrome\n"
                    "[Desktop Action new-window]\nName=New Window\n");
    // The same id exists in the user's data folder, and the expected name is "Google Chrome", not
    // "Hidden". This shows the user's entry winning over the system one.
    test::writeFile(systemData / "applications/google-chrome.desktop", "[Desktop Entry]\nName=Hidden\n");
    test::writeFile(home.dataHome() / "flatpak/exports/share/applications/com.spotify.Client.desktop",
                    "[Desktop Entry]\nName=Spotify\n");
    // A snap's entry is named "<snap>_<application>.desktop". The "\\s" in its value is the
    // desktop-entry escape for a space, which gives "Zoom Workplace".
    test::writeFile(systemData / "applications/zoom-client_zoom.desktop",
                    "[Desktop Entry]\nName=Zoom\\sWorkplace\n");

    // Builds a ProcessEntry with only the fields a case needs; every other field keeps its
    // default.
    auto process = [](std::string executable, std::vector<std::string> arguments,
                      std::vector<std::string> groups = {}, std::string flatpak = {}) {
        ProcessEntry entry;
        entry.executable = std::move(executable);
        entry.arguments = std::move(arguments);
        entry.controlGroups = std::move(groups);
        entry.flatpakID = std::move(flatpak);
        return entry;
    };
    const std::string scope = "/user.slice/user-1000.slice/user@1000.service/app.slice/";
    // This entry has neither executable nor arguments, so only its command can name it.
    auto comm = process("", {});
    comm.command = "kthreadish";

    // The two chrome processes share one scope and yield a single "Google Chrome". "-bash" yields
    // "bash". A fully empty entry yields nothing.
    const std::vector<ProcessEntry> processes{
        process("/usr/lib/firefox/firefox", {"/usr/lib/firefox/firefox"}),
        process("", {"/opt/tool/bin/indexer", "--watch"}),
        comm,
        process("/usr/bin/python3.11", {"python3", "-u", "-W", "ignore", "/home/u/bin/sync-photos.py", "-v"}),
        process("/usr/bin/python3", {"python3", "-m", "http.server"}),
        process("/usr/bin/python3.12", {"python3.12", "-X", "dev", "/home/u/.local/bin/codex"}),
        process("/home/u/.bun/bin/bun", {"bun", "run", "--cwd", "/srv", "/x/opencode-ai/bin/opencode"}),
        process("/usr/bin/bash", {"bash", "-c", "sleep 1"}),
        process("/usr/bin/bash", {"-bash"}),
        // A script whose first line is "#!/bin/sh -e": the shell's "-e" is a flag, not its program.
        process("/usr/bin/dash", {"/bin/sh", "-e", "/opt/tools/bin/backup-tool", "--now"}),
        process("/opt/google/chrome/chrome", {"chrome"}, {scope + "app-gnome-google\\x2dchrome-4312.scope"}),
        process("/opt/google/chrome/chrome", {"chrome", "--type=renderer"},
                {scope + "app-gnome-google\\x2dchrome-4312.scope"}),
        process("/usr/bin/konsole", {"konsole"}, {scope + "app-org.kde.konsole-51a2.scope"}),
        process("/app/extra/spotify", {"spotify"}, {scope + "app-flatpak-com.spotify.Client-8812.scope"},
                "com.spotify.Client"),
        process("/snap/zoom-client/1/zoom", {"zoom"},
                {scope + "snap.zoom-client.zoom-3f2504e0-4f89-41d3-9a0c-0305e82c3301.scope"}),
        process("", {}),
    };
    // The AI tools among them come first, with their places in the home folder.
    const auto tool = [&home](AIToolKind kind) {
        // The expected record for a detected tool: display name, raw identifier and places under
        // the temporary home.
        return RunningApplication{displayName(kind), toRaw(kind), aiToolPlaces(kind, home.home())};
    };
    // Codex and OpenCode appear twice, once as tools first and once as plain entries named after
    // their scripts at their places in process order.
    const std::vector<RunningApplication> expected{
        tool(AIToolKind::codex),
        tool(AIToolKind::openCode),
        app("firefox", "firefox"),
        app("indexer", "indexer"),
        app("kthreadish", "kthreadish"),
        app("sync-photos.py", "sync-photos.py"),
        app("http.server", "http.server"),
        app("codex", "codex"),
        app("opencode", "opencode"),
        app("bash", "bash"),
        app("backup-tool", "backup-tool"),
        app("Google Chrome", "google-chrome"),
        app("konsole", "org.kde.konsole"),
        app("Spotify", "com.spotify.Client"),
        app("Zoom Workplace", "zoom-client"),
    };
    // On failure, the PrintTo above prints both vectors.
    EXPECT_EQ(RunningApplication::fromProcesses(processes), expected);
}

TEST(RunningApplication, PicksTheDesktopEntryNameOfTheUsersLanguage)
{
    // The entry holds the base name, a language variant, a language-and-country variant and a
    // GenericName that must be ignored.
    const QByteArray entry = "[Desktop Entry]\nName=Files\nName[de]=Dateien\nName[de_AT]=Dateien (AT)\n"
                             "GenericName=File Manager\n";
    // An exact locale match wins. "de_DE" falls back to the bare language "de". "fr_FR" has no
    // variant and gets the plain Name.
    EXPECT_EQ(parseDesktopEntryName(entry, "de_AT"), QString("Dateien (AT)"));
    EXPECT_EQ(parseDesktopEntryName(entry, "de_DE"), QString("Dateien"));
    EXPECT_EQ(parseDesktopEntryName(entry, "fr_FR"), QString("Files"));
    // No Name key, or a Name only outside the [Desktop Entry] section, gives std::nullopt.
    EXPECT_EQ(parseDesktopEntryName("[Desktop Entry]\nType=Application\n", "en_US"), std::nullopt);
    EXPECT_EQ(parseDesktopEntryName("[Other]\nName=Nope\n", "en_US"), std::nullopt);
    // An ID is a file name: one that could leave the applications folder finds nothing.
    EXPECT_EQ(desktopEntryName("../../etc/passwd"), std::nullopt);
}

TEST(RunningApplication, ReadsTheUsersProcessesFromAProcFolder)
{
    test::TempHome home;
    const auto proc = home.scratch() / "proc";
    const auto sandbox = home.scratch() / "sandbox";
    // Each fake process's root link points at this folder, so its Flatpak id is read from the
    // ".flatpak-info" seen through that link.
    test::writeFile(sandbox / ".flatpak-info", "[Application]\nname=org.gnome.Maps\n");
    auto addProcess = [&](const char* pid, const std::string& uid, const std::string& stat) {
        const auto folder = proc / pid;
        test::writeFile(folder / "status", "Name:\tx\nUid:\t" + uid + "\t" + uid + "\t0\t0\nGid:\t0\n");
        // The command in parentheses itself holds parentheses and spaces. The expected process
        // group of 1200 shows that the fields are read only after the last ")".
        test::writeFile(folder / "stat", std::string(pid) + " (a (b) c) " + stat + "\n");
        // The length of 22 keeps the embedded NULs: "/usr/bin/maps" is 13 bytes plus a NUL, and
        // "--fresh" is 7 plus a NUL.
        test::writeFile(folder / "cmdline", std::string("/usr/bin/maps\0--fresh\0", 22));
        test::writeFile(folder / "comm", "maps\n");
        // The expected controlGroups drop the root "/" of the pids line and list the "0::" group
        // before the "name=systemd" one.
        test::writeFile(folder / "cgroup", "12:pids:/\n1:name=systemd:/app.slice/app-gnome-maps-1.scope\n"
                                           "0::/app.slice/app-flatpak-org.gnome.Maps-1.scope\n");
        // The exe link ends in " (deleted)", yet the expected executable is "/usr/bin/maps" with
        // that suffix stripped.
        std::filesystem::create_symlink("/usr/bin/maps (deleted)", folder / "exe");
        std::filesystem::create_directory_symlink(sandbox, folder / "root");
    };
    addProcess("1200", "1000", "S 1 1200 1200 0 -1 4194304 0 0");
    addProcess("99", "1000", "S 1 99 99 0 -1 4194560 0 0");
    addProcess("1300", "1001", "S 1 1300 1300 0 -1 4194304 0 0"); // another user
    addProcess("1400", "1000", "Z 1 1400 1400 0 -1 4194304 0 0"); // a zombie
    addProcess("1500", "1000", "I 2 0 0 0 -1 69238880 0 0");      // a kernel thread
    test::writeFile(proc / "self" / "status", "Uid:\t1000\n");    // not a PID
    test::writeFile(proc / "0100" / "status", "Uid:\t1000\n");    // not a PID as the kernel writes one

    // Only PIDs 99 and 1200 survive the filters, and they come back in ascending PID order.
    const auto processes = readUserProcesses(1000, proc);
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_EQ(processes[0].pid, 99);
    const auto& maps = processes[1];
    EXPECT_EQ(maps.pid, 1200);
    EXPECT_EQ(maps.processGroup, 1200);
    EXPECT_EQ(maps.executable, "/usr/bin/maps");
    EXPECT_EQ(maps.arguments, (std::vector<std::string>{"/usr/bin/maps", "--fresh"}));
    EXPECT_EQ(maps.command, "maps");
    EXPECT_EQ(maps.controlGroups, (std::vector<std::string>{"/app.slice/app-flatpak-org.gnome.Maps-1.scope",
                                                            "/app.slice/app-gnome-maps-1.scope"}));
    EXPECT_EQ(maps.flatpakID, "org.gnome.Maps");
    // A proc folder that does not exist yields an empty list rather than an error.
    EXPECT_TRUE(readUserProcesses(1000, home.scratch() / "missing").empty());
}

TEST(RunningApplication, ListsAProcessThatTheTestStarted)
{
    test::TempHome home;
    // A copy of sleep under a distinct name, so that the child can be told apart from every other
    // process.
    const auto program = home.scratch() / "brimvale-probe-sleeper";
    std::filesystem::copy_file("/bin/sleep", program);
    std::string path = program.string();
    std::string seconds = "30";
    char* arguments[] = {path.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, arguments, environ), 0);

    // Both snapshots are taken before the child is killed and reaped. The kill comes before any
    // ASSERT, so an early return still leaves no child behind.
    const auto processes = readUserProcesses(::getuid());
    const auto applications = RunningApplication::runningApplications();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    const auto entry =
        std::find_if(processes.begin(), processes.end(), [&](auto& p) { return p.pid == pid; });
    ASSERT_NE(entry, processes.end());
    EXPECT_EQ(entry->executable, path);
    EXPECT_EQ(entry->arguments, (std::vector<std::string>{path, "30"}));
    // Started from inside a desktop application (a terminal), the child carries that application's
    // identifier; anywhere else it is named after its program.
    const auto expected = RunningApplication::fromProcesses({*entry});
    ASSERT_EQ(expected.size(), 1u);
    // The name is checked only when no control group ties the child to a launched application.
    if (std::none_of(entry->controlGroups.begin(), entry->controlGroups.end(),
                     [](auto& group) { return launchedApplicationOfControlGroup(group).has_value(); })) {
        EXPECT_EQ(expected.front(), app("brimvale-probe-sleeper", "brimvale-probe-sleeper"));
    }
    // Whatever the child is named, runningApplications must list that same record.
    EXPECT_NE(std::find(applications.begin(), applications.end(), expected.front()), applications.end());
    for (const auto& process : processes)
        EXPECT_FALSE(process.command.starts_with("kworker")) << "kernel threads are not applications";
}

TEST(RunningApplication, APlaceBelongsToItsApplicationWhateverItsName)
{
    const RunningApplication claude{QStringLiteral("Claude Code"),
                                    QStringLiteral("claude_code"),
                                    {"/home/u/.cache/claude-cli-nodejs", "/home/u/.claude.json"}};
    const std::vector<RunningApplication> running{app("Slack", "slack"), claude};
    // A path belongs to a place when it is the place itself or lies inside it, after ".." is
    // resolved and a trailing separator is dropped. A sibling with a longer name, a parent folder,
    // or a file sharing a prefix does not belong to it. Slack still matches by its name component.
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"/home/u/.cache/claude-cli-nodejs", QStringLiteral("Claude Code")},
        {"/home/u/.cache/claude-cli-nodejs/", QStringLiteral("Claude Code")},
        {"/home/u/.cache/claude-cli-nodejs/x/mcp.log", QStringLiteral("Claude Code")},
        {"/home/u/.cache/other/../claude-cli-nodejs/x", QStringLiteral("Claude Code")},
        {"/home/u/.claude.json", QStringLiteral("Claude Code")},
        {"/home/u/.cache/claude-cli-nodejs-old", std::nullopt},
        {"/home/u/.cache", std::nullopt}, // what holds a place is not the place
        {"/home/u/.claude.json.backup", std::nullopt},
        {"/home/u/.config/Slack/Cache", QStringLiteral("Slack")},
    };
    for (const auto& [path, owner] : cases)
        EXPECT_EQ(RunningApplication::owner(path, running), owner) << path;
}

TEST(RunningApplication, ARunningAIToolIsListedWithItsPlaces)
{
    test::TempHome home;
    // A real process whose argv[0] is "claude" while its executable is sleep: Claude Code, as the AI
    // health monitor tells it.
    const test::StartedAs claude("claude");
    // The later checks need the process alive while the list is read.
    ASSERT_TRUE(claude.isRunning());
    const auto running = RunningApplication::runningApplications();
    ASSERT_FALSE(running.empty());
    // AI tools are listed before other applications, so Claude Code must come first.
    EXPECT_EQ(running.front().name, QStringLiteral("Claude Code"));
    EXPECT_EQ(running.front().places, aiToolPlaces(AIToolKind::claudeCode, home.home()));
    // The cache folder names no application, so only Claude Code's places can tie it to Claude
    // Code.
    EXPECT_EQ(RunningApplication::owner(home.home() / ".cache/claude-cli-nodejs", running),
              QStringLiteral("Claude Code"));
}
