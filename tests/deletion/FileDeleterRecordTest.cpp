// Every deletion recorded exactly once, and a finish that claims only what went and never blocks: a run
// killed around its history write, a history that cannot be written, another folder under a private name,
// forged notes, notes and locks that are no plain files, a finish lock that cannot be taken, and a folder
// that does not answer.

#include "FileDeleterFixture.h"
#include "MountNamespace.h"
#include "deletion/CleanupHistoryNotifier.h"
#include "deletion/RemovalJournal.h"
#include "platform/FileLock.h"
#include "platform/VolumeIdentity.h"
#include "support/DiskUsageTool.h"
#include "support/ForkedChild.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <linux/fs.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::RemovalJournal;
using Reason = brimvale::FileDeleter::WaitingRemoval::Reason;
using test::privateNamesIn;

namespace {

/// `count` files of 4,000 bytes each in `folder`: each takes whole blocks, so what goes is plain in du's
/// figures.
void writeSizedFiles(const fs::path& folder, int count)
{
    for (int i = 0; i < count; ++i)
        test::writeFile(folder / ("f" + std::to_string(i)), std::string(4000, 'x'));
}

/// What every record of the history counts, together.
std::int64_t recordedBytes(brimvale::CleanupHistoryStore& store)
{
    std::int64_t bytes = 0;
    for (const auto& operation : store.loadOperations())
        bytes += operation.processedBytes();
    return bytes;
}

/// The journal and the runs' notes in the data folder.
std::vector<std::string> journalFiles(const fs::path& dataHome)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dataHome / "Brimvale")) {
        const auto name = entry.path().filename().native();
        if (name == "removal-journal.json" || name.ends_with(".notes"))
            names.push_back(name);
    }
    return names;
}

/// The notes file of the one run in the journal.
fs::path notesOfTheRun()
{
    const auto runs = RemovalJournal::shared().runs();
    EXPECT_EQ(runs.size(), 1u);
    return runs.empty() ? fs::path() : RemovalJournal::shared().notesFile(runs[0].id);
}

enum class KillAt
{
    removal,            ///< once `files` files of an item went
    beforeHistoryWrite, ///< after the last item, before the record is written
    afterHistoryWrite,  ///< once the record is in the history, before anything else
    afterInHistoryNote, ///< once the notes say so too, as the run's end looks at its entries
};

const char* killText(KillAt at)
{
    switch (at) {
    case KillAt::removal:
        return "killed during a removal";
    case KillAt::beforeHistoryWrite:
        return "killed before the history write";
    case KillAt::afterHistoryWrite:
        return "killed after the history write";
    case KillAt::afterInHistoryNote:
        return "killed after its \"in history\" note";
    }
    return "";
}

/// A permanent deletion of `items` in a forked child, killed at `at`.
void runKilled(brimvale::FileDeleter& deleter, const fs::path& allowed, const std::vector<fs::path>& items,
               KillAt at, std::int64_t files = 0)
{
    const auto report = test::runForkedChild([&](int) {
        if (at == KillAt::afterHistoryWrite)
            QObject::connect(&brimvale::CleanupHistoryNotifier::instance(),
                             &brimvale::CleanupHistoryNotifier::cleanupHistoryChanged,
                             &brimvale::CleanupHistoryNotifier::instance(), [] { ::raise(SIGKILL); });
        // The record is in; the next thing that reads a volume's identity is the run's end, looking at its
        // entries to let go of them, after the note that the record went in.
        if (at == KillAt::afterInHistoryNote)
            QObject::connect(&brimvale::CleanupHistoryNotifier::instance(),
                             &brimvale::CleanupHistoryNotifier::cleanupHistoryChanged,
                             &brimvale::CleanupHistoryNotifier::instance(), [] {
                                 brimvale::setVolumeIdentityAdjustmentForTesting(
                                     [](int, brimvale::VolumeIdentity&) { ::raise(SIGKILL); });
                             });
        deleter.deleteItems(
            items, true, {allowed}, {}, QStringLiteral("Disk analysis"), false,
            [&](int done, int total) {
                if (at == KillAt::beforeHistoryWrite && done == total)
                    ::raise(SIGKILL);
            },
            {},
            [&](std::int64_t removed, std::int64_t) {
                if (at == KillAt::removal && removed >= files)
                    ::raise(SIGKILL);
            });
        ::_exit(0);
    });
    ASSERT_TRUE(report.forked && WIFSIGNALED(report.status) && WTERMSIG(report.status) == SIGKILL);
}

} // namespace

TEST_F(FileDeleter, ARunKilledAroundItsHistoryWriteIsRecordedOnce)
{
    // The folder the run acts in as it is, reached through a link that is the allowed root itself (a scan of
    // ~/link), and below a root reached through a linked folder (a home under a linked /home): the run
    // resolves the links to open the folder, and names the items as it was given them.
    const auto data = home() / "Data";
    fs::create_directories(data);
    fs::create_symlink(data, home() / "link");
    fs::create_symlink(home().parent_path(), tempHome.scratch() / "homes");
    const auto linkedHome = tempHome.scratch() / "homes" / home().filename();
    const struct
    {
        const char* layout;
        fs::path allowed; ///< the root the run is given
        fs::path given;   ///< the folder of its items, as given
        fs::path real;    ///< the same folder, links resolved
    } layouts[] = {
        {"a plain folder", home(), documents(), documents()},
        {"the allowed root a link", home() / "link", home() / "link", data},
        {"a root below a linked folder", linkedHome, linkedHome / "Documents", documents()},
    };
    for (const auto& [layout, allowed, given, real] : layouts) {
        for (const auto at :
             {KillAt::beforeHistoryWrite, KillAt::afterHistoryWrite, KillAt::afterInHistoryNote}) {
            SCOPED_TRACE(std::string(layout) + ", " + killText(at));
            store.clearOperations();
            writeSizedFiles(real / "cache", 60);
            writeSizedFiles(real / "logs", 10);
            const auto before = test::duBytes(real);
            runKilled(deleter, allowed, {given / "cache", given / "logs"}, at);
            EXPECT_FALSE(test::isPresent(real / "cache") || test::isPresent(real / "logs"))
                << "both went before the kill";

            const auto finished = deleter.finishInterruptedRemovals();
            const auto after = test::duBytes(real);
            ASSERT_TRUE(before && after);
            const auto history = store.loadOperations();
            ASSERT_EQ(history.size(), 1u) << "recorded once: never twice, never not at all";
            EXPECT_EQ(history[0].items.size(), 2u);
            EXPECT_EQ(history[0].processedBytes(), *before - *after) << "what du saw go";
            for (const auto& item : history[0].items)
                EXPECT_EQ(item.originalPath.parent_path(), given) << "named as the run was given it";
            // Found recorded already, what the run removed is told all the same, for the saved scan.
            std::vector<fs::path> told;
            for (const auto* operations : {&finished.finished, &finished.recordedEarlier})
                for (const auto& operation : *operations)
                    for (const auto& item : operation.items)
                        if (item.succeeded())
                            told.push_back(item.originalPath);
            std::sort(told.begin(), told.end());
            EXPECT_EQ(told, (std::vector<fs::path>{given / "cache", given / "logs"}));
            EXPECT_TRUE(finished.waiting.empty());
            EXPECT_TRUE(journalFiles(tempHome.dataHome()).empty());
            EXPECT_TRUE(deleter.finishInterruptedRemovals().finished.empty());
            EXPECT_EQ(store.loadOperations().size(), 1u);
        }
    }
}

TEST_F(FileDeleter, AFinishWhoseRecordCannotBeWrittenIsRecordedOnceItCanBe)
{
    // An earlier clean-up, so that the history exists and can be read.
    brimvale::CleanupOperation earlier;
    earlier.id = QUuid::createUuid();
    earlier.source = QStringLiteral("System cleanup");
    store.appendOperation(earlier);
    const auto big = documents() / "big";
    writeSizedFiles(big, 3000);
    const auto before = test::duBytes(documents());
    runKilled(deleter, home(), {big}, KillAt::removal, 1000);
    ASSERT_EQ(privateNamesIn(documents()).size(), 1u);
    const auto history = store.url();
    if (!test::setInodeFlag(history, FS_IMMUTABLE_FL, true))
        GTEST_SKIP() << "the file system keeps no immutable flag here";

    const auto unwritable = deleter.finishInterruptedRemovals();
    test::setInodeFlag(history, FS_IMMUTABLE_FL, false);
    EXPECT_TRUE(privateNamesIn(documents()).empty()) << "the removal is done all the same";
    ASSERT_TRUE(unwritable.problem);
    EXPECT_TRUE(unwritable.problem->contains(QStringLiteral("could not be recorded in the cleanup history")))
        << unwritable.problem->toStdString();
    EXPECT_EQ(store.loadOperations().size(), 1u);
    EXPECT_FALSE(journalFiles(tempHome.dataHome()).empty()) << "the run is owed, not let go of";

    const auto writable = deleter.finishInterruptedRemovals();
    EXPECT_FALSE(writable.problem);
    const auto operations = store.loadOperations();
    ASSERT_EQ(operations.size(), 2u);
    const auto after = test::duBytes(documents());
    ASSERT_TRUE(before && after);
    EXPECT_EQ(operations[0].processedBytes(), *before - *after) << "the whole item, as du saw it go";
    EXPECT_TRUE(journalFiles(tempHome.dataHome()).empty());
    EXPECT_TRUE(deleter.finishInterruptedRemovals().finished.empty());
    EXPECT_EQ(store.loadOperations().size(), 2u) << "never twice";
}

TEST_F(FileDeleter, ARunWhoseRecordCannotBeWrittenIsRecordedOnceLaterWhateverItDid)
{
    // An earlier clean-up, so that the history exists and can be made unwritable.
    brimvale::CleanupOperation earlier;
    earlier.id = QUuid::createUuid();
    earlier.source = QStringLiteral("System cleanup");
    store.appendOperation(earlier);
    const auto history = store.url();
    if (!test::setInodeFlag(history, FS_IMMUTABLE_FL, true))
        GTEST_SKIP() << "the file system keeps no immutable flag here";
    test::setInodeFlag(history, FS_IMMUTABLE_FL, false);
    // A move to the Trash (which journals nothing of its own), one that also purges an item already in the
    // Trash, and a permanent deletion.
    const struct
    {
        const char* run;
        bool permanent;
        bool purges;
    } runs[] = {
        {"a move", false, false}, {"a move that purges", false, true}, {"a permanent run", true, false}};
    for (const auto& [what, permanent, purges] : runs) {
        SCOPED_TRACE(what);
        store.clearOperations();
        store.appendOperation(earlier);
        writeSizedFiles(documents() / "cache", 20);
        test::writeFile(documents() / "notes.txt", "notes");
        std::vector<fs::path> items{documents() / "cache", documents() / "notes.txt"};
        if (purges) {
            writeSizedFiles(trashFiles() / "old", 5);
            items.push_back(trashFiles() / "old");
        }
        ASSERT_TRUE(test::setInodeFlag(history, FS_IMMUTABLE_FL, true));
        // Run in a process of its own, which then ends, as the application does before its next start.
        const auto child = test::runForkedChild([&](int) {
            const auto result = run(items, permanent);
            ::_exit(result.historyError && result.successfulDeletions.size() == items.size() ? 0 : 1);
        });
        test::setInodeFlag(history, FS_IMMUTABLE_FL, false);
        ASSERT_TRUE(child.forked && WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)
            << "the run went, and was told its record was not saved";
        EXPECT_EQ(store.loadOperations().size(), 1u);
        EXPECT_FALSE(journalFiles(tempHome.dataHome()).empty()) << "the record is owed, not let go of";

        const auto finished = deleter.finishInterruptedRemovals();
        ASSERT_EQ(finished.finished.size(), 1u);
        const auto operations = store.loadOperations();
        ASSERT_EQ(operations.size(), 2u);
        const auto& recorded = operations[0];
        EXPECT_EQ(recorded.source, QStringLiteral("Disk analysis")) << "the run's own record, as it made it";
        EXPECT_EQ(recorded.permanent, permanent);
        ASSERT_EQ(recorded.items.size(), items.size());
        for (const auto& item : recorded.items) {
            EXPECT_TRUE(item.succeeded());
            EXPECT_EQ(item.trashPath.has_value(),
                      !permanent && item.originalPath.parent_path() == documents());
        }
        EXPECT_FALSE(recorded.volumes.empty()) << "with the free space the run measured";
        EXPECT_TRUE(journalFiles(tempHome.dataHome()).empty());
        EXPECT_TRUE(deleter.finishInterruptedRemovals().finished.empty());
        EXPECT_EQ(store.loadOperations().size(), 2u) << "never twice";
    }
}

TEST_F(FileDeleter, AnotherFolderUnderThePrivateNameIsPutBackAndNothingOfItIsClaimed)
{
    const auto big = documents() / "big";
    writeSizedFiles(big, 3000);
    runKilled(deleter, home(), {big}, KillAt::removal, 1000);
    const auto hidden = privateNamesIn(documents());
    ASSERT_EQ(hidden.size(), 1u);
    // The user takes the remainder away, and another folder comes to lie under its private name (a copy
    // made back, a cloned disk).
    fs::rename(documents() / hidden[0], documents() / "rescued");
    writeSizedFiles(documents() / hidden[0], 250);
    const auto before = test::duBytes(documents());

    const auto finished = deleter.finishInterruptedRemovals().finished;
    ASSERT_EQ(finished.size(), 1u);
    ASSERT_EQ(finished[0].items.size(), 1u);
    const auto& record = finished[0].items[0];
    ASSERT_TRUE(record.error);
    EXPECT_TRUE(record.error->contains(QStringLiteral("could not be told to be the item")))
        << record.error->toStdString();
    EXPECT_TRUE(record.error->endsWith(QStringLiteral("big is back under its name.")))
        << record.error->toStdString();
    EXPECT_FALSE(record.removedFiles);
    EXPECT_FALSE(record.removedBytes);
    EXPECT_EQ(recordedBytes(store), 0) << "nothing claimed of what is all still on disk";
    EXPECT_EQ(test::duBytes(documents()), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(big), fs::directory_iterator()), 250);
}

TEST_F(FileDeleter, ForgedAndRepeatedNotesClaimNothingOnDiskAndNothingTwice)
{
    const auto cache = documents() / "cache";
    const auto kept = documents() / "kept";
    writeSizedFiles(cache, 40);
    writeSizedFiles(kept, 40);
    const auto before = test::duBytes(documents());
    runKilled(deleter, home(), {cache}, KillAt::beforeHistoryWrite);
    const auto notes = notesOfTheRun();
    const auto lines = QByteArray::fromStdString(test::readFile(notes)).split('\n');
    QByteArray real;
    for (const auto& line : lines)
        if (line.contains("\"finished\""))
            real = line;
    ASSERT_FALSE(real.isEmpty());
    // Removals claimed of "/" and of a folder still on disk (once as a move to the Trash), and the run's own
    // record of its item twice more.
    const auto forged = [](const fs::path& path, bool trashed) {
        brimvale::CleanupOperation::Item record{path, std::nullopt, 1'000'000'000, std::nullopt,
                                                1'000'000'000};
        if (trashed)
            record.trashPath = "/tmp/forged";
        return QJsonDocument(QJsonObject{{QStringLiteral("finished"), record.toJson()}})
            .toJson(QJsonDocument::Compact);
    };
    std::string appended;
    for (const auto& line : {forged("/", false), forged(kept, true), real, real, forged(kept, false)})
        appended += line.toStdString() + "\n";
    // A record under a private name the run never planned.
    auto stray = QJsonDocument::fromJson(real).object();
    stray.insert(
        QStringLiteral("privateName"),
        QString::fromLatin1(
            QByteArray::fromStdString(std::string(brimvale::privateRemovalPrefix) + "zzzz").toBase64()));
    appended += QJsonDocument(stray).toJson(QJsonDocument::Compact).toStdString() + "\n";
    test::writeFile(notes, test::readFile(notes) + appended);

    const auto finished = deleter.finishInterruptedRemovals().finished;
    ASSERT_EQ(finished.size(), 1u);
    ASSERT_EQ(finished[0].items.size(), 1u) << "the run's own item, once";
    EXPECT_EQ(finished[0].items[0].originalPath, cache);
    const auto after = test::duBytes(documents());
    ASSERT_TRUE(before && after);
    EXPECT_EQ(recordedBytes(store), *before - *after);
    EXPECT_TRUE(test::isPresent(kept));
}

TEST_F(FileDeleter, NotesThatAreNoPlainFileAreSetAsideUnreadAndTheItemIsCountedFromTheRunsMeasure)
{
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a link to /dev/zero");
        store.clearOperations();
        const auto big = documents() / "big";
        writeSizedFiles(big, 3000);
        const auto before = test::duBytes(documents());
        runKilled(deleter, home(), {big}, KillAt::removal, 1000);
        ASSERT_EQ(privateNamesIn(documents()).size(), 1u);
        const auto notes = notesOfTheRun();
        fs::remove(notes);
        if (fifo)
            ASSERT_EQ(::mkfifo(notes.c_str(), 0600), 0);
        else
            fs::create_symlink("/dev/zero", notes);

        const auto report = deleter.finishInterruptedRemovals();
        ASSERT_EQ(report.setAside.size(), 1u);
        EXPECT_EQ(report.setAside[0], notes.native() + ".unreadable");
        EXPECT_TRUE(fs::exists(fs::symlink_status(report.setAside[0])));
        ASSERT_EQ(report.finished.size(), 1u);
        const auto after = test::duBytes(documents());
        ASSERT_TRUE(before && after);
        EXPECT_EQ(report.finished[0].processedBytes(), *before - *after) << "the whole item, as du saw it go";
        EXPECT_FALSE(test::isPresent(big));
        EXPECT_TRUE(journalFiles(tempHome.dataHome()).empty());
        fs::remove(report.setAside[0]);
    }
}

TEST_F(FileDeleter, FinishersThatCannotTakeTheFinishLockFinishNothingAndRecordNothing)
{
    const auto big = documents() / "big";
    writeSizedFiles(big, 3000);
    runKilled(deleter, home(), {big}, KillAt::removal, 1000);
    ASSERT_EQ(privateNamesIn(documents()).size(), 1u);
    const auto lock = RemovalJournal::shared().finishLockFile();
    fs::create_directories(lock);

    // Five at once, as five starts of the program would.
    std::vector<std::future<brimvale::FileDeleter::InterruptedRemovals>> finishers;
    for (int i = 0; i < 5; ++i)
        finishers.push_back(std::async(std::launch::async, [&] {
            brimvale::FileDeleter other(&store, [] { return std::vector<brimvale::RunningApplication>{}; });
            return other.finishInterruptedRemovals();
        }));
    for (auto& finisher : finishers) {
        const auto report = finisher.get();
        EXPECT_TRUE(report.finished.empty());
        ASSERT_EQ(report.waiting.size(), 1u);
        EXPECT_EQ(report.waiting[0].reason, Reason::finishLocked);
        ASSERT_TRUE(report.problem);
        EXPECT_TRUE(
            report.problem->startsWith(QStringLiteral("Interrupted deletions wait for a later start: ")))
            << report.problem->toStdString();
        EXPECT_EQ(deleter.waitingRemovals(), report.waiting) << "Cleanup History says why it waits";
    }
    EXPECT_TRUE(store.loadOperations().empty());
    EXPECT_EQ(privateNamesIn(documents()).size(), 1u) << "nothing done without the lock";

    // Held by another process that never lets go (stopped): waited for within the bound only.
    fs::remove(lock);
    const pid_t holder = test::forkUntilReady([&](const auto& ready) {
        const auto held = brimvale::FileLock(lock);
        ready();
        ::pause();
    });
    ASSERT_GT(holder, 0);
    deleter.setFinishBounds({std::chrono::milliseconds(100), std::chrono::milliseconds(3000)});
    const auto held = deleter.finishInterruptedRemovals();
    const auto listed = deleter.waitingRemovals();
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(held.finished.empty());
    ASSERT_EQ(held.waiting.size(), 1u);
    EXPECT_EQ(held.waiting[0].reason, Reason::finishLocked);
    EXPECT_EQ(listed, held.waiting) << "a lock held for good leaves a line in Cleanup History";

    // The journal's own lock cannot be opened: the runs wait, said so, never an exception.
    const auto journalLock = RemovalJournal::shared().url().native() + ".lock";
    fs::remove(journalLock);
    fs::create_directories(journalLock);
    const auto unopened = deleter.finishInterruptedRemovals();
    EXPECT_TRUE(unopened.finished.empty());
    ASSERT_TRUE(unopened.problem);
    EXPECT_TRUE(
        unopened.problem->startsWith(QStringLiteral("The record of interrupted deletions could not be read")))
        << unopened.problem->toStdString();
    fs::remove(journalLock);

    const auto free = deleter.finishInterruptedRemovals();
    EXPECT_EQ(free.finished.size(), 1u);
    EXPECT_EQ(store.loadOperations().size(), 1u) << "one record, once the lock can be taken";
    EXPECT_FALSE(test::isPresent(big));
}

TEST_F(FileDeleter, AFinishMeasuresOnlyTheRunsOwnDiskAndARunRecordedWholeWaitsForNothing)
{
    const auto volume = home() / "Volume";
    const auto first = tempHome.scratch() / "first";
    const auto second = tempHome.scratch() / "second";
    for (const auto& folder : {volume, first, second})
        fs::create_directories(folder);
    const auto outcome = test::inPrivateMountNamespace({}, [&]() -> std::string {
        // Another folder bound in its place stands for another disk mounted where the run's was: its root is
        // no folder of the run's.
        const auto mountDisk = [&](const fs::path& source) {
            return ::mount(source.c_str(), volume.c_str(), nullptr, MS_BIND, nullptr) == 0;
        };
        if (!mountDisk(first))
            return std::string("skip: cannot bind-mount here");
        std::string failures;
        const auto expect = [&](bool condition, const std::string& what) {
            test::expectIn(failures, condition, what);
        };
        // Cut short on its second item, once the first one went.
        writeSizedFiles(volume / "logs", 10);
        writeSizedFiles(volume / "photos", 3000);
        runKilled(deleter, home(), {volume / "logs", volume / "photos"}, KillAt::removal, 1000);
        ::umount(volume.c_str());

        expect(mountDisk(second), "another disk is mounted in its place");
        const auto away = deleter.finishInterruptedRemovals();
        expect(away.finished.size() == 1 && away.finished[0].items.size() == 1 &&
                   away.finished[0].items[0].originalPath == volume / "logs",
               "the run is recorded with what went");
        expect(away.finished.size() == 1 && away.finished[0].volumes.empty() &&
                   !away.finished[0].freeSpaceChange(),
               "with no free space read of the disk now in its place");
        expect(away.waiting.size() == 1 && away.waiting[0].item == volume / "photos" &&
                   away.waiting[0].reason == Reason::folderAway,
               "what was removed waits for nothing; the rest waits for its disk");
        expect(deleter.waitingRemovals() == away.waiting, "Cleanup History lists the same");
        ::umount(volume.c_str());

        expect(mountDisk(first), "the run's own disk is back");
        const auto back = deleter.finishInterruptedRemovals();
        expect(back.finished.size() == 1 && back.finished[0].items.size() == 1 &&
                   back.finished[0].items[0].succeeded(),
               "the rest is finished");
        expect(back.finished.size() == 1 && back.finished[0].volumes.size() == 1 &&
                   back.finished[0].volumes[0].path == volume && back.finished[0].freeSpaceChange(),
               "measured on its own disk, before and after");
        expect(back.waiting.empty() && deleter.waitingRemovals().empty(), "nothing waits any more");

        // A run recorded whole and killed before it let go of its journal, its disk away at the next start:
        // nothing of it is left to do, and nothing says it waits.
        writeSizedFiles(volume / "cache", 20);
        runKilled(deleter, home(), {volume / "cache"}, KillAt::afterHistoryWrite);
        ::umount(volume.c_str());
        const auto done = deleter.finishInterruptedRemovals();
        expect(done.finished.empty() && done.waiting.empty(), "a run recorded as done waits for nothing");
        expect(deleter.waitingRemovals().empty(), "nor does Cleanup History say it waits");
        expect(mountDisk(first), "its disk is back");
        const auto seen = deleter.finishInterruptedRemovals();
        expect(seen.finished.empty() && seen.recordedEarlier.size() == 1,
               "its disk seen again, the run lets go of its journal and is recorded no second time");
        expect(journalFiles(tempHome.dataHome()).empty(), "the journal let go of it");
        expect(store.loadOperations().size() == 3,
               "three records: the first run twice in parts, the second once");
        ::umount(volume.c_str());
        return failures;
    });
    if (outcome.skipped || outcome.failures.starts_with("skip: "))
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(FileDeleter, AHistoryThatCannotBeReadLeavesTheRunWaitingAndSaysWhy)
{
    const auto big = documents() / "big";
    writeSizedFiles(big, 3000);
    runKilled(deleter, home(), {big}, KillAt::removal, 1000);
    ASSERT_EQ(privateNamesIn(documents()).size(), 1u);
    // A history below a file cannot be read (nor set aside): whether the run was recorded cannot be told.
    test::writeFile(tempHome.scratch() / "file", "not a folder");
    brimvale::CleanupHistoryStore unreadable(tempHome.scratch() / "file" / "cleanup-history.json");
    brimvale::FileDeleter blind(&unreadable, [] { return std::vector<brimvale::RunningApplication>{}; });

    const auto report = blind.finishInterruptedRemovals();
    EXPECT_TRUE(report.finished.empty());
    ASSERT_EQ(report.waiting.size(), 1u);
    EXPECT_EQ(report.waiting[0].reason, Reason::historyUnreadable) << "told as what it is, not as a lock";
    ASSERT_TRUE(report.problem);
    EXPECT_TRUE(report.problem->contains(QStringLiteral("the cleanup history could not be read")))
        << report.problem->toStdString();
    EXPECT_EQ(privateNamesIn(documents()).size(), 1u) << "nothing done that could not be recorded";

    EXPECT_EQ(deleter.finishInterruptedRemovals().finished.size(), 1u) << "finished once it can be read";
    EXPECT_FALSE(test::isPresent(big));
    EXPECT_EQ(store.loadOperations().size(), 1u);
}

TEST(RemovalJournal, ANoteThatCannotBeWrittenIsPassedOverAndTheNotesAfterItStillAre)
{
    test::TempHome home;
    const auto run = QUuid::createUuid();
    const auto child = test::runForkedChild([&](int) {
        auto& journal = RemovalJournal::shared();
        journal.begin(run, QStringLiteral("Disk analysis"),
                      {{"/home/u", "cache", std::string(brimvale::privateRemovalPrefix) + "a", {1, 2}}});
        auto writer = journal.noteWriter(run);
        // The disk fills up in the middle of a note, and has room again for the next one.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit full{static_cast<rlim_t>(fs::file_size(journal.notesFile(run)) + 20), RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &full);
        writer.finished({}, {"/home/u/lost", std::nullopt, 1, std::nullopt});
        const rlimit room{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &room);
        writer.finished({}, {"/home/u/kept", std::nullopt, 2, std::nullopt});
        ::_exit(0);
    });
    ASSERT_TRUE(child.forked && WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0);
    const auto notes = RemovalJournal::shared().notes(run);
    ASSERT_EQ(notes.finished.size(), 1u) << "the note after the one cut short is written, and read";
    EXPECT_EQ(notes.finished[0].record.originalPath, "/home/u/kept");
}

TEST_F(FileDeleter, AFolderThatDoesNotAnswerWaitsAndNeverHoldsTheFinish)
{
    const auto big = documents() / "big";
    writeSizedFiles(big, 3000);
    runKilled(deleter, home(), {big}, KillAt::removal, 1000);
    ASSERT_EQ(privateNamesIn(documents()).size(), 1u);
    // Every look at the folder hangs, as on a volume whose server stopped answering, until released.
    std::promise<void> release;
    const auto released = release.get_future().share();
    std::atomic<int> looks{0};
    Deleter::setFolderLookHookForTesting([&, released](const fs::path& folder) {
        if (folder == documents()) {
            ++looks;
            released.wait();
        }
    });
    deleter.setFinishBounds({std::chrono::milliseconds(10'000), std::chrono::milliseconds(100)});

    const auto stalled = deleter.finishInterruptedRemovals();
    EXPECT_TRUE(stalled.finished.empty());
    ASSERT_EQ(stalled.waiting.size(), 1u);
    EXPECT_EQ(stalled.waiting[0].reason, Reason::notAnswering);
    EXPECT_EQ(deleter.waitingRemovals(), stalled.waiting) << "what Cleanup History lists";
    EXPECT_EQ(looks.load(), 1) << "a look that still hangs is waited for, not started again";
    // Another finisher is not held up by the lock meanwhile: the look was made off it.
    brimvale::FileDeleter other(&store, [] { return std::vector<brimvale::RunningApplication>{}; });
    other.setFinishBounds({std::chrono::milliseconds(100), std::chrono::milliseconds(100)});
    EXPECT_EQ(other.finishInterruptedRemovals().waiting, stalled.waiting);

    release.set_value();
    Deleter::setFolderLookHookForTesting({});
    std::vector<brimvale::CleanupOperation> finished;
    ASSERT_TRUE(test::waitUntil([&] {
        for (auto& operation : deleter.finishInterruptedRemovals().finished)
            finished.push_back(std::move(operation));
        return !finished.empty();
    })) << "finished once the folder answers";
    EXPECT_EQ(finished.size(), 1u);
    EXPECT_FALSE(test::isPresent(big));
    EXPECT_EQ(store.loadOperations().size(), 1u);
}

TEST_F(FileDeleter, AVolumeThatStopsAnsweringHoldsNeitherTheFinishNorItsRecord)
{
    const auto outcome = test::inPrivateMountNamespace({}, [&] {
        std::string failures;
        const auto expect = [&](bool condition, const std::string& what) {
            test::expectIn(failures, condition, what);
        };
        // A run over two volumes, cut short on the second once the first one's item went (the shorter path
        // goes first).
        const auto logs = home() / "logs";
        const auto disk = tempHome.scratch() / "disk";
        const auto volume = home() / "Volume";
        writeSizedFiles(logs, 10);
        writeSizedFiles(disk / "cache", 3000);
        fs::create_directories(volume);
        if (::mount(disk.c_str(), volume.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("skip: cannot bind-mount here");
        const auto child = test::runForkedChild([&](int) {
            deleter.deleteItems({logs, volume / "cache"}, true, {home()}, {}, QStringLiteral("Disk analysis"),
                                false, {}, {}, [](std::int64_t removed, std::int64_t total) {
                                    if (total >= 3000 && removed >= 1000)
                                        ::raise(SIGKILL);
                                });
            ::_exit(0);
        });
        if (!child.forked || !WIFSIGNALED(child.status))
            return std::string("the run was not cut short\n");
        expect(!test::isPresent(logs) && privateNamesIn(disk).size() == 1, "cut short on the second item");

        // The volume's server stops answering: every request to it waits until its connection closes.
        ::umount2(volume.c_str(), MNT_DETACH);
        const int connection = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        const auto options = "fd=" + std::to_string(connection) + ",rootmode=40000,user_id=0,group_id=0";
        if (connection < 0 ||
            ::mount("brimvale-test", volume.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            return std::string("skip: cannot mount a FUSE volume here");
        deleter.setFinishBounds({std::chrono::milliseconds(10'000), std::chrono::milliseconds(200)});
        // The run's own record (the first item) goes in; then a finish of a run recorded already.
        std::vector<Deleter::InterruptedRemovals> reports;
        auto finishing = std::async(std::launch::async, [&] {
            for (int i = 0; i < 2; ++i)
                reports.push_back(deleter.finishInterruptedRemovals());
        });
        expect(finishing.wait_for(std::chrono::seconds(60)) == std::future_status::ready,
               "the finishes ended while the volume did not answer");
        ::close(connection);
        finishing.get();
        ::umount2(volume.c_str(), MNT_DETACH);
        if (reports.size() != 2)
            return failures;
        const auto& first = reports[0];
        expect(first.waiting.size() == 1 && first.waiting[0].reason == Reason::notAnswering,
               "the item on the volume waits");
        expect(first.finished.size() == 1 && first.finished[0].items.size() == 1 &&
                   first.finished[0].items[0].originalPath == logs && first.finished[0].items[0].succeeded(),
               "the run is recorded with the item that went");
        expect(reports[1].finished.empty() && reports[1].waiting == first.waiting, "still waits, unrecorded");
        expect(store.loadOperations().size() == 1, "recorded once");
        return failures;
    });
    if (outcome.skipped || outcome.failures.starts_with("skip: "))
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}
