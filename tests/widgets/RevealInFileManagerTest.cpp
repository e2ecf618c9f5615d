#include "widgets/RevealInFileManager.h"

#include "support/TempHome.h"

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
