/*
 * Checks that a file offered as a duplicate is removed only while the keeper it names is still a
 * separate file with the same bytes. Each case writes a copy and a keeper with equal content,
 * hashes them with sha256HexOfFile, and hands the fixture's run a map from the copy to its keeper
 * and expected hash. It then checks whether the copy is still on disk, and that any refusal names
 * the copy as Kind::changedDuplicate with changedText. Cases alter the pair before or during the
 * run: edits, removal, hard links, symlinks, folders of the same run, bind mounts, a swap
 * mid-hash, and FIFOs.
 */
#include "FileDeleterFixture.h"
#include "MountNamespace.h"
#include "base/FileHash.h"
#include "deletion/FileDeleter.h"
#include "platform/FileStat.h"

#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using Kind = brimvale::FileDeleter::FailedDeletion::Kind;
using Paths = std::vector<fs::path>;
using test::changedText;
using test::isPresent;

TEST_F(FileDeleter, ADuplicateIsRemovedOnlyWhileAnotherUnchangedCopySurvives)
{
    const std::string content = "the same bytes";
    // The expected hash is taken from a separate probe file in scratch, so hashing it never opens
    // a round's copy or keeper.
    const auto sha = [&] {
        test::writeFile(tempHome.scratch() / "probe", content);
        return brimvale::sha256HexOfFile(tempHome.scratch() / "probe");
    }();
    // arrange alters the pair after both hold `content`; items gives the run's list of paths;
    // removed says whether the copy should be gone afterwards.
    struct Case
    {
        const char* name;
        std::function<void(const fs::path& copy, const fs::path& keeper)> arrange;
        std::function<Paths(const fs::path& copy, const fs::path& keeper)> items;
        bool removed;
    };
    const auto justTheCopy = [](const fs::path& copy, const fs::path&) { return Paths{copy}; };
    const Case cases[] = {
        {"unchanged", [](auto&, auto&) {}, justTheCopy, true},
        {"keeper changed", [](auto&, const fs::path& keeper) { test::writeFile(keeper, "edited"); },
         justTheCopy, false},
        {"copy changed", [](const fs::path& copy, auto&) { test::writeFile(copy, "edited"); }, justTheCopy,
         false},
        {"keeper gone", [](auto&, const fs::path& keeper) { fs::remove(keeper); }, justTheCopy, false},
        {"keeper is a hard link of the copy",
         [](const fs::path& copy, const fs::path& keeper) {
             // Both names now reach one inode, so the keeper is no independent second copy even
             // though its bytes match; the case expects a refusal.
             fs::remove(keeper);
             fs::create_hard_link(copy, keeper);
         },
         justTheCopy, false},
        {"keeper is a link to a real copy",
         [this](auto&, const fs::path& keeper) {
             // The keeper's path becomes a symlink to a file with the same bytes; the case still
             // expects a refusal, so a link is not taken as the keeper.
             fs::rename(keeper, tempHome.scratch() / "real-keeper");
             fs::create_symlink(tempHome.scratch() / "real-keeper", keeper);
         },
         justTheCopy, false},
        {"keeper's folder removed in the same run", [](auto&, auto&) {},
         [](const fs::path& copy, const fs::path& keeper) {
             // The keeper's parent folder is an item of the same run, so the keeper would go with
             // it and the copy would be the last one.
             return Paths{copy, keeper.parent_path()};
         },
         false},
    };
    int round = 0;
    for (const auto& test : cases) {
        // Each round gets its own numbered folder (1, 2, ...), so an earlier case's files never
        // meet a later case.
        const auto folder = documents() / std::to_string(++round);
        const auto copy = folder / "copy.txt";
        // A longer name than the copy's: the keeper's folder comes after the copy in the run.
        const auto keeper = folder / "kept-in-a-folder-with-a-long-name" / "original.txt";
        test::writeFile(copy, content);
        test::writeFile(keeper, content);
        test.arrange(copy, keeper);
        // The second argument is false, so these rounds move items to the Trash rather than
        // removing them for good.
        const auto result = run(test.items(copy, keeper), false, {{copy, {keeper, sha}}});
        EXPECT_EQ(!isPresent(copy), test.removed) << test.name;
        if (!test.removed) {
            ASSERT_FALSE(result.failedDeletions.empty()) << test.name;
            EXPECT_EQ(result.failedDeletions[0].url, copy) << test.name;
            EXPECT_EQ(result.failedDeletions[0].kind, Kind::changedDuplicate) << test.name;
            EXPECT_EQ(result.failedDeletions[0].error, changedText) << test.name;
        }
    }
}

TEST_F(FileDeleter, ACopyInTheTrashKeepsNothing)
{
    // Emptying the Trash would take the only copy left.
    const std::string content = "train,data";
    test::writeFile(documents() / "train.csv", content);
    // A byte-for-byte copy in the Trash is named as the keeper; the run is expected to refuse it.
    test::writeFile(trashFiles() / "train.csv", content);
    const auto sha = brimvale::sha256HexOfFile(documents() / "train.csv");

    const auto result = run({documents() / "train.csv"}, false,
                            {{documents() / "train.csv", {trashFiles() / "train.csv", sha}}});

    ASSERT_EQ(result.failedDeletions.size(), 1u);
    EXPECT_EQ(result.failedDeletions[0].kind, Kind::changedDuplicate);
    EXPECT_EQ(test::readFile(documents() / "train.csv"), content);
}

TEST_F(FileDeleter, AKeeperNamedWithDotDotIsCheckedAsTheFileItNames)
{
    // The keeper is given as ".../link/../kept.txt" with the link pointing into a folder of the run: the
    // file checked against the run must be the file that is hashed, or the last copy goes with the folder.
    const std::string content = "only two copies";
    test::writeFile(documents() / "c.txt", content);
    test::writeFile(documents() / "folder-holding-the-keeper" / "kept.txt", content);
    fs::create_directories(documents() / "folder-holding-the-keeper" / "sub");
    fs::create_directory_symlink(documents() / "folder-holding-the-keeper" / "sub", documents() / "l");
    const auto sha = brimvale::sha256HexOfFile(documents() / "c.txt");

    // Read lexically, l/../kept.txt would be documents/kept.txt, which does not exist. Through the
    // symlink l, which points to folder-holding-the-keeper/sub, the ".." leads to
    // folder-holding-the-keeper, so the file hashed is the kept.txt inside the folder this run
    // removes.
    const auto result = run({documents() / "c.txt", documents() / "folder-holding-the-keeper"}, false,
                            {{documents() / "c.txt", {documents() / "l" / ".." / "kept.txt", sha}}});

    ASSERT_EQ(result.failedDeletions.size(), 1u);
    EXPECT_EQ(result.failedDeletions[0].url, documents() / "c.txt");
    EXPECT_EQ(result.failedDeletions[0].kind, Kind::changedDuplicate);
    EXPECT_EQ(test::readFile(documents() / "c.txt"), content);
}

TEST_F(FileDeleter, TwoCopiesThatKeepEachOtherAreBothRefused)
{
    const std::string content = "twin";
    test::writeFile(documents() / "a.txt", content);
    test::writeFile(documents() / "b.txt", content);
    test::writeFile(documents() / "unverified.txt", "other");
    const auto sha = brimvale::sha256HexOfFile(documents() / "a.txt");

    // a and b each name the other as keeper, and b is spelt "./b.txt", so the pairing has to hold
    // whatever way the path is written; unverified.txt has no keeper at all.
    const auto result =
        run({documents() / "a.txt", documents() / "b.txt", documents() / "unverified.txt"}, true,
            {{documents() / "a.txt", {documents() / "b.txt", sha}},
             {documents() / "./b.txt", {documents() / "a.txt", sha}}});

    EXPECT_EQ(test::readFile(documents() / "a.txt"), content);
    EXPECT_EQ(test::readFile(documents() / "b.txt"), content);
    EXPECT_EQ(result.successfulDeletions, Paths{documents() / "unverified.txt"})
        << "a verification concerns its own item only";
    // One refusal each for a.txt and b.txt.
    EXPECT_EQ(result.failedDeletions.size(), 2u);
}
TEST_F(FileDeleter, AKeeperSeenThroughABindMountOfAFolderOfTheRunIsNoKeeper)
{
    // The keeper is reached as view/k.txt, where view is a bind mount of folder/sub, and folder is removed
    // in the same run: by path the keeper lies nowhere near folder, yet it goes with it.
    const std::string content = "two copies, one of them inside the folder";
    // The bind mount is made inside a private mount namespace and goes away with it; when no such
    // namespace can be had, the test is skipped.
    const auto outcome = test::inPrivateMountNamespace({}, [&] {
        std::string failures;
        // Both modes run, each in its own base folder, so the trash round's files never meet the
        // permanent round's.
        for (const bool permanent : {false, true}) {
            const auto base = documents() / (permanent ? "permanent" : "trash");
            const auto copy = base / "c.txt"; // shorter than the folder's path: handled first
            const auto folder = base / "folder-holding-the-keeper";
            test::writeFile(copy, content);
            test::writeFile(folder / "sub" / "k.txt", content);
            fs::create_directories(base / "view");
            // After the bind, view/k.txt and folder/sub/k.txt are one file, yet their paths share
            // nothing.
            if (::mount((folder / "sub").c_str(), (base / "view").c_str(), nullptr, MS_BIND, nullptr) != 0)
                return std::string("cannot bind-mount\n");
            const auto sha = brimvale::sha256HexOfFile(copy);

            const auto result = run({copy, folder}, permanent, {{copy, {base / "view" / "k.txt", sha}}});

            const std::string mode = permanent ? "permanent: " : "trash: ";
            test::expectIn(failures, test::readFile(copy) == content, mode + "the copy stays");
            test::expectIn(failures,
                           result.failedDeletions.size() == 1 && result.failedDeletions[0].url == copy &&
                               result.failedDeletions[0].kind == Kind::changedDuplicate,
                           mode + "the copy is refused as changed");
        }
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(FileDeleter, ACopyReplacedWhileItIsHashedIsNeverRemoved)
{
    // The hash reader's hook changes the copy at the moment its bytes are read: an editor saving by writing a
    // new file and renaming it over the old name, or a swap with another file. Whatever now has the copy's
    // name was never verified and must stay, as must the file swapped away.
    const std::string content = "verified bytes";
    struct Case
    {
        const char* name;
        std::function<void(const fs::path& copy, const fs::path& other)> change;
        std::string copyAfter;
        std::string otherAfter;
    };
    const Case cases[] = {
        {"saved by rename",
         [](const fs::path& copy, const fs::path&) {
             // A new file is written beside the copy and renamed over it, so the copy's name now
             // leads to an inode that was never hashed.
             test::writeFile(copy.string() + ".new", "new, never verified");
             fs::rename(copy.string() + ".new", copy);
         },
         "new, never verified", "other"},
        {"swapped with another file",
         [](const fs::path& copy, const fs::path& other) {
             ::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
         },
         "other", content},
    };
    // The destructor clears the hash hook even when an ASSERT below leaves the test early, so no
    // hook outlives it.
    struct ClearHook
    {
        ~ClearHook() { brimvale::setHashChunkHookForTesting({}); }
    } clearHook;
    int round = 0;
    for (const auto& test : cases) {
        for (const bool permanent : {false, true}) {
            const auto folder = documents() / std::to_string(++round);
            const auto copy = folder / "copy.txt";
            const auto other = folder / "other.txt";
            const auto keeper = folder / "kept" / "original.txt";
            test::writeFile(copy, content);
            test::writeFile(keeper, content);
            test::writeFile(other, "other");
            const auto sha = brimvale::sha256HexOfFile(copy);
            // The copy's inode is read before the run, so the hook acts only while the copy is
            // being hashed and never while the keeper is.
            struct stat copyInfo
            {};
            ::stat(copy.c_str(), &copyInfo);
            bool changed = false;
            brimvale::setHashChunkHookForTesting([&](int fd) {
                struct stat info
                {};
                // changed allows a single change per round; fstat on the descriptor being read
                // tells which file's bytes are flowing.
                if (!changed && ::fstat(fd, &info) == 0 && info.st_ino == copyInfo.st_ino) {
                    changed = true;
                    test.change(copy, other);
                }
            });

            const auto result = run({copy}, permanent, {{copy, {keeper, sha}}});

            // The hook is cleared before the checks, so each round installs its own and none fires
            // during the checks' reads.
            brimvale::setHashChunkHookForTesting({});
            const std::string label = std::string(test.name) + (permanent ? ", permanent" : ", trash");
            EXPECT_TRUE(changed) << label;
            ASSERT_EQ(result.failedDeletions.size(), 1u) << label;
            EXPECT_EQ(result.failedDeletions[0].kind, Kind::changedDuplicate) << label;
            EXPECT_EQ(result.failedDeletions[0].error, changedText) << label;
            EXPECT_EQ(test::readFile(copy), test.copyAfter) << label;
            EXPECT_EQ(test::readFile(other), test.otherAfter) << label;
            EXPECT_EQ(test::readFile(keeper), content) << label;
        }
    }
}

TEST_F(FileDeleter, ACopyOrKeeperReplacedByAFifoIsRefusedAtOnce)
{
    // A FIFO opened for reading waits for a writer; the run must never wait for one (it would hold the
    // deleter, and every later run, with it). A run still busy after a minute is taken as hung: the FIFO is
    // then opened for writing so the test can end, and the case fails.
    const std::string content = "bytes";
    int round = 0;
    for (const bool fifoIsTheCopy : {true, false}) {
        for (const bool permanent : {false, true}) {
            const auto folder = documents() / std::to_string(++round);
            const auto copy = folder / "copy.txt";
            const auto keeper = folder / "kept" / "original.txt";
            test::writeFile(copy, content);
            test::writeFile(keeper, content);
            const auto sha = brimvale::sha256HexOfFile(copy);
            const auto fifo = fifoIsTheCopy ? copy : keeper;
            // The file at the chosen path is replaced by a FIFO under the same name, while the
            // expected hash still matches the old bytes.
            fs::remove(fifo);
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

            // The run goes on another thread so this thread can stop waiting after a minute
            // instead of hanging with it.
            auto running = std::async(std::launch::async, [&] {
                return run({copy}, permanent, {{copy, {keeper, sha}}});
            });
            const std::string label =
                std::string(fifoIsTheCopy ? "copy" : "keeper") + (permanent ? ", permanent" : ", trash");
            if (running.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
                ADD_FAILURE() << label << ": the run waits on the FIFO";
                // A writer that comes and goes at once: the waiting open returns and its read sees the end.
                const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                ::close(writer);
                // The writer's open has released the waiting reader, so the run can end; this
                // round's checks are skipped since it already failed.
                running.wait();
                continue;
            }
            const auto result = running.get();
            ASSERT_EQ(result.failedDeletions.size(), 1u) << label;
            EXPECT_EQ(result.failedDeletions[0].kind, Kind::changedDuplicate) << label;
            // symlink_status looks at the entry itself: the FIFO must still be there, not removed
            // or replaced.
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo))) << label;
            // Whichever of the two was not made a FIFO keeps its bytes.
            EXPECT_EQ(test::readFile(fifoIsTheCopy ? keeper : copy), content) << label;
        }
    }
}
