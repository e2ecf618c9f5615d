#include "widgets/ChooserFolder.h"

#include "support/TempHome.h"

#include <QFileDialog>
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
