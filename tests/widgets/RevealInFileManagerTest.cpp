#include "widgets/RevealInFileManager.h"

#include "support/TempHome.h"
#include "support/Wait.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <gtest/gtest.h>

using brimvale::RevealInFileManager;
namespace fs = std::filesystem;

TEST(RevealInFileManager, ShowItemsCallCarriesTheItemAsAFileUrl)
{
    const QDBusMessage message =
        RevealInFileManager::showItemsMessage("/home/u/.local/share/Trash/files/a b#1");
    EXPECT_EQ(message.type(), QDBusMessage::MethodCallMessage);
    EXPECT_EQ(message.service(), QStringLiteral("org.freedesktop.FileManager1"));
    EXPECT_EQ(message.path(), QStringLiteral("/org/freedesktop/FileManager1"));
    EXPECT_EQ(message.interface(), QStringLiteral("org.freedesktop.FileManager1"));
    EXPECT_EQ(message.member(), QStringLiteral("ShowItems"));
    ASSERT_EQ(message.arguments().size(), 2);
    EXPECT_EQ(message.arguments()[0].toStringList(),
              QStringList{QStringLiteral("file:///home/u/.local/share/Trash/files/a%20b%231")});
    EXPECT_EQ(message.arguments()[1].toString(), QString());
}

TEST(RevealInFileManager, FileUrlKeepsBytesThatAreNotUtf8)
{
    const QUrl url = RevealInFileManager::fileUrl(fs::path("/tmp/caf\xe9/x"));
    EXPECT_TRUE(url.isValid());
    EXPECT_EQ(url.toString(QUrl::FullyEncoded), QStringLiteral("file:///tmp/caf%E9/x"));
}

TEST(RevealInFileManager, FallbackOpensOnlyAParentFolder)
{
    brimvale::test::TempHome home;
    const fs::path folder = home.scratch() / "folder";
    brimvale::test::writeFile(folder / "file.txt", "x");
    fs::create_directory_symlink(folder, home.scratch() / "link");

    EXPECT_EQ(RevealInFileManager::fallbackFolder(folder / "file.txt"), folder);
    EXPECT_EQ(RevealInFileManager::fallbackFolder(home.scratch() / "link" / "file.txt"),
              home.scratch() / "link");
    // The parent is a file, or is gone: nothing is opened.
    EXPECT_EQ(RevealInFileManager::fallbackFolder(folder / "file.txt" / "inner"), std::nullopt);
    EXPECT_EQ(RevealInFileManager::fallbackFolder(home.scratch() / "gone" / "x"), std::nullopt);
}

TEST(RevealInFileManager, AnItemNothingCanShowBringsAMessageWithItsPath)
{
    brimvale::test::TempHome home;
    bool opened = false;
    RevealInFileManager::setFolderOpener([&](const QUrl&) { return opened = true; });
    // Gone, with or without the folder it was in: nothing is opened, and the message says so.
    brimvale::test::writeFile(home.scratch() / "kept" / "other.txt", "x");
    for (const fs::path& item :
         {home.scratch() / "gone" / "report.pdf", home.scratch() / "kept" / "project"}) {
        RevealInFileManager::reveal(item);
        ASSERT_TRUE(
            brimvale::test::waitUntil([] { return RevealInFileManager::failureMessage() != nullptr; }));
        EXPECT_FALSE(opened);
        QMessageBox* message = RevealInFileManager::failureMessage();
        EXPECT_EQ(message->text(), "This item no longer exists.");
        EXPECT_EQ(message->informativeText().toStdString(), item.native());
        auto* copy = message->findChild<QPushButton*>(QStringLiteral("copyPathButton"));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->text(), "Copy Path");
        copy->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), item.native());
        message->close();
        EXPECT_TRUE(
            brimvale::test::waitUntil([] { return RevealInFileManager::failureMessage() == nullptr; }));
    }

    // A folder the desktop cannot open is a failure too; one it opens is not.
    brimvale::test::writeFile(home.scratch() / "here" / "file.txt", "x");
    RevealInFileManager::setFolderOpener([](const QUrl&) { return false; });
    RevealInFileManager::openFolder(home.scratch() / "here");
    ASSERT_NE(RevealInFileManager::failureMessage(), nullptr);
    EXPECT_EQ(RevealInFileManager::failureMessage()->text(), "No file manager could show this item.");
    EXPECT_EQ(RevealInFileManager::failureMessage()->informativeText().toStdString(),
              (home.scratch() / "here").native());
    RevealInFileManager::failureMessage()->close();
    ASSERT_TRUE(brimvale::test::waitUntil([] { return RevealInFileManager::failureMessage() == nullptr; }));
    // An item that no file manager shows and whose folder cannot be opened: the message names the item
    // itself, and copies its path, not its folder's. (A file manager on the session bus would show it.)
    const fs::path file = home.scratch() / "here" / "file.txt";
    RevealInFileManager::reveal(file);
    if (brimvale::test::waitUntil([] { return RevealInFileManager::failureMessage() != nullptr; }, 6000)) {
        QMessageBox* message = RevealInFileManager::failureMessage();
        EXPECT_EQ(message->text(), "No file manager could show this item.");
        EXPECT_EQ(message->informativeText().toStdString(), file.native());
        message->findChild<QPushButton*>(QStringLiteral("copyPathButton"))->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), file.native());
        message->close();
        ASSERT_TRUE(
            brimvale::test::waitUntil([] { return RevealInFileManager::failureMessage() == nullptr; }));
    }
    opened = false;
    RevealInFileManager::setFolderOpener([&](const QUrl&) { return opened = true; });
    RevealInFileManager::reveal(home.scratch() / "here" / "file.txt");
    // Without a session bus the fallback runs at once; with one, after the file manager's answer.
    brimvale::test::waitUntil([&] { return opened; }, 6000);
    RevealInFileManager::setFolderOpener({});
    if (opened) {
        EXPECT_EQ(RevealInFileManager::failureMessage(), nullptr);
    }
}

TEST(RevealInFileManager, AnOpenerThatEndsInFailureBringsTheMessage)
{
    // The desktop's opener starts but finds no handler for folders: its failure status is heard. A stand-in
    // "xdg-open" on PATH that exits with status 3, as the real one does then.
    brimvale::test::TempHome home;
    const fs::path bin = home.scratch() / "bin";
    brimvale::test::writeFile(bin / "xdg-open", "#!/bin/sh\nexit 3\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(bin.native()) + ":" + path);
    RevealInFileManager::openFolder(home.scratch());
    const bool shown =
        brimvale::test::waitUntil([] { return RevealInFileManager::failureMessage() != nullptr; }, 10000);
    qputenv("PATH", path);
    ASSERT_TRUE(shown);
    EXPECT_EQ(RevealInFileManager::failureMessage()->informativeText().toStdString(),
              home.scratch().native());
    RevealInFileManager::failureMessage()->close();
    EXPECT_TRUE(brimvale::test::waitUntil([] { return RevealInFileManager::failureMessage() == nullptr; }));
}
