/*
 * Exercises the store that keeps clean-up operations as a JSON list in the temporary home's data
 * folder. It covers the 100-record cap on append with newest first, whole saves, and damaged or
 * non-plain files being moved aside under numbered copy names. It also covers refusals that leave
 * the file byte-identical and the change announcement sent through the notifier singleton. Each
 * test builds its own store, and AnnouncementCounter connects before the action and counts
 * deliveries once events are processed. The forking test shows that appends from separate
 * processes, each with its own store, are kept apart only by a lock file.
 */
#include "deletion/CleanupHistoryStore.h"

#include "base/BrimvaleError.h"
#include "deletion/CleanupHistoryNotifier.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using brimvale::CleanupHistoryNotifier;
using brimvale::CleanupOperation;
namespace fs = std::filesystem;
namespace test = brimvale::test;

namespace {

// Builds a minimal record told apart by its source, with a fresh random id so records from
// separate calls differ, equal start and finish times, and one succeeded item of 1 byte with no
// trash path.
CleanupOperation operationNamed(const QString& source)
{
    CleanupOperation operation;
    operation.id = QUuid::createUuid();
    operation.startedAt = operation.finishedAt = QDateTime::currentDateTimeUtc();
    operation.source = source;
    operation.items = {{"/home/u/file", std::nullopt, 1, std::nullopt}};
    return operation;
}

// Keeps only the permission bits, dropping the file-type bits, so the result compares directly
// with 0600 or 0700.
unsigned modeOf(const fs::path& path)
{
    struct stat info
    {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

/// Counts the announcements that reach an object on the test's (main) thread.
class AnnouncementCounter
{
public:
    // The receiver belongs to the thread that builds the counter, so an announcement emitted on
    // another thread is queued and the lambda runs only when this thread processes events.
    AnnouncementCounter()
    {
        QObject::connect(&CleanupHistoryNotifier::instance(), &CleanupHistoryNotifier::cleanupHistoryChanged,
                         &m_receiver, [this] {
                             ++count;
                             // Records whether the latest delivery ran on the application's main
                             // thread.
                             onMainThread =
                                 QThread::currentThread() == QCoreApplication::instance()->thread();
                         });
    }
    int count = 0;
    bool onMainThread = false;

private:
    // Context object of the connection: it is declared last, so it is destroyed first and the
    // connection ends before count and onMainThread go away.
    QObject m_receiver;
};

} // namespace

class CleanupHistoryStore : public test::TempHomeTest
{
protected:
    // The path a default-constructed store is expected to use; the first test compares store.url()
    // with it.
    fs::path historyFile() const { return tempHome.dataHome() / "Brimvale" / "cleanup-history.json"; }
};

TEST_F(CleanupHistoryStore, TheHundredAndFirstAppendDropsTheOldest)
{
    brimvale::CleanupHistoryStore store;
    EXPECT_EQ(store.url(), historyFile());
    EXPECT_TRUE(store.loadOperations().empty()) << "no file is an empty history";
    // Appends sources 1 to 101 in order, so with a cap of 100 the record "1" is the one dropped.
    for (int i = 1; i <= 101; ++i)
        store.appendOperation(operationNamed(QString::number(i)));

    const auto operations = store.loadOperations();
    ASSERT_EQ(operations.size(), 100u);
    // Newest first: the last append, "101", leads and "2" is now the oldest kept.
    EXPECT_EQ(operations.front().source, "101");
    EXPECT_EQ(operations.back().source, "2");
    // The history is expected to be readable by its owner only, and its folder private to the
    // owner.
    EXPECT_EQ(modeOf(historyFile()), 0600u);
    EXPECT_EQ(modeOf(historyFile().parent_path()), 0700u);
}

TEST_F(CleanupHistoryStore, ASavedListIsKeptWhole)
{
    brimvale::CleanupHistoryStore store;
    std::vector<CleanupOperation> many;
    for (int i = 0; i < 120; ++i)
        many.push_back(operationNamed(QString::number(i)));
    // save writes all 120 records with no cap; the append after it is what trims the list to 100.
    store.save(many);
    EXPECT_EQ(store.loadOperations(), many) << "only an append trims";
    store.appendOperation(operationNamed("new"));
    EXPECT_EQ(store.loadOperations().size(), 100u);
}

TEST_F(CleanupHistoryStore, ADamagedFileIsSetAsideWholeAndANewHistoryStarts)
{
    // Six contents, each damaged in a different way: empty, binary, not JSON, a cut-off array, an
    // object where a list is expected, and a record lacking "volumes". Every one must be handled
    // as damage.
    const std::string damagedFiles[] = {
        "", // cut to zero bytes
        std::string("\x89\x00garbage\xff", 11), "not json at all",
        R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","startedAt":1,"finishedAt":2,"source":"x",)", // cut
                                                                                                       // short
        R"({"an":"object"})",
        R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","startedAt":1,"finishedAt":2,"source":"x",)"
        R"("permanent":false,"items":[]}])", // no "volumes"
    };
    brimvale::CleanupHistoryStore store;
    // No notice exists until something has been set aside.
    EXPECT_EQ(store.setAsideNotice(), std::nullopt);
    int number = 0;
    for (const auto& contents : damagedFiles) {
        ++number;
        test::writeFile(historyFile(), contents);
        // The first load finds it damaged: kept beside the file byte for byte, under a name of its own, and
        // the history starts again.
        EXPECT_TRUE(store.loadOperations().empty()) << contents;
        // The first copy takes the bare ".unreadable" suffix and later ones add their number, e.g.
        // ".unreadable.2" in the second pass, while the copies from earlier passes are still
        // present.
        const fs::path kept = number == 1 ? historyFile().native() + ".unreadable"
                                          : historyFile().native() + ".unreadable." + std::to_string(number);
        EXPECT_EQ(store.unreadableCopyFile(number), kept);
        EXPECT_EQ(test::readFile(kept), contents);
        // The damaged file is moved, not copied: nothing is left under the history's own name.
        EXPECT_FALSE(fs::exists(historyFile()));
        ASSERT_TRUE(store.setAsideNotice().has_value());
        EXPECT_TRUE(store.setAsideNotice()->contains(QString::fromStdString(kept.native())))
            << store.setAsideNotice()->toStdString();
        // The next clean-up is recorded, and the copies kept before are left as they were.
        const auto operation = operationNamed(QString::number(number));
        store.appendOperation(operation);
        // After the append the history holds only the new record; nothing is carried over from the
        // damaged file.
        EXPECT_EQ(store.loadOperations(), std::vector{operation});
        // The first copy, made from the empty content, stays byte-identical through every later
        // pass.
        EXPECT_EQ(test::readFile(historyFile().native() + ".unreadable"), damagedFiles[0]);
    }
    // An append that finds the damage itself sets it aside too, and records.
    test::writeFile(historyFile(), "[{broken");
    // Here appendOperation finds the damage rather than loadOperations. After six passes number is
    // 6, so the copy is expected under number 7.
    store.appendOperation(operationNamed("after"));
    ASSERT_EQ(store.loadOperations().size(), 1u);
    EXPECT_EQ(test::readFile(store.unreadableCopyFile(number + 1)), "[{broken");
}

TEST_F(CleanupHistoryStore, AFileThatCannotBeReadOrSetAsideIsReportedAndLeftByteIdentical)
{
    brimvale::CleanupHistoryStore store;
    AnnouncementCounter announcements;
    // Damaged, and every name for a copy is taken: it stays where it is, and nothing is written over it.
    const std::string damaged = "not a history";
    test::writeFile(historyFile(), damaged);
    // Takes all hundred copy names, 1 through 100, so there is nowhere left to set the damaged
    // file aside.
    for (int number = 1; number <= 100; ++number)
        test::writeFile(store.unreadableCopyFile(number), "kept before");
    // With no free name, loading and appending both throw instead of dropping or overwriting the
    // file.
    EXPECT_THROW(store.loadOperations(), brimvale::BrimvaleError);
    EXPECT_THROW(store.appendOperation(operationNamed("lost?")), brimvale::BrimvaleError);
    EXPECT_EQ(test::readFile(historyFile()), damaged);
    EXPECT_EQ(test::readFile(store.unreadableCopyFile(1)), "kept before");
    EXPECT_EQ(store.setAsideNotice(), std::nullopt);

    // Not readable at all (here a folder stands in its place): left as it is.
    fs::remove(historyFile());
    // A directory at the history's path cannot be read as a file; this failure is a SystemError,
    // and the directory and its content are kept.
    fs::create_directory(historyFile());
    test::writeFile(historyFile() / "keep", "x");
    EXPECT_THROW(store.loadOperations(), brimvale::SystemError);
    EXPECT_THROW(store.appendOperation(operationNamed("lost?")), brimvale::SystemError);
    EXPECT_EQ(test::readFile(historyFile() / "keep"), "x");
    // Queued announcements arrive only while events are processed, so this delivers any pending
    // one before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(announcements.count, 0);
}

TEST_F(CleanupHistoryStore, ClearWritesAnEmptyListAndAnnouncesIt)
{
    brimvale::CleanupHistoryStore store;
    store.appendOperation(operationNamed("one"));
    // Loosens the mode to 0640 so the later check shows clearOperations writes the file back at
    // 0600.
    fs::permissions(historyFile(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    AnnouncementCounter announcements;

    store.clearOperations();

    // Clearing leaves an empty JSON list in place rather than removing the file.
    EXPECT_EQ(test::readFile(historyFile()), "[]");
    EXPECT_EQ(modeOf(historyFile()), 0600u);
    EXPECT_TRUE(store.loadOperations().empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(announcements.count, 1);
}

TEST_F(CleanupHistoryStore, TheAnnouncementFromAWorkerReachesTheMainThread)
{
    brimvale::CleanupHistoryStore store;
    AnnouncementCounter announcements;
    // A plain thread with no event loop does the append, so the announcement has to be queued to
    // the receiver's thread.
    std::thread worker([&] { store.appendOperation(operationNamed("from a worker")); });
    worker.join();
    // Polls the main event loop in 50 ms slices for up to ten seconds until the queued delivery
    // runs.
    const QDeadlineTimer deadline(10000);
    while (announcements.count == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(announcements.count, 1);
    EXPECT_TRUE(announcements.onMainThread);
}

TEST_F(CleanupHistoryStore, AFailedSaveLeavesTheFileAndAnnouncesNothing)
{
    // The history's folder cannot be made: a file stands where it should be.
    test::writeFile(tempHome.scratch() / "blocker", "");
    // The store is given an explicit path whose parent is a regular file, so its folder cannot be
    // created.
    brimvale::CleanupHistoryStore store(tempHome.scratch() / "blocker" / "cleanup-history.json");
    AnnouncementCounter announcements;
    EXPECT_THROW(store.appendOperation(operationNamed("x")), brimvale::SystemError);
    QCoreApplication::processEvents();
    EXPECT_EQ(announcements.count, 0);
}

TEST_F(CleanupHistoryStore, AReceiverMayReadTheHistoryWhileItIsAnnounced)
{
    brimvale::CleanupHistoryStore store;
    QObject receiver;
    std::optional<std::size_t> seen;
    // Qt::DirectConnection runs the slot inside the emit, while appendOperation is still on the
    // stack. Seeing 1 shows the record is already written and a nested load is not shut out.
    QObject::connect(
        &CleanupHistoryNotifier::instance(), &CleanupHistoryNotifier::cleanupHistoryChanged, &receiver,
        [&] { seen = store.loadOperations().size(); }, Qt::DirectConnection);
    store.appendOperation(operationNamed("one"));
    EXPECT_EQ(seen, 1u) << "the announcement comes after the file is complete and the store is free";
}

TEST_F(CleanupHistoryStore, AppendsFromSeveralProcessesAtOnceAreAllKept)
{
    // Each process has a store of its own, so only the lock on the file keeps their read-and-write apart.
    constexpr int processes = 8;
    constexpr int appendsEach = 6;
    // A pipe used as a start gate: each child blocks in read until the parent closes the write
    // end, and then read returns 0 at end of file.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int child = 0; child < processes; ++child) {
        const pid_t pid = ::fork();
        // Each child must close its own copy of the write end, or end of file would never come
        // while a writer stays open.
        if (pid == 0) {
            ::close(start[1]);
            char go = 0;
            // Every child waits until all of them exist, then they append together.
            if (::read(start[0], &go, 1) != 0)
                ::_exit(3);
            // Children leave through _exit, so they run none of the atexit handlers or test
            // teardown inherited from the parent.
            try {
                brimvale::CleanupHistoryStore store;
                for (int i = 0; i < appendsEach; ++i)
                    store.appendOperation(operationNamed(QStringLiteral("%1-%2").arg(child).arg(i)));
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]); // the children read end-of-file: go
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    brimvale::CleanupHistoryStore store;
    const auto operations = store.loadOperations();
    // 8 processes times 6 appends gives 48 records, below the cap of 100, so no trimming can hide
    // a lost append.
    EXPECT_EQ(operations.size(), std::size_t(processes * appendsEach));
    std::set<QString> sources;
    for (const auto& operation : operations)
        sources.insert(operation.source);
    // Sources are "child-index" pairs, so 48 distinct values means each append landed exactly
    // once.
    EXPECT_EQ(sources.size(), std::size_t(processes * appendsEach)) << "no append was lost or repeated";
    EXPECT_EQ(modeOf(store.lockFile()), 0600u);
}

TEST_F(CleanupHistoryStore, WhatIsNoPlainFileInItsPlaceIsSetAsideUnreadAndAppendsGoOn)
{
    // A FIFO would hold the reader for good, a link to /dev/zero fill memory: neither is read.
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a link to /dev/zero");
        brimvale::CleanupHistoryStore store;
        fs::create_directories(historyFile().parent_path());
        if (fifo)
            ASSERT_EQ(::mkfifo(historyFile().c_str(), 0600), 0);
        else
            fs::create_symlink("/dev/zero", historyFile());
        EXPECT_TRUE(store.loadOperations().empty());
        const auto kept = store.unreadableCopyFile();
        // symlink_status looks at the copy itself, so a moved link counts even though it points at
        // a device.
        EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << "set aside as it is";
        ASSERT_TRUE(store.setAsideNotice());
        EXPECT_TRUE(store.setAsideNotice()->contains(QStringLiteral("not a plain file")))
            << store.setAsideNotice()->toStdString();
        const auto operation = operationNamed(QStringLiteral("after"));
        // Called with true, appendOperation returns true for a new id and false for an id the
        // history already holds, which keeps a single copy.
        EXPECT_TRUE(store.appendOperation(operation, true));
        EXPECT_FALSE(store.appendOperation(operation, true)) << "an id the history holds goes in once";
        EXPECT_EQ(store.loadOperations(), std::vector{operation});
        // Removes both so the next pass starts with nothing in place and the copy name free.
        fs::remove(kept);
        fs::remove(historyFile());
    }
}
