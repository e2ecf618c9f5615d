/*
 * Checks the file-status helpers against real files in the test's scratch folder: one folder is
 * opened as a DirectoryHandle and its entries are listed and stat'ed relative to that handle, hard
 * links are compared by identity, and isSameFileUnchanged is tested against a content write, a
 * rename over the file and a mode change.
 */
#include "platform/FileStat.h"

#include "support/TempHome.h"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using brimvale::DirectoryHandle;
using brimvale::statAt;
using brimvale::statPath;
namespace test = brimvale::test;

class FileStat : public test::TempHomeTest
{};

TEST_F(FileStat, ListsAndStatsRelativeToTheFolder)
{
    const auto root = tempHome.scratch();
    test::writeFile(root / "file", std::string(5000, 'a'));
    test::writeFile(root / ".hidden", "h");
    std::filesystem::create_directory(root / "dir");
    std::filesystem::create_symlink("dir", root / "link");
    // The length is given explicitly; the name holds a byte that is not valid UTF-8, a newline and
    // a quote, so listing and stat must pass names through as raw bytes.
    const std::string oddName("bad\xff\n'name", 10);
    test::writeFile(root / oddName, "");

    std::error_code error;
    auto folder = DirectoryHandle::open(root, error);
    ASSERT_FALSE(error);
    auto names = folder.listNames(error);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", oddName, "dir", "file", "link"}));
    // The second argument leaves out dot-names: of the five entries only ".hidden" goes, leaving
    // 4.
    auto visible = folder.listNames(error, true);
    EXPECT_EQ(visible.size(), 4u);

    brimvale::FileStat info;
    // statAt returns an error code that is empty on success, hence ASSERT_FALSE; on failure it
    // carries the errno value, as the ENOENT check below shows.
    ASSERT_FALSE(statAt(folder.fd(), "file", info));
    EXPECT_TRUE(info.isRegularFile);
    EXPECT_EQ(info.size, 5000u);
    EXPECT_TRUE(info.allocatedSize.has_value());
    EXPECT_TRUE(info.modified.has_value());

    // "link" points at a folder, so a stat that followed it would report a directory.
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
    // "c" has the same content as "a" but is its own file; only the two names of one inode share
    // an identity and a link count of 2.
    EXPECT_EQ(a.hardLinkCount, 2u);
}

TEST_F(FileStat, AnOpenFileAndItsNameAgreeUntilTheFileChanges)
{
    const auto file = tempHome.scratch() / "file";
    test::writeFile(file, "first");
    brimvale::FileStat byName;
    ASSERT_FALSE(statPath(file, byName));
    // The comparison below relies on the change time being present.
    ASSERT_TRUE(byName.changed.has_value());
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    brimvale::FileStat byDescriptor;
    EXPECT_FALSE(brimvale::statOpen(fd, byDescriptor));
    EXPECT_TRUE(brimvale::isSameFileUnchanged(byName, byDescriptor));

    struct Case
    {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"written in place", [&] { test::writeFile(file, "other"); }},
        {"renamed over",
         [&] {
             test::writeFile(tempHome.scratch() / "new", "first");
             std::filesystem::rename(tempHome.scratch() / "new", file);
         }},
        {"mode changed", [&] { std::filesystem::permissions(file, std::filesystem::perms::owner_read); }},
    };
    // Each case takes a fresh "before" reading, since the previous case has already changed the
    // file.
    for (const auto& test : cases) {
        brimvale::FileStat before, after;
        ASSERT_FALSE(statPath(file, before));
        test.change();
        ASSERT_FALSE(statPath(file, after));
        EXPECT_FALSE(brimvale::isSameFileUnchanged(before, after)) << test.name;
    }
    ::close(fd);
}
