#include "platform/ItemRemoval.h"

#include "MountNamespace.h"
#include "support/TempHome.h"

#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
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

namespace {

/// Every entry of `folder` with its content (a folder's content is "<folder>").
std::map<std::string, std::string> contentsOf(const fs::path& folder)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder))
        contents[entry.path().filename().string()] =
            entry.is_directory() ? std::string("<folder>") : test::readFile(entry.path());
    return contents;
}

} // namespace

TEST_F(ItemRemoval, ACheckedRemovalActsFirstAndUndoesWhatItWasNotMeantToTake)
{
    // The check stands for "is this the item that was judged?"; `duringCheck` runs inside it, after the
    // move, as another program could.
    using Place = brimvale::UndoneMove::Place;
    using Contents = std::map<std::string, std::string>;
    struct Case
    {
        const char* name;
        bool expected;
        std::function<void(const fs::path& folder)> duringCheck;
        std::optional<Place> place;
        std::string leftAs;
        Contents after;
    };
    const auto retake = [](const fs::path& folder) { test::writeFile(folder / "item", "newcomer"); };
    const Case cases[] = {
        {"the item judged", true, {}, std::nullopt, "", {{"other", "o"}}},
        {"another file", false, {}, Place::ownName, "item", {{"item", "i"}, {"other", "o"}}},
        {"another file whose name was taken again",
         false,
         retake,
         Place::recoveryName,
         "item.recovered",
         {{"item", "newcomer"}, {"item.recovered", "i"}, {"other", "o"}}},
        {"the same, with the first recovery name taken too",
         false,
         [&](const fs::path& folder) {
             retake(folder);
             test::writeFile(folder / "item.recovered", "older");
         },
         Place::recoveryName,
         "item.recovered-2",
         {{"item", "newcomer"}, {"item.recovered", "older"}, {"item.recovered-2", "i"}, {"other", "o"}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto folder = tempHome.scratch() / "folder";
        fs::remove_all(folder);
        test::writeFile(folder / "item", "i");
        test::writeFile(folder / "other", "o");
        std::error_code error;
        const auto parent = openFolderWithoutLinks(folder, error);
        ASSERT_FALSE(error);
        brimvale::FileStat judged;
        ASSERT_FALSE(brimvale::statAt(parent.fd(), "item", judged));
        std::string movedName;
        std::optional<brimvale::UndoneMove> undone;

        const auto removeError = brimvale::removeCheckedItemAt(
            parent.fd(), "item", judged.identity.device,
            [&](const brimvale::FileStat& moved) {
                EXPECT_EQ(moved.identity, judged.identity) << "the check sees what the move took";
                EXPECT_FALSE(fs::exists(folder / "item")) << "the name is moved away first";
                if (test.duringCheck)
                    test.duringCheck(folder);
                return test.expected;
            },
            undone);

        EXPECT_FALSE(removeError) << removeError.message();
        ASSERT_EQ(undone.has_value(), test.place.has_value());
        if (undone) {
            EXPECT_EQ(undone->place, *test.place);
            EXPECT_EQ(undone->name, test.leftAs);
        }
        EXPECT_EQ(contentsOf(folder), test.after) << "no private name is left behind";
    }
}

TEST_F(ItemRemoval, WhatACheckedRemovalCouldNotRemoveGoesBackToItsName)
{
    const auto tree = tempHome.scratch() / "tree";
    test::writeFile(tree / "file", "x");
    const auto outcome = test::inPrivateMountNamespace({tree / "mounted"}, [&] {
        std::string failures;
        test::writeFile(tree / "mounted" / "kept", "on the other volume");
        std::error_code error;
        const auto parent = openFolderWithoutLinks(tree.parent_path(), error);
        brimvale::FileStat judged;
        brimvale::statAt(parent.fd(), "tree", judged);
        std::optional<brimvale::UndoneMove> undone;
        const auto removeError = brimvale::removeCheckedItemAt(
            parent.fd(), "tree", judged.identity.device, [](const brimvale::FileStat&) { return true; },
            undone);
        test::expectIn(failures, removeError == std::errc::cross_device_link,
                       "EXDEV expected: " + removeError.message());
        test::expectIn(failures, undone && undone->place == brimvale::UndoneMove::Place::ownName,
                       "the remains are back under their name");
        test::expectIn(failures, test::readFile(tree / "mounted" / "kept") == "on the other volume",
                       "the mount is untouched");
        test::expectIn(failures,
                       contentsOf(tree.parent_path()).count("tree") == 1 &&
                           contentsOf(tree.parent_path()).size() == 1,
                       "no private name is left behind");
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}
