/*
 * Tests what the deletion service may touch and what it leaves behind: protected home folders, the
 * Trash in use, links, bind mounts, other mounts and running applications. They also check how
 * each run is recorded and what each item freed, how entries already in a trash are handled, how
 * damaged history and cancellation are dealt with, and that a very deep folder chain is removed or
 * moved whole. Most tests build files in the fixture's temporary home, call run or deleteItems,
 * then check the result, the disk and the stored history. Tests that need mounts run inside a
 * private mount namespace, gather failures as text and skip when a mount cannot be made.
 */
#include "deletion/FileDeleter.h"

#include "../scan/SmallStack.h"
#include "FileDeleterFixture.h"
#include "MountNamespace.h"
#include "base/FileHash.h"
#include "deletion/CleanupHistoryNotifier.h"
#include "deletion/CleanupSummary.h"
#include "platform/FileStat.h"
#include "support/DiskUsageTool.h"
#include "support/StartedAs.h"

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using Kind = brimvale::FileDeleter::FailedDeletion::Kind;
using Paths = std::vector<fs::path>;
using test::isPresent;
using test::unsafeText;

// isDeletionAllowed decides whether one path may be deleted under a list of roots: the path must
// lie strictly inside a root, never be a root itself, and never be or lie under a protected path.
TEST_F(FileDeleter, IsDeletionAllowedOnlyStrictlyInsideARootAndNeverOnProtectedPaths)
{
    // These folders make some cases real paths; others such as .gnupg are never made and must
    // still be refused by their path alone.
    for (const char* folder : {"Documents/a", ".ssh", ".config/app", ".local/share/Trash/files",
                               ".local/share/keyrings", ".cache/thumbnails", "Library/Containers/app"})
        fs::create_directories(home() / folder);
    test::writeFile(tempHome.scratch() / "outside.txt", "x");
    // link-into-documents lies outside the roots but points in; link-out lies in Documents but
    // points out; documents-link is a folder link used both as a path and as a root.
    fs::create_symlink(documents() / "a", tempHome.scratch() / "link-into-documents");
    fs::create_symlink(tempHome.scratch() / "outside.txt", documents() / "link-out");
    fs::create_directory_symlink(documents(), tempHome.scratch() / "documents-link");

    struct Case
    {
        fs::path path;
        Paths roots;
        bool allowed;
    };
    const Paths everywhere{tempHome.root()};
    // Protection goes by whole names: .ssh and all below it is refused, but .sshkeys and .configx
    // are not; .config, .local, .cache and the Trash's folders are protected only as exact
    // folders, so what they hold may go; paths resolve through links, .. components are refused, a
    // relative path or root allows nothing, and "/" as the only root allows nothing while a second
    // root can.
    const Case cases[] = {
        {home(), everywhere, false},
        {home() / ".ssh", everywhere, false},
        {home() / ".ssh" / "id_ed25519", everywhere, false},
        {home() / ".gnupg" / "private-keys-v1.d", everywhere, false},
        {home() / ".local/share/keyrings/login.keyring", everywhere, false},
        {home() / ".password-store" / "bank.gpg", everywhere, false},
        {home() / ".pki" / "nssdb", everywhere, false},
        {home() / ".sshkeys", everywhere, true},
        {home() / ".configx", everywhere, true},
        {home() / ".config", everywhere, false},
        {home() / ".config/app", everywhere, true},
        {home() / ".local", everywhere, false},
        {home() / ".local/share", everywhere, false},
        {home() / ".local/state", everywhere, false},
        {home() / ".cache", everywhere, false},
        {home() / ".cache/thumbnails", everywhere, true},
        {home() / ".var", everywhere, false},
        {home() / ".var/app", everywhere, false},
        {home() / ".var/app/org.example.App/cache", everywhere, true},
        {home() / "snap", everywhere, false},
        {home() / ".local/share/Trash", everywhere, false},
        {home() / ".local/share/Trash/files", everywhere, false},
        {home() / ".local/share/Trash/info", everywhere, false},
        {home() / ".local/share/Trash/files/old.txt", everywhere, true},
        {home() / "Library", everywhere, false},
        {home() / "Library/Application Support", everywhere, false},
        {home() / "Library/Containers", everywhere, false},
        {home() / "Library/Containers/app", everywhere, true},
        {documents() / "a", {"/"}, false},
        {documents() / "a", {"/", documents()}, true},
        {documents(), {documents()}, false},
        {documents() / "a", {}, false},
        {documents() / "not-there-yet", {documents()}, true},
        {documents() / "a" / ".." / "a", {documents()}, false},
        {documents() / ".." / "Documents", {documents()}, false},
        {tempHome.scratch() / "link-into-documents", {documents()}, true},
        {documents() / "link-out", {documents()}, false},
        {tempHome.scratch() / "documents-link" / "a", {documents()}, true},
        {documents() / "a", {tempHome.scratch() / "documents-link"}, true},
        {"relative/a", {"relative"}, false},
        // A relative root names nothing: it would mean whatever the working folder happens to be.
        {documents() / "a", {"Documents"}, false},
    };
    // The working folder moves to home, where the relative root Documents would name the real
    // documents folder if it were resolved; it must still allow nothing.
    const auto workingFolder = fs::current_path();
    fs::current_path(home());
    for (const auto& test : cases)
        EXPECT_EQ(Deleter::isDeletionAllowed(test.path, test.roots), test.allowed) << test.path;
    // EXPECT_EQ never returns early, so the working folder is always put back here.
    fs::current_path(workingFolder);
}

TEST_F(FileDeleter, AProtectedFolderReachedThroughALinkOrABindMountStaysProtected)
{
    // Dotfiles kept in a folder of their own and linked into place are still the keys and the folder.
    test::writeFile(home() / "dotfiles" / "ssh" / "id_ed25519", "key");
    fs::create_directories(home() / "dotfiles" / "snap" / "app");
    // .ssh and snap in home are links to folders under dotfiles, so the protection has to follow
    // them to where they really are.
    fs::create_directory_symlink(home() / "dotfiles" / "ssh", home() / ".ssh");
    fs::create_directory_symlink(home() / "dotfiles" / "snap", home() / "snap");
    struct Case
    {
        fs::path path;
        bool allowed;
    };
    // dotfiles/ssh takes .ssh's full protection, even for a name not made yet; dotfiles/snap is
    // protected as an exact folder only, so app inside may go; dotfiles holds the keys' real
    // folder and is refused too.
    const Case cases[] = {
        {home() / ".ssh" / "id_ed25519", false},
        {home() / "dotfiles" / "ssh" / "id_ed25519", false},
        {home() / "dotfiles" / "ssh", false},
        {home() / "dotfiles" / "ssh" / "not-yet", false},
        {home() / "dotfiles" / "snap", false},
        {home() / "dotfiles" / "snap" / "app", true},
        {home() / "snap" / "app", true},
        // The folder that holds the keys' real location takes them with it.
        {home() / "dotfiles", false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(Deleter::isDeletionAllowed(test.path, {home()}), test.allowed) << test.path;
    // Both items are refused as unsafePath in either mode, and the key is still there after each
    // round.
    for (const bool permanent : {false, true}) {
        const auto result = run({home() / ".ssh" / "id_ed25519", home() / "dotfiles"}, permanent);
        ASSERT_EQ(result.failedDeletions.size(), 2u);
        for (const auto& failure : result.failedDeletions)
            EXPECT_EQ(failure.kind, Kind::unsafePath) << failure.url;
        EXPECT_EQ(test::readFile(home() / "dotfiles" / "ssh" / "id_ed25519"), "key");
    }

    // The same folder bind-mounted inside an allowed folder.
    const auto outcome = test::inPrivateMountNamespace({}, [&] {
        std::string failures;
        fs::create_directories(documents() / "keys");
        fs::create_directories(documents() / "home-view");
        // keys shows the real ssh folder under Documents and home-view the whole home, so
        // protected folders are reached by paths that name nothing protected.
        if (::mount((home() / "dotfiles" / "ssh").c_str(), (documents() / "keys").c_str(), nullptr, MS_BIND,
                    nullptr) ||
            ::mount(home().c_str(), (documents() / "home-view").c_str(), nullptr, MS_BIND, nullptr))
            return std::string("cannot bind-mount\n");
        test::expectIn(failures, !Deleter::isDeletionAllowed(documents() / "keys" / "id_ed25519", {home()}),
                       "a key through a bind mount");
        test::expectIn(
            failures,
            !Deleter::isDeletionAllowed(documents() / "home-view" / "dotfiles" / "snap", {documents()}),
            "an exact folder through a bind mount of its parent");
        test::expectIn(failures,
                       Deleter::isDeletionAllowed(documents() / "home-view" / "dotfiles" / "snap" / "app",
                                                  {documents()}),
                       "what the exact folder holds");
        test::expectIn(failures,
                       !Deleter::isDeletionAllowed(documents() / "home-view" / "dotfiles", {documents()}),
                       "the folder holding the keys, through a bind mount of its parent");
        // A permanent run on the key through the mount must remove nothing.
        const auto viaMount = run({documents() / "keys" / "id_ed25519"}, true);
        test::expectIn(failures, viaMount.successfulDeletions.empty(), "nothing removed");
        test::expectIn(failures, test::readFile(home() / "dotfiles" / "ssh" / "id_ed25519") == "key",
                       "the key is still there");
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(FileDeleter, TheTrashInUseIsProtectedWhereverTheDataFolderIs)
{
    // XDG_DATA_HOME moves the data folder, and with it the Trash in use, to home/data.
    const auto dataHome = home() / "data";
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1); // put back by the temporary home
    const auto trash = dataHome / "Trash";
    test::writeFile(trash / "files" / "old.txt", "trashed before");
    fs::create_directories(trash / "info");
    test::writeFile(documents() / "new.txt", "new");
    fs::create_directory_symlink(trash, documents() / "trash-link");
    struct Case
    {
        fs::path path;
        bool allowed;
    };
    // The relocated Trash, its files and info folders, a link to it and the data folder itself are
    // refused; an entry inside files and an ordinary folder in the data folder may go.
    const Case cases[] = {
        {trash, false},
        {trash / "files", false},
        {trash / "info", false},
        {documents() / "trash-link", false},
        {trash / "files" / "old.txt", true},
        {dataHome, false},
        {dataHome / "app", true},
    };
    for (const auto& test : cases)
        EXPECT_EQ(Deleter::isDeletionAllowed(test.path, {home()}), test.allowed) << test.path;

    for (const bool permanent : {false, true}) {
        for (const auto& item : {trash / "files", trash / "info", trash, dataHome}) {
            const auto result = run({item}, permanent);
            ASSERT_EQ(result.failedDeletions.size(), 1u) << item;
            EXPECT_EQ(result.failedDeletions[0].kind, Kind::unsafePath) << item;
        }
        EXPECT_EQ(test::readFile(trash / "files" / "old.txt"), "trashed before");
    }
    // The service still uses that Trash.
    const auto moved = run({documents() / "new.txt"});
    ASSERT_EQ(moved.successfulDeletions.size(), 1u);
    EXPECT_EQ(moved.operation.items[0].trashPath, trash / "files" / "new.txt");
}

TEST_F(FileDeleter, AFolderSwappedForALinkDuringARunNeverRedirectsIt)
{
    // ~/shared/<case>/sub flips without pause between a folder holding a decoy and a link to another folder
    // that holds a file of the same name: a protected one, and an ordinary one inside the allowed folder.
    // Whatever the timing, only the decoy may go, in either mode: the folder acted in must be the folder
    // that was judged, and a link below the allowed folder is never followed.
    struct Case
    {
        const char* name;
        fs::path target;
    };
    const Case cases[] = {{"protected", home() / ".ssh"}, {"inside-the-root", home() / "docs"}};
    for (const auto& test : cases) {
        const auto victim = test.target / "victim";
        const auto shared = home() / "shared" / test.name;
        test::writeFile(victim, "victim");
        test::writeFile(shared / "sub" / "victim", "decoy");
        // The swapper thread keeps exchanging the names sub and sub-link atomically with
        // RENAME_EXCHANGE, so shared/sub is at one moment the decoy folder and at the next the
        // link to the target.
        fs::create_directory_symlink(test.target, shared / "sub-link");
        std::error_code error;
        // The handle keeps the decoy folder open by descriptor, so its victim file can be put back
        // wherever the exchange has moved it.
        const auto decoyFolder = brimvale::DirectoryHandle::open(shared / "sub", error);
        ASSERT_FALSE(error);
        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            const auto sub = shared / "sub";
            const auto link = shared / "sub-link";
            while (!stop) {
                // swaps counts exchanges that succeeded; with none the file system cannot exchange
                // names and the test skips instead of passing without a race.
                if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0)
                    ++swaps;
            }
        });
        Deleter unrecorded(nullptr);
        int decoysGone = 0;
        // Up to 300 rounds, stopping early should the victim ever go; even rounds remove for good,
        // odd rounds move to the Trash.
        for (int round = 0; round < 300 && isPresent(victim); ++round) {
            // The decoy is put back through the folder's descriptor, wherever the folder is at the moment.
            const int fd = ::openat(decoyFolder.fd(), "victim", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0)
                ::close(fd);
            // Whether shared/sub/victim names the decoy or, through the link, the real victim
            // depends on the exchange at that instant.
            const auto result = unrecorded.deleteItems({shared / "sub" / "victim"}, round % 2 == 0, {home()},
                                                       {}, QStringLiteral("Disk analysis"), false);
            decoysGone += static_cast<int>(result.successfulDeletions.size());
        }
        // The thread is stopped and joined before any check, so no exchange runs on during the
        // assertions or the next case.
        stop = true;
        swapper.join();
        if (swaps == 0)
            GTEST_SKIP() << "this file system cannot exchange names";
        // The victim must survive every round in both modes.
        EXPECT_EQ(test::readFile(victim), "victim") << test.name;
        // At least one round must have removed the decoy, so refusing everything cannot pass the
        // test.
        EXPECT_GT(decoysGone, 0) << test.name << ": the decoy itself is deleted whenever the folder is one";
    }
}

TEST_F(FileDeleter, AnEmptyListRecordsNothing)
{
    int progressCalls = 0;
    // With an empty list, progress is never called, no item or history error appears, and the
    // history file is not even created.
    const auto result = run({}, false, {}, [&](int, int) { ++progressCalls; });
    EXPECT_EQ(progressCalls, 0);
    EXPECT_TRUE(result.operation.items.empty());
    EXPECT_FALSE(result.historyError.has_value());
    EXPECT_FALSE(isPresent(store.url()));
}

TEST_F(FileDeleter, MovesTheOutermostItemsToTheTrashAndRecordsTheRun)
{
    test::writeFile(documents() / "folder" / "inner.txt", std::string(300, 'i'));
    test::writeFile(documents() / "folder" / "sub" / ".hidden", std::string(700, 'h'));
    test::writeFile(documents() / "other.bin", std::string(50, 'o'));
    int announcements = 0;
    QObject receiver;
    QObject::connect(&brimvale::CleanupHistoryNotifier::instance(),
                     &brimvale::CleanupHistoryNotifier::cleanupHistoryChanged, &receiver,
                     [&] { ++announcements; });
    std::vector<std::pair<int, int>> progress;
    // The size on disk, as "du -sB1" prints it.
    const auto folderBytes = *test::duBytes(documents() / "folder");
    const auto otherBytes = *test::duBytes(documents() / "other.bin");

    // inner.txt lies inside folder, which is also listed, so only the outermost items are
    // processed: two items, listed as folder then other.bin.
    const auto result =
        run({documents() / "folder" / "inner.txt", documents() / "other.bin", documents() / "folder"}, false,
            {}, [&](int done, int total) { progress.emplace_back(done, total); });

    EXPECT_EQ(result.successfulDeletions, (Paths{documents() / "folder", documents() / "other.bin"}));
    EXPECT_TRUE(result.failedDeletions.empty());
    // processedBytes is the sum of du's figures for the two items, hidden file in sub included.
    EXPECT_EQ(result.processedBytes, folderBytes + otherBytes);
    EXPECT_GT(folderBytes, 1000);
    // Progress comes once per processed item, counting to two, not to the three paths given.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
    EXPECT_FALSE(isPresent(documents() / "folder"));
    EXPECT_EQ(test::readFile(trashFiles() / "folder" / "inner.txt"), std::string(300, 'i'));

    const auto& operation = result.operation;
    EXPECT_EQ(operation.source, "Disk analysis");
    EXPECT_FALSE(operation.permanent);
    ASSERT_EQ(operation.items.size(), 2u);
    EXPECT_EQ(operation.items[0].originalPath, documents() / "folder");
    EXPECT_EQ(operation.items[0].trashPath, trashFiles() / "folder");
    EXPECT_EQ(operation.items[0].logicalBytes, folderBytes);
    EXPECT_EQ(operation.items[1].originalPath, documents() / "other.bin");
    EXPECT_LE(operation.startedAt, operation.finishedAt);
    ASSERT_EQ(operation.volumes.size(), 1u);
    EXPECT_TRUE(operation.volumes[0].before.has_value());
    EXPECT_TRUE(operation.volumes[0].after.has_value());

    EXPECT_EQ(store.loadOperations(), std::vector{operation});
    // processEvents lets any queued delivery of the signal reach the counter before it is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(announcements, 1);
}

TEST_F(FileDeleter, RecordsWhatEachItemFreesWithTheRestOfTheRunAsDuSeesItGo)
{
    // A package store whose files have second names in two projects' node_modules.
    const auto root = documents() / "code";
    // Eight 40000-byte files, each with three names: one in store and one in each project's
    // node_modules.
    for (int i = 0; i < 8; ++i) {
        const auto file = root / "store" / ("pkg-" + std::to_string(i)) / "index.js";
        test::writeFile(file, std::string(40'000, static_cast<char>('a' + i)));
        for (const char* project : {"p1", "p2"}) {
            fs::create_directories(root / project / "node_modules" / ("pkg-" + std::to_string(i)));
            fs::create_hard_link(file,
                                 root / project / "node_modules" / ("pkg-" + std::to_string(i)) / "index.js");
        }
    }
    test::writeFile(root / "p1" / "node_modules" / ".modules.yaml", std::string(6'000, 'y'));
    fs::create_directories(trashFiles());
    fs::create_directories(trashFiles().parent_path() / "info");
    // The home as du sees it, without the history the runs write.
    const auto onDisk = [&] {
        return test::duFolderSizes(home(), {"--exclude=Brimvale"}).at(home().string());
    };

    for (const bool permanent : {false, true}) {
        // The store and one project: p2 keeps every file of the store, so only folders and p1's own file go.
        const Paths items{root / "store", root / "p1" / "node_modules"};
        const auto before = onDisk();
        const auto result = run(items, permanent);
        ASSERT_EQ(result.successfulDeletions.size(), 2u);
        const auto& records = result.operation.items;
        ASSERT_TRUE(records[0].freedBytes && records[1].freedBytes);
        EXPECT_LT(*records[0].freedBytes, *records[0].logicalBytes) << "the store's files keep a name in p2";
        // processedBytes adds the items' freedBytes, not their logicalBytes.
        EXPECT_EQ(result.processedBytes, *records[0].freedBytes + *records[1].freedBytes);
        EXPECT_EQ(result.operation.processedBytes(), result.processedBytes);
        EXPECT_EQ(store.loadOperations().front().items, records) << "the history keeps what each freed";
        if (permanent) {
            // Removed for good, the freed total must equal what du sees go from the home.
            EXPECT_EQ(result.processedBytes, before - onDisk());
        } else {
            // Moved, nothing is freed yet: emptying the Trash frees what the run recorded.
            fs::remove_all(trashFiles() / "store");
            fs::remove_all(trashFiles() / "node_modules");
            fs::remove(trashFiles().parent_path() / "info" / "store.trashinfo");
            fs::remove(trashFiles().parent_path() / "info" / "node_modules.trashinfo");
            EXPECT_EQ(result.processedBytes, before - onDisk());
        }
        if (!permanent) {
            // Rebuild the two items for the permanent round.
            for (int i = 0; i < 8; ++i) {
                const auto kept = root / "p2" / "node_modules" / ("pkg-" + std::to_string(i)) / "index.js";
                for (const char* place : {"store", "p1/node_modules"}) {
                    fs::create_directories(root / place / ("pkg-" + std::to_string(i)));
                    fs::create_hard_link(kept, root / place / ("pkg-" + std::to_string(i)) / "index.js");
                }
            }
            test::writeFile(root / "p1" / "node_modules" / ".modules.yaml", std::string(6'000, 'y'));
        }
    }
}

TEST_F(FileDeleter, PermanentRemovalLeavesWhatALinkInsidePointsTo)
{
    test::writeFile(tempHome.scratch() / "precious.txt", "keep");
    test::writeFile(documents() / "build" / "out.o", "object");
    fs::create_symlink(tempHome.scratch() / "precious.txt", documents() / "build" / "link");
    // A file link and a folder link inside build, both pointing to scratch outside the roots.
    fs::create_directory_symlink(tempHome.scratch(), documents() / "build" / "folder-link");

    // build goes for good with its links; what they point to stays, the record has no trash path
    // and no Trash folder is made.
    const auto result = run({documents() / "build"}, true);

    EXPECT_EQ(result.successfulDeletions, Paths{documents() / "build"});
    EXPECT_FALSE(isPresent(documents() / "build"));
    EXPECT_EQ(test::readFile(tempHome.scratch() / "precious.txt"), "keep");
    EXPECT_FALSE(result.operation.items[0].trashPath.has_value());
    EXPECT_TRUE(result.operation.permanent);
    EXPECT_FALSE(isPresent(trashFiles()));
}

TEST_F(FileDeleter, RefusesLinksProtectedPathsAndWhatIsOutsideTheRoots)
{
    test::writeFile(tempHome.scratch() / "target.txt", "target");
    fs::create_directories(documents());
    fs::create_symlink(tempHome.scratch() / "target.txt", documents() / "link");
    test::writeFile(home() / ".ssh" / "id_ed25519", "key");
    test::writeFile(tempHome.scratch() / "outside.txt", "outside");

    // home is listed too and holds the key; nested items go with their listed outer item, so three
    // paths give two failures, each unsafePath with the same text.
    const auto outer = run({home() / ".ssh" / "id_ed25519", tempHome.scratch() / "outside.txt", home()});
    EXPECT_TRUE(outer.successfulDeletions.empty());
    ASSERT_EQ(outer.failedDeletions.size(), 2u) << "the home folder holds the key: one item";
    for (const auto& failure : outer.failedDeletions) {
        EXPECT_EQ(failure.kind, Kind::unsafePath) << failure.url;
        EXPECT_EQ(failure.error, unsafeText);
    }

    // A link into the allowed folder passes the path test by its target and is refused as a link.
    test::writeFile(documents() / "real.txt", "real");
    fs::create_symlink(documents() / "real.txt", documents() / "link-in");
    // Four failures: a link out, the key, a missing path and a link into Documents; the missing
    // path is an ordinary failure with ENOENT's text, the rest are unsafePath.
    const auto each = run({documents() / "link", home() / ".ssh" / "id_ed25519", documents() / "missing",
                           documents() / "link-in"});
    ASSERT_EQ(each.failedDeletions.size(), 4u);
    for (const auto& failure : each.failedDeletions) {
        if (failure.url == documents() / "missing") {
            EXPECT_EQ(failure.kind, Kind::failed);
            EXPECT_EQ(failure.error, brimvale::SystemError::describe(ENOENT) +
                                         QStringLiteral("; nothing of missing was deleted."));
        } else {
            EXPECT_EQ(failure.kind, Kind::unsafePath) << failure.url;
        }
    }
    EXPECT_TRUE(fs::is_symlink(documents() / "link"));
    EXPECT_TRUE(fs::is_symlink(documents() / "link-in"));
    EXPECT_EQ(test::readFile(documents() / "real.txt"), "real");
    EXPECT_EQ(test::readFile(tempHome.scratch() / "target.txt"), "target");
    EXPECT_EQ(test::readFile(home() / ".ssh" / "id_ed25519"), "key");
    EXPECT_EQ(test::readFile(tempHome.scratch() / "outside.txt"), "outside");
    for (const auto& item : each.operation.items)
        EXPECT_FALSE(item.logicalBytes.has_value()) << "refused before measuring";
}

TEST_F(FileDeleter, CancellationFailsTheRestAndStillRecordsTheRun)
{
    for (const char* name : {"1.txt", "2.txt", "3.txt"})
        test::writeFile(documents() / name, name);
    std::stop_source stop;

    // The callback asks for a stop after the first item, so the second and third are cancelled,
    // still present and never measured.
    const auto result = run(
        {documents() / "1.txt", documents() / "2.txt", documents() / "3.txt"}, false, {},
        [&](int done, int) {
            if (done == 1)
                stop.request_stop();
        },
        stop.get_token());

    EXPECT_EQ(result.successfulDeletions.size(), 1u);
    ASSERT_EQ(result.failedDeletions.size(), 2u);
    for (const auto& failure : result.failedDeletions) {
        EXPECT_EQ(failure.kind, Kind::cancelled);
        EXPECT_EQ(failure.error, brimvale::CancellationError().message());
        EXPECT_TRUE(isPresent(failure.url));
    }
    for (std::size_t i = 1; i < 3; ++i)
        EXPECT_FALSE(result.operation.items[i].logicalBytes.has_value()) << "stopped before measuring";
    const auto stored = store.loadOperations();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].items.size(), 3u);
    EXPECT_EQ(stored[0].succeededCount(), 1);
    ASSERT_EQ(stored[0].volumes.size(), 1u);
    // The stored run still holds all three items, one success and the volume's free space before
    // and after.
    EXPECT_TRUE(stored[0].freeSpaceChange().has_value())
        << "free space before and after, even when cancelled";
}

TEST_F(FileDeleter, ARunningApplicationsFolderIsRefusedWhenAsked)
{
    test::writeFile(documents() / "Editor" / "cache.db", "cache");
    test::writeFile(documents() / "notes.txt", "notes");
    // The fixture reports one running application, Editor; the last deleteItems argument turns
    // this protection on.
    runningApplications = {{QStringLiteral("Editor"), QStringLiteral("org.example.editor")}};
    const Paths items{documents() / "Editor" / "cache.db", documents() / "notes.txt"};

    const auto refused =
        deleter.deleteItems(items, false, {home()}, {}, QStringLiteral("System cleanup"), true);

    // applicationListsTaken counts how often the list of running applications was taken.
    EXPECT_EQ(applicationListsTaken, 1) << "one list for a run that lasts less than a second";
    ASSERT_EQ(refused.failedDeletions.size(), 1u);
    EXPECT_EQ(refused.failedDeletions[0].kind, Kind::runningApplication);
    EXPECT_EQ(refused.failedDeletions[0].error, QStringLiteral("Close Editor before cleaning its files."));
    EXPECT_TRUE(isPresent(documents() / "Editor" / "cache.db"));
    // notes.txt is not the running application's and goes in the same run.
    EXPECT_EQ(refused.successfulDeletions, Paths{documents() / "notes.txt"});

    const auto unprotected =
        deleter.deleteItems({items[0]}, false, {home()}, {}, QStringLiteral("Disk analysis"), false);
    EXPECT_EQ(applicationListsTaken, 1) << "no list without protection";
    EXPECT_EQ(unprotected.successfulDeletions.size(), 1u);
}

TEST_F(FileDeleter, ARunningToolsCacheIsRefusedByItsPlace)
{
    // The deletion service's own look at what runs: a real process whose argv[0] is "claude" is Claude
    // Code, and its CLI cache is its own though no component of the path names it.
    const auto cache = tempHome.cacheHome() / "claude-cli-nodejs";
    test::writeFile(cache / "x/mcp.log", "x");
    // The process started here runs for real, and service is built with the store alone, so the
    // refusal comes from the service's own look at running processes.
    const test::StartedAs claude("claude");
    ASSERT_TRUE(claude.isRunning());
    Deleter service(&store);

    auto result =
        service.deleteItems({cache}, false, {home()}, {}, QStringLiteral("Claude Code cache cleanup"), true);
    ASSERT_EQ(result.failedDeletions.size(), 1u);
    EXPECT_EQ(result.failedDeletions[0].error,
              QStringLiteral("Close Claude Code before cleaning its files."));
    EXPECT_TRUE(isPresent(cache / "x/mcp.log"));

    // Without the protection (Disk Space, Duplicates) it goes as anything else does.
    result = service.deleteItems({cache}, false, {home()}, {}, QStringLiteral("Disk analysis"), false);
    EXPECT_EQ(result.successfulDeletions, Paths{cache});
}

TEST_F(FileDeleter, ADamagedHistoryIsSetAsideAndTheRunRecorded)
{
    const std::string damaged = "[{\"id\": broken";
    // A history that does not parse is set aside as an unreadable copy, a new history holding only
    // this run is written, and no historyError is reported.
    test::writeFile(store.url(), damaged);
    test::writeFile(documents() / "file.txt", "x");

    const auto result = run({documents() / "file.txt"});

    EXPECT_EQ(result.successfulDeletions.size(), 1u);
    EXPECT_EQ(result.historyError, std::nullopt);
    EXPECT_EQ(store.loadOperations(), std::vector{result.operation});
    EXPECT_EQ(test::readFile(store.unreadableCopyFile()), damaged);
}

TEST_F(FileDeleter, AHistoryThatCannotBeReadIsReportedAndLeftAlone)
{
    // A folder at the history's path cannot be replaced by the history file; the items still go,
    // historyError explains, and the folder's file keeps its content.
    fs::create_directories(store.url());
    test::writeFile(store.url() / "keep", "x");
    test::writeFile(documents() / "file.txt", "x");

    const auto result = run({documents() / "file.txt"});

    EXPECT_EQ(result.successfulDeletions.size(), 1u) << "the items are processed all the same";
    ASSERT_TRUE(result.historyError.has_value());
    EXPECT_TRUE(result.historyError->startsWith(
        QStringLiteral("Cleanup finished, but its history could not be saved: ")));
    EXPECT_EQ(test::readFile(store.url() / "keep"), "x");
    EXPECT_EQ(result.operation.items.size(), 1u);
}

TEST_F(FileDeleter, NeverTakesAnotherFileSystemWithAnItem)
{
    const auto mounted = documents() / "folder" / "mounted";
    test::writeFile(documents() / "folder" / "own.txt", "own");
    const auto outcome = test::inPrivateMountNamespace({mounted}, [&] {
        std::string failures;
        auto expect = [&](bool condition, const std::string& what) {
            test::expectIn(failures, condition, what);
        };
        test::writeFile(mounted / "file", "on the other volume");
        fs::create_directories(documents() / "bound");
        test::writeFile(documents() / "twin" / "keeper.txt", "same");
        // bound is a bind mount of twin, so keeper.txt is one file with two paths.
        if (::mount((documents() / "twin").c_str(), (documents() / "bound").c_str(), nullptr, MS_BIND,
                    nullptr))
            return std::string("cannot bind-mount\n");

        // A folder holding a mount point and the mount point itself are refused; a file inside the
        // mount or beside it is allowed.
        expect(!Deleter::isDeletionAllowed(documents() / "folder", {home()}), "a folder holding a mount");
        expect(!Deleter::isDeletionAllowed(mounted, {home()}), "a mount point");
        expect(Deleter::isDeletionAllowed(mounted / "file", {home()}), "a file inside the mount");
        expect(Deleter::isDeletionAllowed(documents() / "folder" / "own.txt", {home()}), "a file beside it");

        // Refused, for good or to the Trash, with words that say what stops it.
        const std::pair<fs::path, QString> refusals[] = {
            {documents() / "folder",
             QStringLiteral(
                 "folder holds the mount point %1: unmount it first; nothing of folder was deleted.")
                 .arg(test::shownPath(mounted))},
            {mounted, QStringLiteral("mounted is a mount point; nothing of it was deleted.")}};
        // Each refusal is checked in both modes, with its exact words.
        for (const bool permanent : {true, false}) {
            for (const auto& [item, words] : refusals) {
                const auto result = run({item}, permanent);
                expect(result.successfulDeletions.empty(), "nothing removed");
                expect(result.failedDeletions.size() == 1 &&
                           result.failedDeletions[0].kind == Kind::unsafePath &&
                           result.failedDeletions[0].error == words,
                       "refused in words: " + (result.failedDeletions.empty()
                                                   ? std::string()
                                                   : result.failedDeletions[0].error.toStdString()));
            }
        }
        expect(test::readFile(mounted / "file") == "on the other volume", "the mount is untouched");
        expect(test::readFile(documents() / "folder" / "own.txt") == "own", "the folder is untouched");

        // The same file reached through a bind mount is no second copy.
        const auto sha = brimvale::sha256HexOfFile(documents() / "twin" / "keeper.txt");
        // The third argument pairs the item with its supposed duplicate and that file's SHA-256;
        // both paths are one file through the bind mount, so it is refused as changedDuplicate and
        // the only copy survives.
        const auto twin =
            run({documents() / "bound" / "keeper.txt"}, true,
                {{documents() / "bound" / "keeper.txt", {documents() / "twin" / "keeper.txt", sha}}});
        expect(twin.failedDeletions.size() == 1 && twin.failedDeletions[0].kind == Kind::changedDuplicate,
               "a bind-mounted twin is refused");
        expect(test::readFile(documents() / "twin" / "keeper.txt") == "same", "the last copy survives");
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(FileDeleter, AnItemPurgedFromTheTrashTakesItsInfoFileAlong)
{
    const auto trash = tempHome.dataHome() / "Trash";
    test::writeFile(trash / "files/old.txt", "x");
    test::writeFile(trash / "info/old.txt.trashinfo", "[Trash Info]\nPath=/home/u/old.txt\n");
    test::writeFile(trash / "files/kept.txt", "x");
    test::writeFile(trash / "info/kept.txt.trashinfo", "[Trash Info]\nPath=/home/u/kept.txt\n");
    // Elsewhere a file of that name is no trash record: it stays.
    test::writeFile(documents() / "files/report", "x");
    test::writeFile(documents() / "info/report.trashinfo", "not a trash");

    // Purging old.txt from the home trash takes its trashinfo record too; report under a folder
    // merely named files keeps its neighbouring info/report.trashinfo.
    const auto result = run({trash / "files/old.txt", documents() / "files/report"}, true);
    EXPECT_EQ(result.successfulDeletions.size(), 2u);
    EXPECT_FALSE(isPresent(trash / "files/old.txt"));
    EXPECT_FALSE(isPresent(trash / "info/old.txt.trashinfo"));
    EXPECT_TRUE(isPresent(trash / "files/kept.txt"));
    EXPECT_TRUE(isPresent(trash / "info/kept.txt.trashinfo"));
    EXPECT_TRUE(isPresent(documents() / "info/report.trashinfo"));

    // Both lists hold home-relative strings: the Trash's files folder is an exact protected path,
    // .ssh a protected subtree.
    const auto& protectedPaths = Deleter::protectedExactPaths();
    EXPECT_NE(
        std::find(protectedPaths.begin(), protectedPaths.end(), std::string_view(".local/share/Trash/files")),
        protectedPaths.end());
    const auto& subtrees = Deleter::protectedSubtrees();
    EXPECT_NE(std::find(subtrees.begin(), subtrees.end(), std::string_view(".ssh")), subtrees.end());
}

// A volume's trash, private or shared, gives up an item's record with the item, as the home trash does,
// whether the run removes for good or moves to the Trash (moved again, the item would only take another
// name beside its record); a folder of a trash's name that is not at the top of a mount keeps what only
// looks like a record, and its item goes as the run was asked.
TEST_F(FileDeleter, AnItemPurgedFromAVolumesTrashTakesItsInfoFileAlong)
{
    const auto volume = documents() / "volume";
    const auto outcome = test::inPrivateMountNamespace({volume}, [&] {
        std::string failures;
        const std::string uid = std::to_string(::getuid());
        // .Trash at the volume's top is writable by all with the sticky bit set (mode 1777), as a
        // shared trash is.
        fs::create_directories(volume / ".Trash");
        fs::permissions(volume / ".Trash", fs::perms::all | fs::perms::sticky_bit);
        // The per-user trash at the volume's top and the user's folder in the shared .Trash are
        // trashes; the third has a trash's name but sits in sub, not at the top, so it is none.
        const struct
        {
            fs::path trash;
            bool isTrash;
        } cases[] = {
            {volume / (".Trash-" + uid), true},
            {volume / ".Trash" / uid, true},
            {volume / "sub" / (".Trash-" + uid), false},
        };
        for (const bool permanent : {true, false}) {
            const std::string mode = permanent ? " (removed for good)" : " (sent to the Trash)";
            // Each case's item has a name of its own: the one that is no trash entry moves into the shared
            // trash when sent to the Trash.
            const auto nameOf = [](std::size_t i) { return "old" + std::to_string(i) + ".txt"; };
            Paths purged;
            for (std::size_t i = 0; i < std::size(cases); ++i) {
                for (const std::string& name : {nameOf(i), std::string("kept.txt")}) {
                    test::writeFile(cases[i].trash / "files" / name, "x");
                    test::writeFile(cases[i].trash / "info" / (name + ".trashinfo"), "[Trash Info]\n");
                }
                purged.push_back(cases[i].trash / "files" / nameOf(i));
            }
            // What the review says beforehand, of the entry and of a part of one.
            test::writeFile(cases[0].trash / "files/album/track.flac", "x");
            // areAlreadyTrashed answers each path in order: the two real entries and a file inside
            // an entry are trashed, the look-alike is not.
            const std::vector<bool> review{true, true, false, true};
            test::expectIn(failures,
                           Deleter::areAlreadyTrashed({purged[0], purged[1], purged[2],
                                                       cases[0].trash / "files/album/track.flac"}) == review,
                           "the review tells the trashed items" + mode);
            const auto result = run(purged, permanent);
            test::expectIn(failures, result.successfulDeletions.size() == 3, "all three gone" + mode);
            for (std::size_t i = 0; i < std::size(cases); ++i) {
                const auto& c = cases[i];
                const auto where = c.trash.string() + mode;
                const auto name = nameOf(i);
                test::expectIn(failures, !isPresent(c.trash / "files" / name), where + ": item gone");
                test::expectIn(failures, isPresent(c.trash / "info" / (name + ".trashinfo")) != c.isTrash,
                               where + (c.isTrash ? ": record gone" : ": not a trash, file stays"));
                test::expectIn(failures, isPresent(c.trash / "info/kept.txt.trashinfo"),
                               where + ": the other record stays");
                // A name such as old0.2.txt would mean an item was moved into its own trash under
                // a new name; none may appear.
                test::expectIn(failures,
                               !isPresent(c.trash / "files" / ("old" + std::to_string(i) + ".2.txt")),
                               where + ": nothing shuffled");
                const auto& items = result.operation.items;
                const auto record = *std::find_if(items.begin(), items.end(), [&](const auto& item) {
                    return item.originalPath == c.trash / "files" / name;
                });
                // purgedFromTrash is set only when a move run removed a trash entry for good; a
                // permanent run simply removes it.
                test::expectIn(failures, record.purgedFromTrash == (c.isTrash && !permanent),
                               where + ": recorded as purged exactly when a move run removed it for good");
                // Only the look-alike, in a move run, gets a trash path.
                test::expectIn(failures, record.trashPath.has_value() == (!c.isTrash && !permanent),
                               where + ": a Trash path only for what was moved");
            }
        }
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

// Sent to the Trash again, an entry of the home trash (or something inside one) is removed for good with
// its record, not renamed inside the trash; the run's other items move as asked, and the banner's figures
// say which went how.
TEST_F(FileDeleter, AnItemInTheHomeTrashSentToTheTrashIsRemovedWithItsRecord)
{
    const auto trash = tempHome.dataHome() / "Trash";
    test::writeFile(trash / "files/old.txt", "x");
    test::writeFile(trash / "info/old.txt.trashinfo", "[Trash Info]\nPath=/home/u/old.txt\n");
    test::writeFile(trash / "files/album/cover.jpg", "jpg");
    test::writeFile(trash / "files/album/track.flac", "flac");
    test::writeFile(trash / "info/album.trashinfo", "[Trash Info]\nPath=/home/u/album\n");
    test::writeFile(documents() / "new.txt", "new");

    // run without a mode moves to the Trash; old.txt and album/cover.jpg, an entry and a part of
    // one in the home trash, go for good instead, while new.txt moves.
    const auto result =
        run({trash / "files/old.txt", trash / "files/album/cover.jpg", documents() / "new.txt"});
    ASSERT_EQ(result.successfulDeletions.size(), 3u);
    EXPECT_FALSE(isPresent(trash / "files/old.txt"));
    EXPECT_FALSE(isPresent(trash / "info/old.txt.trashinfo"));
    EXPECT_FALSE(isPresent(trash / "files/album/cover.jpg"));
    EXPECT_TRUE(isPresent(trash / "files/album/track.flac")) << "the rest of the entry stays";
    EXPECT_TRUE(isPresent(trash / "info/album.trashinfo")) << "with its record";
    EXPECT_EQ(test::readFile(trash / "files/new.txt"), "new") << "the other item moved as asked";
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(trash / "files"))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"album", "new.txt"})) << "nothing shuffled inside the Trash";
    std::vector<std::string> records;
    for (const auto& entry : fs::directory_iterator(trash / "info"))
        records.push_back(entry.path().filename().string());
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, (std::vector<std::string>{"album.trashinfo", "new.txt.trashinfo"}))
        << "every record names a file, every file has its record";

    const auto& operation = result.operation;
    EXPECT_FALSE(operation.permanent);
    ASSERT_EQ(operation.items.size(), 3u);
    for (const auto& item : operation.items) {
        const bool trashed = item.originalPath != documents() / "new.txt";
        EXPECT_EQ(item.purgedFromTrash, trashed) << item.originalPath;
        // Removing cover.jpg from album leaves album's record, so only that item is marked as
        // inside a trashed item.
        EXPECT_EQ(item.insideTrashedItem, item.originalPath == trash / "files/album/cover.jpg")
            << "only a part of a trashed folder leaves its folder's record: " << item.originalPath;
        EXPECT_EQ(item.trashPath, trashed ? std::nullopt : std::optional(trash / "files/new.txt"))
            << item.originalPath;
    }
    // The summary counts the two purged items as deleted and new.txt as moved.
    const auto summary = brimvale::CleanupSummary::of(operation);
    EXPECT_EQ(summary.deletedCount, 2);
    EXPECT_EQ(summary.movedCount, 1);
    // A missing path inside an entry counts as trashed; the files folder itself and a record in
    // info do not.
    EXPECT_EQ(Deleter::areAlreadyTrashed({trash / "files/old.txt", trash / "files/album/x", documents() / "x",
                                          trash / "files", trash / "info/old.txt.trashinfo"}),
              (std::vector<bool>{true, true, false, false, false}));
}

// A trash is known by what its folders are on disk, not by their paths: its entry reached through a bind
// mount of the home folder, or in a home trash linked to a folder elsewhere, goes for good with its record
// (moved, it would have landed in a new trash made inside the old one, or lost its record); a copy of a home
// folder's trash kept elsewhere is no trash, and its item moves as asked. The review says the same.
TEST_F(FileDeleter, ATrashIsKnownByItsFoldersNotByTheirPaths)
{
    const auto trash = tempHome.dataHome() / "Trash";
    const auto entryNames = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // isPurged holds for a run of one item that went for good from a trash, with no trash path.
    const auto isPurged = [](const Deleter::DeletionResult& result) {
        return result.successfulDeletions.size() == 1 && result.operation.items.size() == 1 &&
               result.operation.items[0].purgedFromTrash && !result.operation.items[0].trashPath;
    };

    test::writeFile(trash / "files/old.txt", "x");
    test::writeFile(trash / "info/old.txt.trashinfo", "[Trash Info]\nPath=/home/u/old.txt\n");
    const auto outcome = test::inPrivateMountNamespace({}, [&] {
        std::string failures;
        const auto view = documents() / "home-view";
        fs::create_directories(view);
        if (::mount(home().c_str(), view.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("cannot bind-mount\n");
        // viewed is the home trash reached through the bind mount of home, a path that is not
        // where the home trash lies.
        const auto viewed = view / trash.lexically_relative(home());
        test::expectIn(failures, Deleter::areAlreadyTrashed({viewed / "files/old.txt"}) == std::vector{true},
                       "the review knows the entry through the bind mount");
        const auto result = run({viewed / "files/old.txt"});
        test::expectIn(failures, isPurged(result), "the entry went for good");
        test::expectIn(failures, entryNames(trash / "files").empty(), "the entry is gone from the trash");
        test::expectIn(failures, entryNames(trash / "info").empty(), "with its record");
        test::expectIn(failures, !isPresent(home() / (".Trash-" + std::to_string(::getuid()))),
                       "no trash was made inside the home folder");
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");

    // A copy of a home folder's trash, kept in a backup: no trash.
    const auto copy = documents() / "backup" / trash.lexically_relative(home());
    test::writeFile(copy / "files/copy.txt", "copy");
    test::writeFile(copy / "info/copy.txt.trashinfo", "[Trash Info]\nPath=/home/u/copy.txt\n");
    EXPECT_EQ(Deleter::areAlreadyTrashed({copy / "files/copy.txt"}), std::vector{false});
    const auto moved = run({copy / "files/copy.txt"});
    ASSERT_EQ(moved.successfulDeletions.size(), 1u);
    EXPECT_FALSE(moved.operation.items[0].purgedFromTrash);
    EXPECT_EQ(moved.operation.items[0].trashPath, std::optional(trash / "files/copy.txt"));
    EXPECT_EQ(test::readFile(trash / "files/copy.txt"), "copy");
    EXPECT_TRUE(isPresent(copy / "info/copy.txt.trashinfo")) << "a file of the backup, not a record";

    // The home trash linked to a folder of the user's choosing, where items are trashed.
    fs::remove_all(trash);
    const auto chosen = documents() / "chosen-trash";
    test::writeFile(chosen / "files/old.txt", "x");
    test::writeFile(chosen / "info/old.txt.trashinfo", "[Trash Info]\nPath=/home/u/old.txt\n");
    test::writeFile(chosen / "files/kept.txt", "x");
    test::writeFile(chosen / "info/kept.txt.trashinfo", "[Trash Info]\nPath=/home/u/kept.txt\n");
    // The home trash's path becomes a link to chosen; entries under chosen are still known as
    // trashed and purged with their records.
    fs::create_directory_symlink(chosen, trash);
    EXPECT_EQ(Deleter::areAlreadyTrashed({chosen / "files/old.txt"}), std::vector{true});
    EXPECT_TRUE(isPurged(run({chosen / "files/old.txt"})));
    EXPECT_EQ(entryNames(chosen / "files"), std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(entryNames(chosen / "info"), std::vector<std::string>{"kept.txt.trashinfo"})
        << "every record names a file, every file has its record";
}

TEST_F(FileDeleter, RemovesOrTrashesAChainDeeperThanTheOpenFileLimitOnASmallStack)
{
    // Deeper than the open files allowed, on a stack that a walk recursing once per level would overflow:
    // measured as du measures it, then removed for good, or moved to the Trash, whole.
    constexpr int depth = 3000;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    for (const bool permanent : {true, false}) {
        const auto top = documents() / (permanent ? "removed" : "trashed");
        // A file is made at every 1000th level, so the chain holds a few files besides its
        // folders.
        makeFolderChain(top, depth, [](int fd, int level) {
            if (level % 1000 == 0)
                ::close(::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        });
        const auto expected = test::duBytes(top);
        Deleter::DeletionResult result;
        rlimit lowered = saved;
        // Only the soft limit drops, to 256 at most, keeping the hard limit so it can be raised
        // back right after the run.
        lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        runOnSmallStack([&] {
            result =
                deleter.deleteItems({top}, permanent, {home()}, {}, QStringLiteral("Disk analysis"), false);
        });
        ::setrlimit(RLIMIT_NOFILE, &saved);

        ASSERT_EQ(result.successfulDeletions, Paths{top})
            << (result.failedDeletions.empty() ? "" : result.failedDeletions[0].error.toStdString());
        EXPECT_FALSE(isPresent(top));
        EXPECT_EQ(result.operation.items[0].logicalBytes, expected);
        EXPECT_EQ(result.processedBytes, expected);
        if (permanent) {
            // After a permanent run no entry in Documents may still carry the private removal
            // prefix.
            for (const auto& entry : fs::directory_iterator(documents()))
                EXPECT_NE(entry.path().filename().string().rfind(".brimvale-removing-", 0), 0u)
                    << entry.path();
        } else {
            EXPECT_EQ(test::duBytes(trashFiles() / "trashed"), expected);
            // Clearing the trashed chain leaves the Trash empty for what follows.
            removeFolderChain(trashFiles() / "trashed", depth);
        }
    }
}
