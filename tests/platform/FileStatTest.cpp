#include "platform/FileStat.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

using brimvale::DirectoryHandle;
using brimvale::statAt;
using brimvale::statPath;
namespace test = brimvale::test;

class FileStat : public test::TempHomeTest
{
};

TEST_F(FileStat, ListsAndStatsRelativeToTheFolder)
{
    const auto root = tempHome.scratch();
    test::writeFile(root / "file", std::string(5000, 'a'));
    test::writeFile(root / ".hidden", "h");
    std::filesystem::create_directory(root / "dir");
    std::filesystem::create_symlink("dir", root / "link");
    const std::string oddName("bad\xff\n'name", 10);
    test::writeFile(root / oddName, "");

    std::error_code error;
    auto folder = DirectoryHandle::open(root, error);
    ASSERT_FALSE(error);
    auto names = folder.listNames(error);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", oddName, "dir", "file", "link"}));
    auto visible = folder.listNames(error, true);
    EXPECT_EQ(visible.size(), 4u);

    brimvale::FileStat info;
    ASSERT_FALSE(statAt(folder.fd(), "file", info));
    EXPECT_TRUE(info.isRegularFile);
    EXPECT_EQ(info.size, 5000u);
    EXPECT_TRUE(info.allocatedSize.has_value());
    EXPECT_TRUE(info.modified.has_value());

    ASSERT_FALSE(statAt(folder.fd(), "link", info));
    EXPECT_TRUE(info.isSymbolicLink);
    EXPECT_FALSE(info.isDirectory) << "a final link is never followed";

    ASSERT_FALSE(statAt(folder.fd(), oddName.c_str(), info));
    EXPECT_EQ(statAt(folder.fd(), "vanished", info).value(), ENOENT);

    // A link is never entered as a folder.
    DirectoryHandle::openAt(folder.fd(), "link", error);
    EXPECT_TRUE(error.value() == ELOOP || error.value() == ENOTDIR) << error.message();
}

TEST_F(FileStat, HardLinksShareTheirIdentity)
{
    test::writeFile(tempHome.scratch() / "a", "x");
    std::filesystem::create_hard_link(tempHome.scratch() / "a", tempHome.scratch() / "b");
    test::writeFile(tempHome.scratch() / "c", "x");
    brimvale::FileStat a, b, c;
    ASSERT_FALSE(statPath(tempHome.scratch() / "a", a));
    ASSERT_FALSE(statPath(tempHome.scratch() / "b", b));
    ASSERT_FALSE(statPath(tempHome.scratch() / "c", c));
    EXPECT_EQ(a.identity, b.identity);
    EXPECT_NE(a.identity, c.identity);
    EXPECT_EQ(a.hardLinkCount, 2u);
}
