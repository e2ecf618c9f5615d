/*
 * Checks where the folder chooser opens. It opens at the folder last remembered for a purpose key,
 * or at home when none is remembered, or when the remembered folder is gone, relative, too slow to
 * answer or too crowded. Each test makes its own TempHome, so remembered folders land in a fresh
 * settings store and home() is the expected fallback. File-chooser cases and the last test open a
 * non-native QFileDialog through chooserfolder::open and read its directory, selection and icon
 * provider back.
 */
#include "widgets/ChooserFolder.h"

#include "platform/UserDefaults.h"
#include "support/TempHome.h"

#include <QAbstractFileIconProvider>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace bv = brimvale;
namespace fs = std::filesystem;

TEST(ChooserFolder, OpensAtTheFolderLastChosenForItsPurposeElseAtHome)
{
    bv::test::TempHome home;
    const fs::path photos = home.scratch() / "photos";
    const fs::path music = home.scratch() / "music";
    fs::create_directories(photos);
    fs::create_directories(music);

    // Nothing chosen yet: the home folder, never the working folder.
    EXPECT_EQ(bv::chooserfolder::startFor("scanFolder", false).folder, home.home());
    bv::chooserfolder::remember("scanFolder", photos);
    bv::chooserfolder::remember("verifyArchive", music);
    // A relative path gives no start folder: startFor for this key still returns home below.
    bv::chooserfolder::remember("relative", "music");
    EXPECT_EQ(bv::chooserfolder::startFor("scanFolder", false).folder, photos);
    EXPECT_EQ(bv::chooserfolder::startFor("verifyArchive", false).folder, music);
    EXPECT_EQ(bv::chooserfolder::startFor("watchFolders", false).folder, home.home());
    EXPECT_EQ(bv::chooserfolder::startFor("relative", false).folder, home.home());
    // A folder that is gone is no place to open at.
    fs::remove_all(photos);
    EXPECT_EQ(bv::chooserfolder::startFor("scanFolder", false).folder, home.home());
}

// A remembered folder on a mount that does not answer holds a thread of its own, not the window: past the
// time limit the chooser opens in the home folder.
TEST(ChooserFolder, AStartFolderThatDoesNotAnswerGivesWayToTheHomeFolder)
{
    bv::test::TempHome home;
    const fs::path photos = home.scratch() / "photos";
    fs::create_directories(photos / "2024");
    bv::chooserfolder::remember("slow", photos / "2024");
    // The check is made to take four times the limit, so startFor must give up and fall back to
    // home. The bound of three limits below shows that it did not wait for the check itself.
    bv::chooserfolder::setStartCheckDelayForTesting(bv::chooserfolder::startCheckLimit * 4);
    QElapsedTimer waited;
    waited.start();
    const auto start = bv::chooserfolder::startFor("slow", true);
    const auto elapsed = std::chrono::milliseconds(waited.elapsed());
    // The delay is cleared right after the call, so the second startFor below runs without it.
    bv::chooserfolder::setStartCheckDelayForTesting({});
    EXPECT_EQ(start.folder, home.home());
    EXPECT_TRUE(start.selected.empty());
    EXPECT_LT(elapsed, bv::chooserfolder::startCheckLimit * 3)
        << "the main thread waits the limit, no longer";
    EXPECT_EQ(bv::chooserfolder::startFor("slow", true).folder, photos) << "once it answers in time";
}

TEST(ChooserFolder, NeverOpensInAFolderOfMoreThanAFewThousandEntries)
{
    bv::test::TempHome home;
    const fs::path scratch = home.scratch();
    fs::create_directories(scratch / "projects" / "site");
    fs::create_directories(scratch / "crowded" / "inner");
    fs::create_directories(scratch / "music");
    bv::test::writeFile(scratch / "music" / "song.mp3", "x");
    // One entry more than a file chooser may open among.
    for (int i = 0; i < bv::chooserfolder::largestStartFolder; ++i)
        bv::test::writeFile(scratch / "crowded" / ("f" + std::to_string(i)), "");
    struct Case
    {
        const char* name;
        fs::path chosen; // empty: nothing chosen yet
        bool forFolders;
        fs::path folder;
        fs::path selected;
    };
    // A folder chooser opens at the parent of the remembered folder, with that folder selected. A
    // file chooser opens inside the remembered folder with nothing selected, unless that folder is
    // crowded, and then it opens as a folder chooser would. "/" has no parent, so it opens at "/"
    // itself.
    const Case cases[] = {
        {"nothing chosen: the home folder", {}, true, home.home(), {}},
        {"a folder chooser opens by the folder last chosen", scratch / "projects" / "site", true,
         scratch / "projects", scratch / "projects" / "site"},
        {"a crowded folder last chosen: by it, as any other", scratch / "crowded", true, scratch,
         scratch / "crowded"},
        {"a folder chooser lists off the main thread: a crowded folder is no obstacle",
         scratch / "crowded" / "inner", true, scratch / "crowded", scratch / "crowded" / "inner"},
        {"a file chooser opens in the folder of the last file",
         scratch / "music",
         false,
         scratch / "music",
         {}},
        {"unless that folder is crowded", scratch / "crowded", false, scratch, scratch / "crowded"},
        {"the root has nothing above it", "/", true, "/", {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Every case shares one key, so the previous case's choice is removed first; otherwise a
        // case with nothing chosen would still find it.
        bv::UserDefaults::standard().remove(bv::chooserfolder::preferenceKey("case"));
        if (!testCase.chosen.empty())
            bv::chooserfolder::remember("case", testCase.chosen);
        const auto start = bv::chooserfolder::startFor("case", testCase.forFolders);
        EXPECT_EQ(start.folder, testCase.folder);
        EXPECT_EQ(start.selected, testCase.selected);

        // Only file choosers go on to open a dialog; folder cases end with startFor.
        if (testCase.forFolders)
            continue;
        // The file dialog opens there, the entry selected.
        QFileDialog dialog;
        // Non-native, so the directory and selection that open sets can be read back from the
        // dialog.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        bv::chooserfolder::open(dialog, "case");
        EXPECT_EQ(dialog.directory().absolutePath().toStdString(), testCase.folder.native());
        if (!testCase.selected.empty()) {
            ASSERT_EQ(dialog.selectedFiles().size(), 1);
            EXPECT_EQ(dialog.selectedFiles().constFirst().toStdString(), testCase.selected.native());
        }
        // Whatever the start folder, the dialog names types by file name, as the next test checks
        // in detail.
        EXPECT_TRUE(bv::chooserfolder::typesByName(dialog));
    }
}

TEST(ChooserFolder, NamesTypesWithoutReadingTheFiles)
{
    bv::test::TempHome home;
    // Contents that the MIME database would read as a PDF document and a PNG image.
    bv::test::writeFile(home.scratch() / "notes", "%PDF-1.4\n");
    bv::test::writeFile(home.scratch() / "picture.dat", "\x89PNG\r\n\x1a\n");
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    bv::chooserfolder::open(dialog, "types");
    const auto* provider = dialog.iconProvider();
    ASSERT_NE(provider, nullptr);
    // Types come from the name alone: "notes" has no suffix and comes out as plain "File",
    // "picture.dat" is named by its suffix, and the scratch folder is "Folder".
    EXPECT_EQ(provider->type(QFileInfo(QString::fromStdString((home.scratch() / "notes").native()))), "File");
    EXPECT_EQ(provider->type(QFileInfo(QString::fromStdString((home.scratch() / "picture.dat").native()))),
              "DAT File");
    EXPECT_EQ(provider->type(QFileInfo(QString::fromStdString(home.scratch().native()))), "Folder");
}
