// What the start-up finisher makes of a run cut short: the record of the whole run against what du sees
// gone, a remainder moved away, an owner that is dead though still in the process table, a disk back under
// another device number or another disk in its place, a file system that keeps no inode numbers, and runs
// that act on nothing.

#include "FileDeleterFixture.h"
#include "MountNamespace.h"
#include "SyscallRefusals.h"
#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "deletion/CleanupSummary.h"
#include "deletion/RemovalJournal.h"
#include "platform/FileStat.h"
#include "platform/ItemRemoval.h"
#include "platform/VolumeIdentity.h"
#include "support/DiskUsageTool.h"
#include "support/ForkedChild.h"
#include "support/LoopDevice.h"
#include "support/MountNamespaceCopy.h"
#include "support/Wait.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <future>
#include <linux/fs.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::RemovalJournal;
using Kind = brimvale::FileDeleter::FailedDeletion::Kind;
using test::privateNamesIn;
using test::writeFiles;

namespace {

/// `count` files of 4,000 bytes each, "f0", "f1"..., in `folder`: each takes whole blocks, so what goes is
/// plain in du's figures.
void writeSizedFiles(const fs::path& folder, int count)
{
    for (int i = 0; i < count; ++i)
        test::writeFile(folder / ("f" + std::to_string(i)), std::string(4000, 'x'));
}

/// The journal files of the data folder: the journal and the runs' notes.
std::vector<std::string> journalFiles(const fs::path& dataHome)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dataHome / "Brimvale", error)) {
        const auto name = entry.path().filename().native();
        if (name == "removal-journal.json" || name.ends_with(".notes"))
            names.push_back(name);
    }
    return names;
}

/// The sum of what every record of the history counts.
std::int64_t recordedBytes(brimvale::CleanupHistoryStore& store)
{
    std::int64_t bytes = 0;
    for (const auto& operation : store.loadOperations())
        bytes += operation.processedBytes();
    return bytes;
}

/// A deletion of `items` (permanent unless said otherwise) by `deleter` in a forked child, killed once it has
/// removed `files` files of an item it removes for good.
void runKilledAfter(brimvale::FileDeleter& deleter, const fs::path& allowed,
                    const std::vector<fs::path>& items, std::int64_t files, bool permanent = true)
{
    const auto report = test::runForkedChild([&](int) {
        deleter.deleteItems(items, permanent, {allowed}, {}, QStringLiteral("Disk analysis"), false, {}, {},
                            [&](std::int64_t removed, std::int64_t) {
                                if (removed >= files)
                                    ::raise(SIGKILL);
                            });
        ::_exit(0);
    });
    ASSERT_TRUE(report.forked && WIFSIGNALED(report.status) && WTERMSIG(report.status) == SIGKILL);
}

/// A permanent deletion of `item` by `deleter` in a forked child that runs out of memory once `files` entries
/// went, the folder that holds the item refusing every rename by then (immutable): the run records what it
/// removed and leaves the rest under its private name. Whether the child ended so.
bool runRunningOutOfMemoryAfter(brimvale::FileDeleter& deleter, const fs::path& allowed, const fs::path& item,
                                int files)
{
    const auto holder = item.parent_path();
    const auto ran = test::runForkedChild([&](int) {
        int seen = 0;
        brimvale::setRemovalFaultForTesting([&](const std::string&) -> int {
            if (++seen == files) {
                test::setInodeFlag(holder, FS_IMMUTABLE_FL, true);
                throw std::bad_alloc();
            }
            return 0;
        });
        deleter.deleteItems({item}, true, {allowed}, {}, QStringLiteral("Disk analysis"), false);
        ::_exit(0);
    });
    test::setInodeFlag(holder, FS_IMMUTABLE_FL, false);
    return ran.forked && WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0;
}

} // namespace

TEST_F(FileDeleter, AKilledRunPutBackByTheFinisherIsRecordedAsDuSawItGo)
{
    const auto big = documents() / "big";
    writeSizedFiles(big / "a", 1500);
    writeSizedFiles(big / "b", 1500);
    const auto bigBefore = test::duBytes(big);
    const auto documentsBefore = test::duBytes(documents());
    ASSERT_TRUE(bigBefore && documentsBefore);
    runKilledAfter(deleter, home(), {big}, 1000);
    const auto hidden = privateNamesIn(documents());
    ASSERT_EQ(hidden.size(), 1u);
    // One file of what remains may not be removed now: the finisher cannot take the rest.
    const auto remaining = documents() / hidden[0] / "b" / "f1499";
    ASSERT_TRUE(test::isPresent(remaining));
    if (!test::setInodeFlag(remaining, FS_IMMUTABLE_FL, true))
        GTEST_SKIP() << "the file system keeps no immutable flag here";

    const auto finished = deleter.finishInterruptedRemovals().finished;
    test::setInodeFlag(big / "b" / "f1499", FS_IMMUTABLE_FL, false);

    ASSERT_EQ(finished.size(), 1u);
    ASSERT_EQ(finished[0].items.size(), 1u);
    const auto& record = finished[0].items[0];
    const auto bigAfter = test::duBytes(big);
    const auto documentsAfter = test::duBytes(documents());
    ASSERT_TRUE(bigAfter && documentsAfter) << "back under its own name";
    EXPECT_TRUE(privateNamesIn(documents()).empty());
    ASSERT_TRUE(record.removedBytes);
    EXPECT_EQ(*record.removedBytes, *bigBefore - *bigAfter) << "what went, as du sees it";
    EXPECT_EQ(*record.removedBytes, *documentsBefore - *documentsAfter);
    std::int64_t left = 0;
    for (const auto& entry : fs::recursive_directory_iterator(big))
        left += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(record.removedFiles, 3000 - left);
    EXPECT_GE(*record.removedFiles, 1000);
    EXPECT_EQ(
        record.error,
        QStringLiteral("Permission denied: %1 cannot be removed; partly deleted: %2, %3 removed before the "
                       "interruption; big is back under its name.")
            .arg(test::shownPath(big / "b" / "f1499"),
                 brimvale::countText(*record.removedFiles, QStringLiteral("file"), QStringLiteral("files")),
                 brimvale::formatByteCount(*record.removedBytes)));
    EXPECT_EQ(finished[0].processedBytes(), *record.removedBytes);
    EXPECT_EQ(store.loadOperations(), finished) << "recorded once, as it is";
    EXPECT_TRUE(journalFiles(tempHome.dataHome()).empty()) << "back under its name: the run left the journal";
    EXPECT_TRUE(deleter.finishInterruptedRemovals().finished.empty()) << "never recorded twice";
}

TEST_F(FileDeleter, AFinishIsNeverRecordedAgainWhenTheJournalCouldNotLetGoOfTheRun)
{
    const auto big = documents() / "big";
    writeSizedFiles(big, 1500);
    runKilledAfter(deleter, home(), {big}, 1000);
    ASSERT_EQ(privateNamesIn(documents()).size(), 1u);
    // The journal cannot be written once the finish has recorded the run, as when the finish is cut short
    // just after its record went in.
    const auto journal = RemovalJournal::shared().url();
    if (!test::setInodeFlag(journal, FS_IMMUTABLE_FL, true))
        GTEST_SKIP() << "the file system keeps no immutable flag here";
    const auto first = deleter.finishInterruptedRemovals().finished;
    test::setInodeFlag(journal, FS_IMMUTABLE_FL, false);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_FALSE(test::isPresent(big));
    EXPECT_TRUE(test::isPresent(journal)) << "the run is still in the journal";

    EXPECT_TRUE(deleter.finishInterruptedRemovals().finished.empty()) << "recorded a second time";
    EXPECT_EQ(store.loadOperations(), first);
    EXPECT_TRUE(journalFiles(tempHome.dataHome()).empty());
}

TEST_F(FileDeleter, TwoFinishersNeverFinishOneRunTogether)
{
    const auto big = documents() / "big";
    writeSizedFiles(big, 1500);
    runKilledAfter(deleter, home(), {big}, 1000);
    ASSERT_EQ(privateNamesIn(documents()).size(), 1u);
    // The first finisher stops in the middle of its removal while a second one (another process's, or one
    // started when a process that held a run ended) begins.
    std::promise<void> paused;
    std::promise<void> resume;
    std::atomic<bool> first{true};
    brimvale::setRemovalFaultForTesting([&, goOn = resume.get_future().share()](const std::string&) {
        if (first.exchange(false)) {
            paused.set_value();
            goOn.wait();
        }
        return 0;
    });
    auto one = std::async(std::launch::async, [&] { return deleter.finishInterruptedRemovals(); });
    paused.get_future().wait();
    // The second waits for the first within its bound, and finishes nothing without the lock.
    brimvale::FileDeleter other(&store, [] { return std::vector<brimvale::RunningApplication>{}; });
    other.setFinishBounds({std::chrono::milliseconds(100), std::chrono::milliseconds(3000)});
    const auto byTwo = other.finishInterruptedRemovals();
    resume.set_value();
    const auto byOne = one.get().finished;
    brimvale::setRemovalFaultForTesting({});

    EXPECT_EQ(byOne.size(), 1u);
    EXPECT_TRUE(byTwo.finished.empty()) << "the run was finished twice";
    ASSERT_EQ(byTwo.waiting.size(), 1u);
    EXPECT_EQ(byTwo.waiting[0].reason, brimvale::FileDeleter::WaitingRemoval::Reason::finishLocked);
    EXPECT_EQ(store.loadOperations().size(), 1u);
    EXPECT_FALSE(test::isPresent(big));
    EXPECT_TRUE(privateNamesIn(documents()).empty());
    EXPECT_TRUE(journalFiles(tempHome.dataHome()).empty());
}

TEST_F(FileDeleter, ARemainderThatHoldsAMountPointByThenIsPutBackAndSaysSo)
{
    const auto big = documents() / "big";
    writeSizedFiles(big / "a", 1500);
    writeSizedFiles(big / "b", 1500);
    const auto outcome = test::inPrivateMountNamespace({}, [&] {
        std::string failures;
        const auto expect = [&](bool condition, const std::string& what) {
            test::expectIn(failures, condition, what);
        };
        runKilledAfter(deleter, home(), {big}, 1000);
        const auto hidden = privateNamesIn(documents());
        expect(hidden.size() == 1, "the rest lies under its private name");
        if (hidden.size() != 1 || !test::mountTmpfs(documents() / hidden[0] / "b"))
            return failures + "cannot mount inside the remainder\n";
        const auto finished = deleter.finishInterruptedRemovals().finished;
        const bool one = finished.size() == 1 && finished[0].items.size() == 1 && finished[0].items[0].error;
        expect(one, "one record, a failure");
        if (one) {
            const auto& error = *finished[0].items[0].error;
            expect(
                error.startsWith(QStringLiteral("big holds the mount point %1: unmount it first; partly "
                                                "deleted: ")
                                     .arg(test::shownPath(big / "b"))) &&
                    error.endsWith(QStringLiteral(" removed before the interruption; big is back under its "
                                                  "name.")),
                "the mount is named: " + error.toStdString());
        }
        expect(test::isPresent(big / "a") && privateNamesIn(documents()).empty(), "back under its name");
        ::umount2((big / "b").c_str(), MNT_DETACH);
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(FileDeleter, ARemainderNoLongerUnderItsPrivateNameIsNeverRecordedAsRemoved)
{
    const auto big = documents() / "big";
    writeSizedFiles(big / "a", 1500);
    writeSizedFiles(big / "b", 1500);
    test::writeFile(documents() / "whole", "w");
    runKilledAfter(deleter, home(), {big}, 1000);
    const auto hidden = privateNamesIn(documents());
    ASSERT_EQ(hidden.size(), 1u);
    // The user takes what remains back before the next start.
    fs::rename(documents() / hidden[0], documents() / "rescued");
    const auto rescued = test::duBytes(documents() / "rescued");

    const auto finished = deleter.finishInterruptedRemovals().finished;
    ASSERT_EQ(finished.size(), 1u);
    ASSERT_EQ(finished[0].items.size(), 1u);
    const auto& record = finished[0].items[0];
    EXPECT_FALSE(record.succeeded());
    ASSERT_TRUE(record.removedFiles);
    EXPECT_GE(*record.removedFiles, 1000) << "how far the run got, as it said";
    EXPECT_EQ(
        record.error,
        QStringLiteral("big was not found where it was left (%1) after the interruption; at least %2 of it "
                       "had been removed before.")
            .arg(test::shownPath(documents() / hidden[0]),
                 brimvale::countText(*record.removedFiles, QStringLiteral("file"), QStringLiteral("files"))));
    EXPECT_EQ(finished[0].succeededCount(), 0);
    EXPECT_EQ(finished[0].processedBytes(), 0) << "nothing claimed as freed that du would not confirm";
    EXPECT_EQ(test::duBytes(documents() / "rescued"), rescued) << "left as it is";
    EXPECT_TRUE(journalFiles(tempHome.dataHome()).empty());
}

TEST_F(FileDeleter, AMoveToTheTrashCutShortWhileItRemovesAnItemAlreadyInTheTrashIsRecordedAsAMove)
{
    const auto trash = tempHome.dataHome() / "Trash";
    const auto trashed = trash / "files" / "old";
    writeSizedFiles(trashed, 1500);
    test::writeFile(trash / "info/old.trashinfo", "[Trash Info]\nPath=/home/u/old\n");
    test::writeFile(documents() / "new.txt", "new");
    runKilledAfter(deleter, home(), {documents() / "new.txt", trashed}, 500, false);
    ASSERT_EQ(privateNamesIn(trash / "files").size(), 1u);

    const auto finished = deleter.finishInterruptedRemovals().finished;
    ASSERT_EQ(finished.size(), 1u);
    const auto& operation = finished[0];
    EXPECT_FALSE(operation.permanent) << "the run moved its items to the Trash";
    ASSERT_EQ(operation.items.size(), 2u);
    const auto& moved = operation.items[0];
    EXPECT_EQ(moved.originalPath, documents() / "new.txt");
    EXPECT_EQ(moved.trashPath, trash / "files/new.txt");
    EXPECT_FALSE(moved.purgedFromTrash);
    const auto& purged = operation.items[1];
    EXPECT_EQ(purged.originalPath, trashed);
    EXPECT_TRUE(purged.succeeded());
    EXPECT_TRUE(purged.purgedFromTrash) << "deleted for good, as the review said";
    const auto summary = brimvale::CleanupSummary::of(operation);
    EXPECT_EQ(summary.movedCount, 1);
    EXPECT_EQ(summary.deletedCount, 1);
    EXPECT_FALSE(test::isPresent(trashed));
    EXPECT_TRUE(privateNamesIn(trash / "files").empty());
    EXPECT_FALSE(test::isPresent(trash / "info/old.trashinfo")) << "its record went with it";
    EXPECT_TRUE(test::isPresent(trash / "info/new.txt.trashinfo"));
    EXPECT_EQ(store.loadOperations(), finished);
    EXPECT_TRUE(journalFiles(tempHome.dataHome()).empty());
}

TEST_F(FileDeleter, ARunRecordedPartlyDoneIsNeverRecordedAgainAtItsWholeSize)
{
    // Memory runs out part-way and the folder that holds the item refuses every rename by then: the run
    // records what it removed and leaves the rest under its private name for the next start.
    const auto holder = documents() / "holder";
    const auto item = holder / "build";
    writeSizedFiles(item, 50);
    const auto before = test::duBytes(item);
    ASSERT_TRUE(before);
    if (!test::setInodeFlag(holder, FS_IMMUTABLE_FL, true))
        GTEST_SKIP() << "the file system keeps no immutable flag here";
    test::setInodeFlag(holder, FS_IMMUTABLE_FL, false);
    ASSERT_TRUE(runRunningOutOfMemoryAfter(deleter, home(), item, 20));
    ASSERT_EQ(store.loadOperations().size(), 1u);
    EXPECT_TRUE(store.loadOperations()[0].items.at(0).partlyDone());

    const auto finished = deleter.finishInterruptedRemovals().finished;
    ASSERT_EQ(finished.size(), 1u);
    ASSERT_EQ(finished[0].items.size(), 1u);
    EXPECT_TRUE(finished[0].items[0].succeeded());
    EXPECT_FALSE(test::isPresent(item));
    EXPECT_TRUE(privateNamesIn(holder).empty());
    EXPECT_EQ(recordedBytes(store), *before) << "the run and its finish together: the item, once";
    EXPECT_TRUE(journalFiles(tempHome.dataHome()).empty());
}

TEST_F(FileDeleter, AFinishTellsTheFreeSpaceThatItsOwnPartGave)
{
    // On a file system of the test's own, where nothing else changes the free space.
    const auto outcome = test::inPrivateMountNamespace({documents()}, [&] {
        std::string failures;
        const auto expect = [&](bool condition, const std::string& what) {
            test::expectIn(failures, condition, what);
        };
        // A run that recorded what it removed of an item and left the rest for the next start (memory ran
        // out part-way, and the folder that holds it refused every rename by then).
        const auto holder = documents() / "holder";
        const auto item = holder / "build";
        writeSizedFiles(item, 50);
        if (!test::setInodeFlag(holder, FS_IMMUTABLE_FL, true))
            return std::string("skip: the file system keeps no immutable flag here");
        test::setInodeFlag(holder, FS_IMMUTABLE_FL, false);
        expect(runRunningOutOfMemoryAfter(deleter, home(), item, 20) && store.loadOperations().size() == 1,
               "the run recorded");
        const auto rest = deleter.finishInterruptedRemovals().finished;
        expect(rest.size() == 1 && rest[0].processedBytes() > 0 &&
                   rest[0].freeSpaceChange() == rest[0].processedBytes(),
               "the finish of the rest tells the free space the rest gave, not what the run gave before");

        // A run of an earlier version, which kept no free space before it began and no notes, cut short.
        const auto cache = documents() / "cache";
        writeSizedFiles(cache, 1500);
        runKilledAfter(deleter, home(), {cache}, 1000);
        const auto journal = RemovalJournal::shared().url();
        auto document = QJsonDocument::fromJson(QByteArray::fromStdString(test::readFile(journal)));
        auto runs = document.object().value(QStringLiteral("runs")).toArray();
        for (auto value : runs) {
            auto run = value.toObject();
            run.remove(QStringLiteral("volumes"));
            value = run;
        }
        test::writeFile(journal,
                        QJsonDocument(QJsonObject{{QStringLiteral("runs"), runs}}).toJson().toStdString());
        for (const auto& name : journalFiles(tempHome.dataHome()))
            if (name.ends_with(".notes"))
                fs::remove(tempHome.dataHome() / "Brimvale" / name);
        const auto hidden = privateNamesIn(documents());
        const auto left = hidden.size() == 1 ? test::duBytes(documents() / hidden[0]) : std::nullopt;
        expect(left && *left > 0, "the rest lies under its private name");
        const auto older = deleter.finishInterruptedRemovals().finished;
        expect(older.size() == 1 && left && older[0].freeSpaceChange() == *left,
               "the free space the finish gave, read before it removed anything");
        return failures;
    });
    if (outcome.skipped || outcome.failures.starts_with("skip: "))
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(FileDeleter, AnOwnerThatIsDeadThoughStillInTheProcessTableHoldsNoRun)
{
    const auto big = documents() / "big";
    writeSizedFiles(big, 3000);
    const auto before = test::duBytes(big);
    // A child that removes the item and stops part-way, as a process does that is about to be killed.
    const pid_t child = test::forkUntilReady([&](const auto& ready) {
        deleter.deleteItems({big}, true, {home()}, {}, QStringLiteral("Disk analysis"), false, {}, {},
                            [&](std::int64_t removed, std::int64_t) {
                                if (removed >= 1000) {
                                    ready();
                                    ::pause();
                                }
                            });
    });
    ASSERT_GT(child, 0);

    // While it lives, its run is its own: nothing is touched, and it is said to wait for it.
    const auto alive = deleter.finishInterruptedRemovals();
    EXPECT_TRUE(alive.finished.empty());
    ASSERT_EQ(alive.waiting.size(), 1u);
    EXPECT_EQ(alive.waiting[0].item, big);
    EXPECT_EQ(alive.waiting[0].heldBy, child);
    EXPECT_EQ(deleter.waitingRemovals(), alive.waiting);
    EXPECT_EQ(privateNamesIn(documents()).size(), 1u);

    // Killed, and not reaped: a zombie in the process table, with its process ID and start time.
    ::kill(child, SIGKILL);
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);
    ASSERT_TRUE(fs::exists("/proc/" + std::to_string(child))) << "still in the table";
    const auto finished = deleter.finishInterruptedRemovals();
    ::waitpid(child, nullptr, 0);

    ASSERT_EQ(finished.finished.size(), 1u);
    ASSERT_EQ(finished.finished[0].items.size(), 1u);
    EXPECT_TRUE(finished.finished[0].items[0].succeeded());
    EXPECT_EQ(finished.finished[0].processedBytes(), before) << "the whole item, as the run measured it";
    EXPECT_TRUE(finished.waiting.empty());
    EXPECT_FALSE(test::isPresent(big));
    EXPECT_TRUE(privateNamesIn(documents()).empty());
}

TEST_F(FileDeleter, TheSameDiskUnderAnotherDeviceIsFinishedAndAnotherDiskInItsPlaceIsNot)
{
    const auto disk = tempHome.scratch() / "disk.img";
    const auto other = tempHome.scratch() / "other.img";
    const auto point = home() / "Disk";
    const auto outcome = test::inPrivateMountNamespace({}, [&] {
        std::string why;
        if (!test::makeExt4Image(disk, 16, why) || !test::makeExt4Image(other, 16, why))
            return "skip: " + why;
        auto first = test::LoopDevice::attach(disk, why);
        if (!first)
            return "skip: " + why;
        std::string failures;
        const auto expect = [&](bool condition, const std::string& what) {
            test::expectIn(failures, condition, what);
        };
        if (!first->mount(point))
            return std::string("skip: cannot mount an ext4 loop device");
        writeSizedFiles(point / "photos", 200);
        const auto before = test::duBytes(point / "photos");
        // A permanent deletion of the folder, killed once the folder took its private name.
        const auto killed = test::runForkedChild([&](int) {
            brimvale::setRemovalFaultForTesting([](const std::string&) { return ::raise(SIGKILL); });
            run({point / "photos"}, true);
            ::_exit(0);
        });
        expect(killed.forked && WIFSIGNALED(killed.status), "the run was killed");
        const auto hidden = privateNamesIn(point);
        expect(hidden.size() == 1, "the folder lies under its private name");
        expect(::umount(point.c_str()) == 0, "unmounted");
        const auto firstNumber = first->number();
        first.reset();

        // Another disk at the same mount point, through the same device number, its root folder the same
        // inode: not the run's disk. The entry waits and nothing is recorded.
        auto replacement = test::LoopDevice::attach(other, why, firstNumber);
        if (!replacement)
            replacement = test::LoopDevice::attach(other, why);
        expect(replacement && replacement->mount(point), "the other disk is mounted");
        const auto elsewhere = deleter.finishInterruptedRemovals();
        expect(elsewhere.finished.empty(), "nothing finished on another disk");
        expect(elsewhere.waiting.size() == 1 && elsewhere.waiting[0].folder == point, "the entry waits");
        expect(store.loadOperations().empty(), "nothing recorded");
        ::umount(point.c_str());

        // The run's disk back, under another device number (the other disk still holds the first one):
        // finished.
        auto again = test::LoopDevice::attach(disk, why);
        expect(again && again->number() != firstNumber, "the disk is back as another device");
        expect(again && again->mount(point), "the disk is mounted again");
        const auto back = deleter.finishInterruptedRemovals();
        expect(back.finished.size() == 1 && back.finished[0].items.size() == 1 &&
                   back.finished[0].items[0].succeeded() && back.finished[0].processedBytes() == *before,
               "finished once the disk is back, at the run's measure");
        expect(privateNamesIn(point).empty(), "the private name is gone");
        expect(!test::isPresent(point / "photos"), "removed");
        expect(journalFiles(tempHome.dataHome()).empty(), "the journal let go of it");
        ::umount(point.c_str());
        return failures;
    });
    if (outcome.skipped || outcome.failures.starts_with("skip: "))
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(FileDeleter, AnItemOnAFileSystemThatKeepsNoInodeNumbersIsPutBackNotRemoved)
{
    const auto cache = documents() / "cache";
    writeSizedFiles(cache, 1500);
    // A FAT disk: what its inode numbers say after a remount tells nothing of the item.
    brimvale::setVolumeIdentityAdjustmentForTesting(
        [](int, brimvale::VolumeIdentity& identity) { identity.type = 0x4d44; });
    runKilledAfter(deleter, home(), {cache}, 1000);
    const auto finished = deleter.finishInterruptedRemovals().finished;
    brimvale::setVolumeIdentityAdjustmentForTesting({});

    ASSERT_EQ(finished.size(), 1u);
    ASSERT_EQ(finished[0].items.size(), 1u);
    const auto& record = finished[0].items[0];
    EXPECT_TRUE(test::isPresent(cache)) << "back under its own name";
    EXPECT_TRUE(privateNamesIn(documents()).empty());
    // What cannot be told to be the item may hold nothing of it: none of it is claimed as removed.
    EXPECT_FALSE(record.removedFiles || record.removedBytes);
    EXPECT_EQ(finished[0].processedBytes(), 0);
    ASSERT_TRUE(record.error);
    EXPECT_TRUE(record.error->startsWith(QStringLiteral("FAT keeps no item's identity across mounts")))
        << record.error->toStdString();
    EXPECT_TRUE(record.error->endsWith(QStringLiteral("was not removed; cache is back under its name.")))
        << record.error->toStdString();
    EXPECT_TRUE(journalFiles(tempHome.dataHome()).empty());
}

TEST_F(FileDeleter, RunsThatActOnNothingLeaveNothingInTheJournal)
{
    test::writeFile(home() / ".ssh" / "id", "key");
    test::writeFile(documents() / "gone" / "f", "f");
    fs::remove_all(documents() / "gone");
    const std::vector<Paths> runs{
        {"/"}, {home() / ".ssh"}, {documents() / "gone"}, {documents() / "relative/.."}};
    for (const auto& items : runs) {
        const auto result = run(items, true);
        EXPECT_EQ(result.failedDeletions.size(), 1u) << items[0];
        EXPECT_TRUE(journalFiles(tempHome.dataHome()).empty()) << items[0] << " left a run in the journal";
    }
    // A run that acted leaves it as soon as it ends.
    test::writeFile(documents() / "item" / "f", "f");
    EXPECT_TRUE(run({documents() / "item"}, true).failedDeletions.empty());
    EXPECT_TRUE(journalFiles(tempHome.dataHome()).empty());
    EXPECT_EQ(test::readFile(home() / ".ssh" / "id"), "key");
}

TEST_F(FileDeleter, AFailureBeforeAnythingWentSaysNothingWasDeleted)
{
    test::writeFile(documents() / "item" / "f", "f");
    // The system cannot say what the item is, for want of memory.
    const auto report = test::runForkedChild([&](int output) {
        constexpr auto syscallNumber = static_cast<std::uint32_t>(offsetof(seccomp_data, nr));
        sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, syscallNumber),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_statx, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOMEM),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        if (!test::installSyscallFilter(program))
            ::_exit(77);
        for (const bool permanent : {true, false}) {
            const auto result = run({documents() / "item"}, permanent);
            test::writeAll(output,
                           (result.failedDeletions.empty() ? std::string("none")
                                                           : result.failedDeletions[0].error.toStdString()) +
                               "\n");
        }
        ::_exit(0);
    });
    ASSERT_TRUE(report.forked && WIFEXITED(report.status));
    if (WEXITSTATUS(report.status) == 77)
        GTEST_SKIP() << "the kernel does not let a seccomp filter in";
    const std::string words = "There was not enough memory to go on; nothing of item was deleted.\n";
    EXPECT_EQ(report.output, words + words);
    EXPECT_EQ(test::readFile(documents() / "item" / "f"), "f");
}
