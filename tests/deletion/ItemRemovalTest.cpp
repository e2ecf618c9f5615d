/*
 * Exercises removing items through an opened parent folder: the walk that opens a folder without
 * following links, the recursive removal that stays on one file system and out of mounts, the
 * checked removal, and the obstacle search. The checked removal moves an item to a private name,
 * asks a caller's check and puts back what it should not take. Tests that need mounts, another
 * user or seccomp filters run in a forked child and report failures as text. They are skipped
 * where the machine refuses that setup. Every test works in the temporary home that TempHomeTest
 * provides.
 */
#include "platform/ItemRemoval.h"

#include "MountNamespace.h"
#include "SyscallRefusals.h"
#include "support/ForkedChild.h"
#include "support/RunAsNobody.h"
#include "support/TempHome.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <map>
#include <optional>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using brimvale::openFolderWithoutLinks;
using brimvale::removeItemAt;
using brimvale::test::contentsOf;
namespace fs = std::filesystem;
namespace test = brimvale::test;

namespace {

/// A checked removal's outcome as one error: what stopped it, the check's finding included.
std::error_code removeCheckedItemAt(int parentFd, const std::string& name, std::uint64_t device,
                                    const brimvale::MovedItemCheck& isExpected,
                                    std::optional<brimvale::UndoneMove>& undone)
{
    // When removeCheckedItem reports an obstacle, that obstacle's error is returned in place of
    // the plain error, so each test compares a single error_code. The undone move is copied out
    // for the tests that check where the item was left.
    const auto removal = brimvale::removeCheckedItem(parentFd, name, device, isExpected);
    undone = removal.undone;
    return removal.obstacle ? removal.obstacle->error : removal.error;
}

} // namespace

class ItemRemoval : public test::TempHomeTest
{
protected:
    // Removes `item` the way the deleter reaches it. The parent is opened without following links,
    // and the parent's device is passed so the removal can tell when it would step onto another
    // file system. An error opening the parent is returned unchanged, so a path through a link
    // yields ELOOP or ENOTDIR.
    std::error_code remove(const fs::path& item)
    {
        std::error_code error;
        auto parent = openFolderWithoutLinks(item.parent_path(), error);
        if (error)
            return error;
        brimvale::FileStat parentStat;
        // Statting "." through the opened descriptor gives the device of the folder actually
        // opened, whatever the path names by now.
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
    // The link sits on the way rather than at the end and still stops the walk; either ELOOP or
    // ENOTDIR counts as the refusal.
    EXPECT_FALSE(openFolderWithoutLinks(tempHome.scratch() / "link" / "inner", error).isOpen());
    EXPECT_TRUE(error.value() == ELOOP || error.value() == ENOTDIR) << error.message();
    // Only absolute paths are taken. A ".." component is refused with EINVAL even when it leads
    // back to the same folder.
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
    // One folder link and one file link point outside the tree. The removal must unlink the links
    // themselves and leave their targets alone.
    fs::create_directory_symlink(outside, tree / "a" / "folder-link");
    fs::create_symlink(outside / "precious.txt", tree / "file-link");

    EXPECT_FALSE(remove(tree));
    // symlink_status is used so that a link left at the tree's place would still count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(test::readFile(outside / "precious.txt"), "keep");
    // A second removal of what is already gone reports ENOENT rather than success.
    EXPECT_EQ(remove(tree).value(), ENOENT);
}

TEST_F(ItemRemoval, NeverEntersAnotherFileSystem)
{
    const auto tree = tempHome.scratch() / "tree";
    const auto mounted = tree / "mounted";
    test::writeFile(tree / "before", "x");
    // The tmpfs is mounted at `mounted` only inside the child's namespace, so the tree holds a
    // folder on another device. The body returns failure lines instead of asserting because it
    // runs in a forked child.
    const auto outcome = test::inPrivateMountNamespace({mounted}, [&] {
        std::string failures;
        test::writeFile(mounted / "on-the-other-volume", "keep");
        const auto error = remove(tree);
        // The removal must stop with EXDEV at the mount rather than descend into it, leaving the
        // tmpfs file readable afterwards.
        test::expectIn(failures, error == std::errc::cross_device_link, "EXDEV expected: " + error.message());
        test::expectIn(failures, test::readFile(mounted / "on-the-other-volume") == "keep",
                       "mount untouched");
        return failures;
    });
    // A skip carries the reason the child wrote, such as a namespace or tmpfs that could not be
    // made.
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
        // The bind mount is made inside the body, after the namespace is private, so it ends with
        // the child. A failed mount ends the body with a failure line.
        if (::mount(elsewhere.c_str(), (tree / "sub" / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("cannot bind-mount\n");
        const auto error = remove(tree);
        test::expectIn(failures, error == std::errc::cross_device_link, "EXDEV expected: " + error.message());
        test::expectIn(failures, test::readFile(elsewhere / "precious.txt") == "keep",
                       "the bound folder is untouched");
        // Removing the bind-mount point itself, not just a tree above it, is also refused with
        // EXDEV, and the bound folder keeps its content.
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
    // Only these three folders lose their write bit, and each holds an entry. The removal can
    // unlink those entries only after it restores write access to the folder that holds them.
    for (const auto& folder :
         {tree / "golang.org/x/text@v0.14.0", tree / "golang.org/x", tree / "golang.org"})
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    // Search permission for others is added on every folder from the tree up to and including the
    // temporary home, so uid 65534 can reach the tree by its path.
    for (auto path = tree; path != tempHome.root().parent_path(); path = path.parent_path())
        fs::permissions(path, fs::perms::others_exec, fs::perm_options::add);
    // The scratch folder becomes writable by all, so the child can finally unlink `tree` from it.
    fs::permissions(tempHome.scratch(), fs::perms::all);
    // lchown changes the entries themselves. Owning them, the child may change their modes, but as
    // an unprivileged user it cannot ignore a missing write bit.
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::lchown(tree.c_str(), 65534, 65534), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Supplementary groups are dropped first, then the group, then the user; after setuid the
    // process could no longer change its groups. Exit status 77 tells the parent the drop was
    // impossible, 1 means the removal failed and 0 that it succeeded. _exit keeps the child from
    // running the harness's exit handlers.
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(77);
        ::_exit(remove(tree) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The parent tells a skip from a failure by the exit status alone.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot drop to an unprivileged user here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
}

TEST_F(ItemRemoval, ACheckedRemovalActsFirstAndUndoesWhatItWasNotMeantToTake)
{
    // The check stands for "is this the item that was judged?"; `duringCheck` runs inside it, after the
    // move, as another program could.
    using Place = brimvale::UndoneMove::Place;
    using Contents = std::map<std::string, std::string>;
    // One scenario: the check's answer, what happens to the folder during the check, and where the
    // item should end up (no place when it was removed). It also holds the name the item is left
    // under and the folder's full contents afterwards.
    struct Case
    {
        const char* name;
        bool expected;
        std::function<void(const fs::path& folder)> duringCheck;
        std::optional<Place> place;
        std::string leftAs;
        Contents after;
    };
    // Stands for another program taking the item's name while the item is away, which forces the
    // put-back onto a recovery name.
    const auto retake = [](const fs::path& folder) { test::writeFile(folder / "item", "newcomer"); };
    // With "item" retaken, the item is put back as "item.recovered". When that name is taken too,
    // the next one tried is "item.recovered-2".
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
        // The folder is rebuilt for each case, so recovery names left by one case cannot shift the
        // next case's expectations.
        const auto folder = tempHome.scratch() / "folder";
        fs::remove_all(folder);
        test::writeFile(folder / "item", "i");
        test::writeFile(folder / "other", "o");
        std::error_code error;
        const auto parent = openFolderWithoutLinks(folder, error);
        ASSERT_FALSE(error);
        brimvale::FileStat judged;
        // The item's identity is taken before the removal, and each check compares what the move
        // took against it.
        ASSERT_FALSE(brimvale::statAt(parent.fd(), "item", judged));
        std::string movedName;
        std::optional<brimvale::UndoneMove> undone;

        const auto removeError = removeCheckedItemAt(
            parent.fd(), "item", judged.identity.device,
            [&](const brimvale::FileStat& moved) {
                // When the check runs, the item already sits under a private name: the stat passed
                // in matches the judged item, and `folder/item` no longer exists.
                EXPECT_EQ(moved.identity, judged.identity) << "the check sees what the move took";
                EXPECT_FALSE(fs::exists(folder / "item")) << "the name is moved away first";
                if (test.duringCheck)
                    test.duringCheck(folder);
                return test.expected;
            },
            undone);

        // A put-back is not an error. Every case here expects no error, and where the item ended
        // up is read from `undone`.
        EXPECT_FALSE(removeError) << removeError.message();
        ASSERT_EQ(undone.has_value(), test.place.has_value());
        if (undone) {
            EXPECT_EQ(undone->place, *test.place);
            EXPECT_EQ(undone->name, test.leftAs);
        }
        // Comparing the folder's whole contents catches any private name that outlived the move.
        EXPECT_EQ(contentsOf(folder), test.after) << "no private name is left behind";
    }
}

TEST_F(ItemRemoval, ACheckedRemovalOfAnItemThatHoldsAMountGoesBackToItsNameWhole)
{
    const auto tree = tempHome.scratch() / "tree";
    test::writeFile(tree / "file", "x");
    // tree/mounted becomes a tmpfs inside the namespace, so the tree holds a mount.
    const auto outcome = test::inPrivateMountNamespace({tree / "mounted"}, [&] {
        std::string failures;
        test::writeFile(tree / "mounted" / "kept", "on the other volume");
        std::error_code error;
        const auto parent = openFolderWithoutLinks(tree.parent_path(), error);
        brimvale::FileStat judged;
        brimvale::statAt(parent.fd(), "tree", judged);
        std::optional<brimvale::UndoneMove> undone;
        // The check accepts anything, so only the mount can stop this removal.
        const auto removeError = removeCheckedItemAt(
            parent.fd(), "tree", judged.identity.device, [](const brimvale::FileStat&) { return true; },
            undone);
        test::expectIn(failures, removeError == std::errc::cross_device_link,
                       "EXDEV expected: " + removeError.message());
        // The item went to a private name and came back under its own name. Nothing inside it was
        // removed, since `file` is still readable.
        test::expectIn(failures, undone && undone->place == brimvale::UndoneMove::Place::ownName,
                       "the item is back under its name");
        test::expectIn(failures, test::readFile(tree / "file") == "x",
                       "the check found the mount before anything was removed");
        test::expectIn(failures, test::readFile(tree / "mounted" / "kept") == "on the other volume",
                       "the mount is untouched");
        // Exactly one entry, named "tree", in the parent shows the private name was put back
        // rather than left beside it.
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

TEST_F(ItemRemoval, AFolderSwappedInUnderThePrivateNameAfterTheCheckIsNeverEmptied)
{
    // The private name can be seen by anyone who lists the folder. Whatever another program puts under it
    // after the check, the removal empties only the folder that was judged.
    const auto folder = tempHome.scratch() / "folder";
    test::writeFile(folder / "item" / "judged", "j");
    test::writeFile(folder / "other" / "precious", "keep");
    std::error_code error;
    const auto parent = openFolderWithoutLinks(folder, error);
    ASSERT_FALSE(error);
    brimvale::FileStat judged;
    ASSERT_FALSE(brimvale::statAt(parent.fd(), "item", judged));
    std::optional<brimvale::UndoneMove> undone;

    const auto removeError = removeCheckedItemAt(
        parent.fd(), "item", judged.identity.device,
        [&](const brimvale::FileStat& moved) {
            // Inside the check, the private name and "other" are the only entries. RENAME_EXCHANGE
            // swaps each entry but "other" with "other" atomically. The private name then holds
            // the folder that was "other", and "other" holds the judged folder.
            for (const auto& entry : fs::directory_iterator(folder)) {
                if (entry.path().filename() != "other") {
                    EXPECT_EQ(::renameat2(AT_FDCWD, entry.path().c_str(), AT_FDCWD,
                                          (folder / "other").c_str(), RENAME_EXCHANGE),
                              0);
                }
            }
            // The check still passes, because `moved` describes what the move took before the
            // exchange. The test expects the removal to notice the swap by itself and fail.
            return moved.identity == judged.identity;
        },
        undone);

    EXPECT_TRUE(removeError) << "a removal that did not take the judged folder cannot succeed";
    // The folder now under "item" is the swapped-in one, whole, and the judged folder stays under
    // "other".
    EXPECT_EQ(test::readFile(folder / "item" / "precious"), "keep") << "the swapped-in folder is intact";
    EXPECT_EQ(test::readFile(folder / "other" / "judged"), "j") << "the judged folder stays where it went";
    EXPECT_EQ(contentsOf(folder).size(), 2u) << "no private name is left behind";
}

using brimvale::test::refuseNoReplaceRenames;

TEST_F(ItemRemoval, ACheckedRemovalWorksWhereTheFileSystemRefusesTheNoReplaceRename)
{
    // NFS, CIFS and many FUSE file systems refuse every renameat2 flag: removing for good must still work
    // there, as it did before it went through a private name, and so must putting back what it took wrongly,
    // under a name the user sees, also where the file system makes no hard links either (exFAT through
    // FUSE).
    using Place = brimvale::UndoneMove::Place;
    using Contents = std::map<std::string, std::string>;
    // Fields as in the previous test, plus `folder`, which makes the item a folder holding one
    // file instead of a file.
    struct Case
    {
        const char* name;
        bool folder;
        bool expected;
        bool retaken; ///< a newcomer takes the item's name during the check
        std::optional<Place> place;
        Contents after;
    };
    const Case cases[] = {
        {"a file removed", false, true, false, std::nullopt, {{"other", "o"}}},
        {"a folder removed", true, true, false, std::nullopt, {{"other", "o"}}},
        {"a file put back", false, false, false, Place::ownName, {{"item", "i"}, {"other", "o"}}},
        {"a folder put back", true, false, false, Place::ownName, {{"item", "<folder>"}, {"other", "o"}}},
        {"a file put beside a newcomer",
         false,
         false,
         true,
         Place::recoveryName,
         {{"item", "newcomer"}, {"item.recovered", "i"}, {"other", "o"}}},
        {"a folder put beside a newcomer",
         true,
         false,
         true,
         Place::recoveryName,
         {{"item", "newcomer"}, {"item.recovered", "<folder>"}, {"other", "o"}}},
    };
    const auto folder = tempHome.scratch() / "folder";
    // Each pass runs in a child of its own, because a seccomp filter cannot be removed. The second
    // pass refuses hard links too.
    for (const bool noHardLinks : {false, true}) {
        SCOPED_TRACE(noHardLinks ? "without hard links" : "with hard links");
        // The child writes "skip", its failure lines or nothing to `output`, and always exits 0,
        // so any other status means it crashed.
        const auto report = test::runForkedChild([&](int output) {
            if (!refuseNoReplaceRenames(noHardLinks)) {
                test::writeAll(output, "skip");
                ::_exit(0);
            }
            std::string failures;
            for (const auto& test : cases) {
                const std::string trace = std::string(test.name) + ": ";
                fs::remove_all(folder);
                test::writeFile(test.folder ? folder / "item" / "inside" : folder / "item", "i");
                test::writeFile(folder / "other", "o");
                std::error_code error;
                const auto parent = openFolderWithoutLinks(folder, error);
                brimvale::FileStat judged;
                brimvale::statAt(parent.fd(), "item", judged);
                // Before any case is trusted, this proves the filter is in force: a no-replace
                // rename of "other" must fail with EINVAL.
                test::expectIn(failures,
                               ::renameat2(parent.fd(), "other", parent.fd(), "x", RENAME_NOREPLACE) != 0 &&
                                   errno == EINVAL,
                               trace + "the no-replace rename is refused");
                // When hard links are refused, linkat must fail with EPERM; otherwise the
                // expression holds trivially.
                test::expectIn(failures,
                               !noHardLinks || (::linkat(parent.fd(), "other", parent.fd(), "y", 0) != 0 &&
                                                errno == EPERM),
                               trace + "hard links are refused");
                std::optional<brimvale::UndoneMove> undone;
                const auto removeError = removeCheckedItemAt(
                    parent.fd(), "item", judged.identity.device,
                    [&](const brimvale::FileStat& moved) {
                        if (test.retaken)
                            test::writeFile(folder / "item", "newcomer");
                        // Put-back cases fail the check on purpose, while removal cases still
                        // require the identity to match.
                        return test.expected && moved.identity == judged.identity;
                    },
                    undone);
                test::expectIn(failures, !removeError, trace + "no error: " + removeError.message());
                test::expectIn(failures,
                               undone.has_value() == test.place.has_value() &&
                                   (!undone || undone->place == *test.place),
                               trace + "left where expected");
                // The same contents comparison as under full renameat2 support shows the fallback
                // leaves no private name behind.
                test::expectIn(failures, contentsOf(folder) == test.after,
                               trace + "the folder holds what it should, and no private name");
            }
            test::writeAll(output, failures);
            ::_exit(0);
        });
        ASSERT_TRUE(report.forked);
        // A non-zero or abnormal exit shows what the child wrote.
        ASSERT_TRUE(WIFEXITED(report.status) && WEXITSTATUS(report.status) == 0) << report.output;
        // The skip is honoured only after the status check, so a crash cannot pass as a skip.
        if (report.output == "skip")
            GTEST_SKIP() << "the kernel refuses a seccomp filter here";
        EXPECT_EQ(report.output, "");
    }
}

TEST_F(ItemRemoval, ACheckedRemovalWithoutRandomBytesTouchesNothing)
{
    // Without random bytes the private name could be guessed, and another program could be waiting under
    // it: the removal refuses instead of acting.
    const auto folder = tempHome.scratch() / "folder";
    test::writeFile(folder / "item", "i");
    const auto report = test::runForkedChild([&](int output) {
        // The filter answers every getrandom call with ENOSYS and lets all else through. The first
        // instruction loads the system call number. A match falls through to the ENOSYS return,
        // and a mismatch jumps one instruction ahead to the allow.
        sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        if (!test::installSyscallFilter(program)) {
            test::writeAll(output, "skip");
            ::_exit(0);
        }
        std::error_code error;
        const auto parent = openFolderWithoutLinks(folder, error);
        brimvale::FileStat judged;
        brimvale::statAt(parent.fd(), "item", judged);
        std::optional<brimvale::UndoneMove> undone;
        const auto removeError = removeCheckedItemAt(
            parent.fd(), "item", judged.identity.device, [](const brimvale::FileStat&) { return true; },
            undone);
        std::string failures;
        // The system's ENOSYS is passed on unchanged, and `undone` stays empty because the item
        // was never moved.
        test::expectIn(failures, removeError.value() == ENOSYS,
                       "the system's error: " + removeError.message());
        test::expectIn(failures, !undone.has_value(), "nothing was moved");
        test::writeAll(output, failures);
        ::_exit(0);
    });
    ASSERT_TRUE(report.forked);
    ASSERT_TRUE(WIFEXITED(report.status) && WEXITSTATUS(report.status) == 0) << report.output;
    if (report.output == "skip")
        GTEST_SKIP() << "the kernel refuses a seccomp filter here";
    EXPECT_EQ(report.output, "");
    // Checked in the parent after the child ended: the item keeps its name and content.
    EXPECT_EQ(contentsOf(folder), (std::map<std::string, std::string>{{"item", "i"}}));
}

TEST_F(ItemRemoval, TheCheckFindsTheFirstEntryAnUnprivilegedUserCannotRemove)
{
    // Trees as root leaves them for uid 65534: `rootOwned` entries stay root's, with the mode given.
    struct Case
    {
        const char* name;
        // Relative to the item folder; parent folders are created as each file is written.
        std::vector<std::pair<std::string, std::string>> files; ///< below the item
        std::vector<std::pair<std::string, fs::perms>> rootOwned;
        std::vector<std::pair<std::string, fs::perms>> ownModes; ///< modes of the user's own folders
        // The path the search should report, relative to the item, or none when it should find
        // nothing.
        std::optional<std::string> blocked;
        // The errno expected together with `blocked`; 0 where nothing is blocked.
        int error = 0;
    };
    // rwxr-xr-x: others may list and enter but not write.
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
    // Root's empty folder and root's file in the user's own folder pass, since the user can unlink
    // entries of a folder it may write. A folder of the user's own without write permission
    // passes, since its owner can restore that permission. Root's file inside root's folder, a
    // folder of root's the user cannot list, and root's file in a sticky folder writable by
    // everyone are all blocked with EACCES.
    const Case cases[] = {
        {"everything the user's", {{"a", "a"}, {"sub/b", "b"}}, {}, {}, std::nullopt},
        {"a folder of the user's without write permission",
         {{"sub/b", "b"}},
         {},
         {{"sub", fs::perms::owner_read | fs::perms::owner_exec}},
         std::nullopt},
        {"root's folder holding root's file",
         {{"a", "a"}, {"sub/z1", "z"}},
         {{"sub", open}, {"sub/z1", open}},
         {},
         "sub/z1",
         EACCES},
        {"root's empty folder", {{"a", "a"}}, {{"empty", open}}, {}, std::nullopt},
        {"root's file in the user's folder", {{"z", "z"}}, {{"z", open}}, {}, std::nullopt},
        {"root's folder the user cannot list",
         {{"closed/z", "z"}},
         {{"closed", fs::perms::owner_all}},
         {},
         "closed",
         EACCES},
        {"root's file in a sticky folder everyone may write",
         {{"tmp/z", "z"}},
         {{"tmp", fs::perms::all | fs::perms::sticky_bit}, {"tmp/z", open}},
         {},
         "tmp/z",
         EACCES},
    };
    const auto trees = tempHome.scratch() / "trees";
    // Every tree is built first, as the test process. Root-owned entries that hold no file are
    // created here as empty folders.
    for (const auto& test : cases) {
        const auto item = trees / test.name;
        fs::create_directories(item);
        for (const auto& [path, contents] : test.files)
            test::writeFile(item / path, contents);
        for (const auto& [path, mode] : test.rootOwned)
            if (!fs::exists(item / path))
                fs::create_directories(item / path); // an empty folder
    }
    // Search permission for others, from the scratch folder up through the temporary home, lets
    // uid 65534 reach the trees by path.
    for (auto path = tempHome.scratch(); path != tempHome.root().parent_path(); path = path.parent_path())
        fs::permissions(path, fs::perms::others_exec, fs::perm_options::add);
    // Everything goes to 65534 first, and only then are the chosen entries given back to root with
    // their modes. The reverse order would let the recursive chown undo the second step.
    for (const auto& entry : fs::recursive_directory_iterator(trees))
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::lchown(trees.c_str(), 65534, 65534), 0);
    for (const auto& test : cases) {
        for (const auto& [path, mode] : test.rootOwned) {
            ASSERT_EQ(::lchown((trees / test.name / path).c_str(), 0, 0), 0);
            fs::permissions(trees / test.name / path, mode);
        }
        for (const auto& [path, mode] : test.ownModes)
            fs::permissions(trees / test.name / path, mode);
    }

    // The searches and removals below run inside test::runAsNobody.
    test::runAsNobody({}, [&] {
        std::error_code error;
        const auto parent = openFolderWithoutLinks(trees, error);
        ASSERT_FALSE(error);
        brimvale::FileStat folder;
        // The device of the opened `trees` folder bounds the search, as remove() does for a
        // removal.
        brimvale::statOpen(parent.fd(), folder);
        for (const auto& test : cases) {
            SCOPED_TRACE(test.name);
            const auto obstacle =
                brimvale::findRemovalObstacle(parent.fd(), test.name, folder.identity.device);
            // On a mismatch, the message names the path and error that were found.
            ASSERT_EQ(obstacle.has_value(), test.blocked.has_value())
                << (obstacle ? obstacle->path.string() + ": " + obstacle->error.message() : "");
            if (obstacle) {
                EXPECT_EQ(obstacle->path, *test.blocked);
                EXPECT_EQ(obstacle->error.value(), test.error);
            } else {
                // Where the search finds nothing, a real removal must succeed, so the search never
                // passes a tree the removal would stop in.
                EXPECT_FALSE(remove(trees / test.name)) << "what the check passes, the removal takes";
            }
        }
    });
}
