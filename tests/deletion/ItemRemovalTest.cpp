#include "platform/ItemRemoval.h"

#include "MountNamespace.h"
#include "support/TempHome.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using brimvale::openFolderWithoutLinks;
using brimvale::removeItemAt;
namespace fs = std::filesystem;
namespace test = brimvale::test;

class ItemRemoval : public test::TempHomeTest
{
protected:
    std::error_code remove(const fs::path& item)
    {
        std::error_code error;
        auto parent = openFolderWithoutLinks(item.parent_path(), error);
        if (error)
            return error;
        brimvale::FileStat parentStat;
        brimvale::statAt(parent.fd(), ".", parentStat);
        return removeItemAt(parent.fd(), item.filename().string(), parentStat.identity.device);
    }
};

TEST_F(ItemRemoval, AFolderOnTheWayThatIsALinkStopsTheWalk)
{
    fs::create_directories(tempHome.scratch() / "real" / "inner");
    fs::create_directory_symlink(tempHome.scratch() / "real", tempHome.scratch() / "link");
    std::error_code error;
    EXPECT_TRUE(openFolderWithoutLinks(tempHome.scratch() / "real" / "inner", error).isOpen());
    EXPECT_FALSE(error);
    EXPECT_FALSE(openFolderWithoutLinks(tempHome.scratch() / "link" / "inner", error).isOpen());
    EXPECT_TRUE(error.value() == ELOOP || error.value() == ENOTDIR) << error.message();
    EXPECT_FALSE(openFolderWithoutLinks("relative/path", error).isOpen());
    EXPECT_EQ(error.value(), EINVAL);
    EXPECT_FALSE(openFolderWithoutLinks(tempHome.scratch() / "real" / ".." / "real", error).isOpen());
    EXPECT_EQ(error.value(), EINVAL);
}

TEST_F(ItemRemoval, RemovesATreeButNothingALinkInsideItPointsTo)
{
    const auto outside = tempHome.scratch() / "outside";
    test::writeFile(outside / "precious.txt", "keep");
    const auto tree = tempHome.scratch() / "tree";
    test::writeFile(tree / "a" / "b" / "file", "x");
    test::writeFile(tree / ".hidden", "h");
    fs::create_directory_symlink(outside, tree / "a" / "folder-link");
    fs::create_symlink(outside / "precious.txt", tree / "file-link");

    EXPECT_FALSE(remove(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(test::readFile(outside / "precious.txt"), "keep");
    EXPECT_EQ(remove(tree).value(), ENOENT);
}

TEST_F(ItemRemoval, NeverEntersAnotherFileSystem)
{
    const auto tree = tempHome.scratch() / "tree";
    const auto mounted = tree / "mounted";
    test::writeFile(tree / "before", "x");
    const auto outcome = test::inPrivateMountNamespace({mounted}, [&] {
        std::string failures;
        test::writeFile(mounted / "on-the-other-volume", "keep");
        const auto error = remove(tree);
        test::expectIn(failures, error == std::errc::cross_device_link, "EXDEV expected: " + error.message());
        test::expectIn(failures, test::readFile(mounted / "on-the-other-volume") == "keep",
                       "mount untouched");
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(ItemRemoval, NeverEntersABindMountOfTheSameFileSystem)
{
    // A bind mount has the device of the folder it shows, so only the mount itself tells it apart.
    const auto tree = tempHome.scratch() / "tree";
    const auto elsewhere = tempHome.scratch() / "elsewhere";
    test::writeFile(elsewhere / "precious.txt", "keep");
    fs::create_directories(tree / "sub" / "bound");
    const auto outcome = test::inPrivateMountNamespace({}, [&] {
        std::string failures;
        if (::mount(elsewhere.c_str(), (tree / "sub" / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("cannot bind-mount\n");
        const auto error = remove(tree);
        test::expectIn(failures, error == std::errc::cross_device_link, "EXDEV expected: " + error.message());
        test::expectIn(failures, test::readFile(elsewhere / "precious.txt") == "keep",
                       "the bound folder is untouched");
        const auto itself = remove(tree / "sub" / "bound");
        test::expectIn(failures, itself == std::errc::cross_device_link,
                       "EXDEV for the mount: " + itself.message());
        test::expectIn(failures, test::readFile(elsewhere / "precious.txt") == "keep", "still untouched");
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(ItemRemoval, ARemovalMakesReadOnlyFoldersWritableFirst)
{
    // The Go module cache makes every folder read-only; only an unprivileged user meets the refusal.
    const auto tree = tempHome.scratch() / "mod";
    test::writeFile(tree / "golang.org/x/text@v0.14.0/go.mod", "module x");
    for (const auto& folder :
         {tree / "golang.org/x/text@v0.14.0", tree / "golang.org/x", tree / "golang.org"})
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    for (auto path = tree; path != tempHome.root().parent_path(); path = path.parent_path())
        fs::permissions(path, fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(tempHome.scratch(), fs::perms::all);
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::lchown(tree.c_str(), 65534, 65534), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(77);
        ::_exit(remove(tree) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot drop to an unprivileged user here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
}
