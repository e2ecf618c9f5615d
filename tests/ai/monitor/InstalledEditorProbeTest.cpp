/*
 * Tests checkInstallation, which decides from the file system whether an editor tool is installed
 * and lists the evidence it found. The fixture points home, the system root, the executable
 * folders and the desktop-entry folders into the test's own folders, so each case plants exactly
 * the evidence it wants. Tools without an editor count as installed, and each kind of evidence
 * must give one line that starts with a label for its kind.
 */
#include "ai/monitor/InstalledEditorProbe.h"

#include "MonitorFixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::AIToolKind;

class InstalledEditorProbe : public test::TempHomeTest
{
protected:
    fs::path scratch() const { return tempHome.scratch(); }

    // Redirects home, the system root, the PATH folders and the desktop-entry folders into the
    // test's folders.
    brimvale::InstallationPlaces places() const
    {
        brimvale::InstallationPlaces places;
        places.home = tempHome.home();
        places.systemRoot = scratch() / "root";
        places.executableFolders = {scratch() / "bin"};
        places.desktopEntryFolders = {scratch() / "applications"};
        return places;
    }

    brimvale::InstallationCheck check(AIToolKind tool) const
    {
        return brimvale::checkInstallation(tool, places());
    }
};

TEST_F(InstalledEditorProbe, NothingFoundIsNotInstalledAndToolsWithoutAnEditorAlwaysAre)
{
    // With nothing planted, the editor tools are not installed and give no evidence.
    for (const auto tool : {AIToolKind::cursor, AIToolKind::windsurf, AIToolKind::zed, AIToolKind::kiro}) {
        const auto found = check(tool);
        EXPECT_FALSE(found.installed) << brimvale::toRaw(tool).toStdString();
        EXPECT_TRUE(found.evidence.empty());
    }
    // Tools that are not editors report installed regardless of the file system.
    EXPECT_TRUE(check(AIToolKind::codex).installed);
    EXPECT_TRUE(check(AIToolKind::cline).installed);
    // Unrelated things of similar names are no evidence.
    test::writeFile(scratch() / "applications/cursor-theme-editor.txt", "");
    // A desktop entry whose Name merely contains "Cursor" and a .txt file named like Cursor are no
    // evidence.
    test::writeFile(scratch() / "applications/mouse.desktop",
                    "[Desktop Entry]\nName=Mouse Cursor Settings\nExec=mousecfg\n");
    // A pipe named like an entry is passed over, not read (a read would wait for ever).
    ASSERT_EQ(::mkfifo((scratch() / "applications/cursor.desktop").c_str(), 0600), 0);
    // An executable named zedit does not count for Zed.
    test::writeFile(scratch() / "bin/zedit", "#!/bin/sh\n");
    fs::permissions(scratch() / "bin/zedit", fs::perms::owner_all);
    EXPECT_FALSE(check(AIToolKind::cursor).installed);
    EXPECT_FALSE(check(AIToolKind::zed).installed);
}

TEST_F(InstalledEditorProbe, EachKindOfEvidenceCounts)
{
    struct Case
    {
        AIToolKind tool;
        std::function<void()> make;
        const char* evidenceStart;
    };
    // Each helper returns an action that creates one piece of evidence when its case runs.
    const auto executable = [this](const char* name) {
        return [this, name] {
            test::writeFile(scratch() / "bin" / name, "#!/bin/sh\n");
            // Gives the owner read, write and execute permission, so the file counts as an
            // executable.
            fs::permissions(scratch() / "bin" / name, fs::perms::owner_all);
        };
    };
    const auto write = [](fs::path file, std::string text) {
        return [file, text] { test::writeFile(file, text); };
    };
    const auto folder = [](fs::path path) { return [path] { fs::create_directories(path); }; };
    const auto home = tempHome.home();
    const auto root = scratch() / "root";
    // Kinds covered: an executable in a PATH folder, a desktop entry matched by Exec (even behind
    // env) or by Name, an installed folder under the system root, an AppImage with a version in
    // its name, user and system Flatpak folders, and a Snap folder.
    const Case cases[] = {
        {AIToolKind::cursor, executable("cursor"), "Executable on PATH: "},
        {AIToolKind::zed, executable("zeditor"), "Executable on PATH: "},
        {AIToolKind::zed,
         write(scratch() / "applications/dev.zed.Zed.desktop", "[Desktop Entry]\nName=Zed\nExec=zed %U\n"),
         "Desktop entry: "},
        {AIToolKind::windsurf,
         write(scratch() / "applications/code-ai.desktop",
               "[Desktop Entry]\nName=Windsurf\nExec=/opt/w/launcher\n"),
         "Desktop entry: "},
        {AIToolKind::kiro,
         write(scratch() / "applications/ide.desktop", "[Desktop Entry]\nName=IDE\nExec=env A=1 kiro\n"),
         "Desktop entry: "},
        {AIToolKind::cursor, folder(root / "opt/Cursor"), "Installed folder: "},
        {AIToolKind::windsurf, folder(root / "usr/share/windsurf"), "Installed folder: "},
        {AIToolKind::cursor, write(home / "Applications/Cursor-1.7.2-x86_64.AppImage", ""), "AppImage: "},
        {AIToolKind::kiro, write(home / ".local/bin/kiro-0.4.AppImage", ""), "AppImage: "},
        {AIToolKind::zed, folder(home / ".local/share/flatpak/app/dev.zed.Zed"), "Flatpak: "},
        {AIToolKind::windsurf, folder(root / "var/lib/flatpak/app/com.codeium.Windsurf"), "Flatpak: "},
        {AIToolKind::zed, folder(root / "snap/zed"), "Snap: "},
    };
    for (const auto& c : cases) {
        // Clears every planted place first, so each case sees only its own evidence.
        for (const auto& place : {scratch() / "bin", scratch() / "applications", root, home / "Applications",
                                  home / ".local", home / "Downloads"})
            fs::remove_all(place);
        c.make();
        const auto found = check(c.tool);
        EXPECT_TRUE(found.installed) << c.evidenceStart;
        // Exactly one evidence line, starting with the label for its kind.
        ASSERT_EQ(found.evidence.size(), 1u) << c.evidenceStart;
        EXPECT_TRUE(found.evidence.front().startsWith(c.evidenceStart))
            << found.evidence.front().toStdString();
    }
}
