#include "widgets/ChooserFolder.h"

#include "platform/UserDefaults.h"
#include "support/TempHome.h"

#include <QAbstractFileIconProvider>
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
    bv::test::writeFile(music / "song.mp3", "x");

    // Nothing chosen yet: the home folder, never the working folder.
    EXPECT_EQ(bv::chooserfolder::startFolder("scanFolder"), home.home());
    bv::chooserfolder::remember("scanFolder", photos);
    // A chosen file stands for the folder it lies in; each purpose keeps its own.
    bv::chooserfolder::remember("verifyArchive", music / "song.mp3");
    EXPECT_EQ(bv::chooserfolder::startFolder("scanFolder"), photos);
    EXPECT_EQ(bv::chooserfolder::startFolder("verifyArchive"), music);
    EXPECT_EQ(bv::chooserfolder::startFolder("watchFolders"), home.home());
    // A folder that is gone is no place to open at.
    fs::remove_all(photos);
    EXPECT_EQ(bv::chooserfolder::startFolder("scanFolder"), home.home());

    // A chooser opens at the start folder and remembers what it accepts.
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    bv::chooserfolder::attach(dialog, "watchFolders");
    EXPECT_EQ(dialog.directory().absolutePath().toStdString(), home.home().native());
    dialog.selectFile(QString::fromStdString(music.native()));
    static_cast<QDialog&>(dialog).accept();
    EXPECT_EQ(bv::chooserfolder::startFolder("watchFolders"), music);
}

TEST(ChooserFolder, NeverOpensInAFolderOfMoreThanAFewThousandEntries)
{
    bv::test::TempHome home;
    const fs::path scratch = home.scratch();
    fs::create_directories(scratch / "projects" / "site");
    fs::create_directories(scratch / "crowded" / "inner");
    fs::create_directories(scratch / "music");
    bv::test::writeFile(scratch / "music" / "song.mp3", "x");
    // One entry more than a chooser may open among.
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
    const Case cases[] = {
        {"nothing chosen: the home folder", {}, true, home.home(), {}},
        {"a folder chooser opens by the folder last chosen", scratch / "projects" / "site", true,
         scratch / "projects", scratch / "projects" / "site"},
        {"a crowded folder last chosen: by it, as any other", scratch / "crowded", true, scratch,
         scratch / "crowded"},
        {"a crowded folder holding the one chosen gives way to its own", scratch / "crowded" / "inner", true,
         scratch, scratch / "crowded"},
        {"a file chooser opens in the folder of the last file",
         scratch / "music" / "song.mp3",
         false,
         scratch / "music",
         {}},
        {"unless that folder is crowded", scratch / "crowded" / "f7", false, scratch, scratch / "crowded"},
        {"the root has nothing above it", "/", true, "/", {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        bv::UserDefaults::standard().remove(bv::chooserfolder::preferenceKey("case"));
        if (!testCase.chosen.empty())
            bv::chooserfolder::remember("case", testCase.chosen);
        const auto start = bv::chooserfolder::startFor("case", testCase.forFolders);
        EXPECT_EQ(start.folder, testCase.folder);
        EXPECT_EQ(start.selected, testCase.selected);

        // The dialog opens there, the entry selected.
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(testCase.forFolders ? QFileDialog::Directory : QFileDialog::ExistingFile);
        bv::chooserfolder::open(dialog, "case");
        EXPECT_EQ(dialog.directory().absolutePath().toStdString(), testCase.folder.native());
        if (!testCase.selected.empty()) {
            ASSERT_EQ(dialog.selectedFiles().size(), 1);
            EXPECT_EQ(dialog.selectedFiles().constFirst().toStdString(), testCase.selected.native());
        }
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
    EXPECT_EQ(provider->type(QFileInfo(QString::fromStdString((home.scratch() / "notes").native()))), "File");
    EXPECT_EQ(provider->type(QFileInfo(QString::fromStdString((home.scratch() / "picture.dat").native()))),
              "DAT File");
    EXPECT_EQ(provider->type(QFileInfo(QString::fromStdString(home.scratch().native()))), "Folder");
}
