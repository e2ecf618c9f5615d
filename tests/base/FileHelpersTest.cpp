#include "base/FileHelpers.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace brimvale;

TEST(SplitOnWhitespace, SplitsOnSpaceTabAndLineFeedOnly)
{
    using Pieces = std::vector<std::string_view>;
    EXPECT_EQ(splitOnWhitespace("4096\t/Users/x\n"), (Pieces{"4096", "/Users/x"}));
    EXPECT_EQ(splitOnWhitespace(""), Pieces{});
    EXPECT_EQ(splitOnWhitespace("  a  b "), (Pieces{"a", "b"}));
    EXPECT_EQ(splitOnWhitespace("a\r\nb"), (Pieces{"a\r", "b"}));
}

TEST(RemoveFileQuietly, RemovesFilesAndFoldersAndIgnoresMissingItems)
{
    test::TempHome home;
    const auto folder = home.scratch() / "folder";
    test::writeFile(folder / "inner" / "file", "x");
    removeFileQuietly(folder);
    EXPECT_FALSE(std::filesystem::exists(folder));
    removeFileQuietly(home.scratch() / "does-not-exist"); // must not throw

    // A symbolic link is removed, never what it points to.
    test::writeFile(home.scratch() / "target" / "keep", "x");
    std::filesystem::create_directory_symlink(home.scratch() / "target", home.scratch() / "link");
    removeFileQuietly(home.scratch() / "link");
    EXPECT_TRUE(std::filesystem::exists(home.scratch() / "target" / "keep"));
}

TEST(CloseFileHandleQuietly, ClosesAndNeverFails)
{
    int fd = ::dup(0);
    closeFileHandleQuietly(fd);
    EXPECT_EQ(fd, -1);
    int bad = 12345;
    closeFileHandleQuietly(bad); // EBADF is discarded
    EXPECT_EQ(bad, -1);
}

TEST(SizeResourceKeys, HoldsTheSixSizeKeys) { EXPECT_EQ(sizeResourceKeys().size(), 6u); }
