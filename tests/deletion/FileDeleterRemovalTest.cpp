// Removing for good: checked before anything goes, reported as partly done when it stops part-way, and
// finished at the next start when the program was killed in the middle.

#include "FileDeleterFixture.h"
#include "base/ByteCountFormatter.h"
#include "deletion/RemovalJournal.h"
#include "platform/FileStat.h"
#include "platform/ItemRemoval.h"
#include "support/DiskUsageTool.h"
#include "support/ForkedChild.h"
#include "support/RunAsNobody.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::CleanupOperation;
using brimvale::RemovalJournal;
using test::privateNamesIn;
using test::setInodeFlag;
using test::writeFiles;

namespace {

/// Gives `top` and everything in it to uid 65534, and opens the way to it, as `runAsNobody` would.
void handOver(const fs::path& top)
{
    ::lchown(top.c_str(), 65534, 65534);
    // The walk reaches every entry below top but not top itself, which is why top is handed over
    // on its own line above; lchown changes a link itself, never what it points to.
    for (const auto& entry : fs::recursive_directory_iterator(top))
        ::lchown(entry.path().c_str(), 65534, 65534);
}

} // namespace

// Runs the permanent deletion as the unprivileged user, so the kernel's own permission rules
// decide; the whole item is expected to be refused, naming the one entry the user cannot unlink,
// before any file is touched.
TEST_F(FileDeleter, APermanentDeletionTheUserCannotFinishIsRefusedWholeWithThePathThatStopsIt)
{
    // The user owns mixed/ and its files, but not sub/, which holds root's z1: nothing of mixed may go.
    const auto mixed = home() / "mixed";
    test::writeFile(mixed / "a1", "1");
    test::writeFile(mixed / "a2", "2");
    test::writeFile(mixed / "sub" / "z1", "z");
    handOver(tempHome.root());
    // Root takes back sub/ and z1 after the hand-over, so only they are out of the user's reach;
    // the asserts stop the test at once if ownership cannot be changed here.
    ASSERT_EQ(::lchown((mixed / "sub").c_str(), 0, 0), 0);
    ASSERT_EQ(::lchown((mixed / "sub" / "z1").c_str(), 0, 0), 0);
    // sub/ stays readable and searchable by all (0755), so the check can look inside and name z1;
    // only unlinking z1 is denied, because that needs write access to sub/, which only its owner
    // root has.
    fs::permissions(mixed / "sub", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);

    test::runAsNobody({}, [&] {
        // The second argument true asks for removal for good rather than a move to the Trash.
        const auto result = run({mixed}, true);
        ASSERT_EQ(result.failedDeletions.size(), 1u);
        const auto& failure = result.failedDeletions[0];
        EXPECT_EQ(failure.error,
                  QStringLiteral("Permission denied: %1 cannot be removed; nothing of mixed was "
                                 "deleted.")
                      .arg(test::shownPath(mixed / "sub" / "z1")));
        // Not partly done and zero bytes: a refusal found by the check, before removal starts,
        // leaves nothing to measure.
        EXPECT_FALSE(failure.partlyDone());
        EXPECT_EQ(result.processedBytes, 0);
        EXPECT_EQ(test::contentsOf(mixed),
                  (std::map<std::string, std::string>{{"a1", "1"}, {"a2", "2"}, {"sub", "<folder>"}}));
        EXPECT_EQ(test::readFile(mixed / "sub" / "z1"), "z");
        // No private name is left in the home: the refused item was never renamed aside, so
        // nothing waits to be finished at the next start.
        EXPECT_TRUE(privateNamesIn(home()).empty());
        // Even a refused run is recorded: one operation with no success, no partly done item and
        // no bytes.
        const auto history = store.loadOperations();
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].succeededCount(), 0);
        EXPECT_EQ(history[0].partlyDoneCount(), 0);
        EXPECT_EQ(history[0].processedBytes(), 0);

        // A folder the user owns but may not write is no obstacle: the removal makes it writable first.
        const auto readOnly = home() / "readonly";
        test::writeFile(readOnly / "inner" / "f", "f");
        // inner/ becomes readable and searchable but not writable for its owner (0500), so its
        // file f cannot be unlinked until the removal gives write access back; the run is still
        // expected to succeed.
        fs::permissions(readOnly / "inner", fs::perms::owner_read | fs::perms::owner_exec);
        const auto allowed = run({readOnly}, true);
        // The streamed message reads failedDeletions[0] only when the expectation fails, that is,
        // only when the list is not empty.
        EXPECT_TRUE(allowed.failedDeletions.empty()) << allowed.failedDeletions[0].error.toStdString();
        EXPECT_FALSE(test::isPresent(readOnly));
    });
}

TEST_F(FileDeleter, AnImmutableOrAppendOnlyEntryRefusesItsItemWholeEvenForRoot)
{
    // Each case sets one inode flag on one entry below the item and names the entry the refusal is
    // expected to blame.
    struct Case
    {
        const char* name;
        int flag;
        const char* flagged; ///< below the item
        const char* blocked; ///< the entry the refusal names
    };
    // An immutable file cannot be unlinked, so it names itself; an append-only folder lets nothing
    // inside it be unlinked, so the folder deep itself is named.
    const Case cases[] = {
        {"an immutable file", FS_IMMUTABLE_FL, "deep/locked", "deep/locked"},
        {"an append-only folder", FS_APPEND_FL, "deep", "deep"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto item = documents() / "item";
        test::writeFile(item / "a", "a");
        test::writeFile(item / "deep" / "locked", "l");
        // When the flag cannot be set, the whole test is skipped, not just this case, since
        // setting these flags needs file system support and privilege.
        if (!setInodeFlag(item / test.flagged, test.flag, true))
            GTEST_SKIP() << "the file system keeps no inode flags here";
        const auto result = run({item}, true);
        // The flag is cleared before any assertion: a failing ASSERT returns at once, and a
        // flagged entry left behind would stop remove_all below.
        setInodeFlag(item / test.flagged, test.flag, false);
        ASSERT_EQ(result.failedDeletions.size(), 1u);
        EXPECT_EQ(result.failedDeletions[0].error,
                  QStringLiteral("Permission denied: %1 cannot be removed; nothing of item was deleted.")
                      .arg(test::shownPath(item / test.blocked)));
        // Both files are still there: the refusal spares the unflagged sibling a as well as the
        // flagged entry.
        EXPECT_EQ(test::readFile(item / "a"), "a");
        EXPECT_EQ(test::readFile(item / "deep" / "locked"), "l");
        // Clearing item lets the next case build the same tree from nothing.
        fs::remove_all(item);
    }
}

// The hook fails the first removal with EIO and, at that moment, puts a new file at the item's
// path; the item was already moved aside and cannot go back, so it is expected under
// build.recovered beside it.
TEST_F(FileDeleter, AFailureBeforeAnyFileWentSaysSoWhereverTheItemWasLeft)
{
    // The system refuses the first entry, and meanwhile another file took the item's name.
    const auto item = documents() / "build";
    writeFiles(item, 3);
    // The hook gets the path of each removal attempt; a nonzero errno makes that attempt fail with
    // it, zero lets it go on.
    brimvale::setRemovalFaultForTesting([&](const std::string&) {
        // The item's name being free means the item already sits under its private name, so the
        // new file takes its place exactly once.
        if (!test::isPresent(item))
            test::writeFile(item, "new");
        return EIO;
    });
    const auto result = run({item}, true);
    // The hook is global, so it is cleared right after the run, before any assertion could return
    // early and leave it failing later removals.
    brimvale::setRemovalFaultForTesting({});

    ASSERT_EQ(result.failedDeletions.size(), 1u);
    EXPECT_EQ(result.failedDeletions[0].error,
              QStringLiteral("Input/output error; nothing of build was deleted. It was left beside it as "
                             "\"build.recovered\"."));
    EXPECT_EQ(test::readFile(item), "new");
    // All 3 files writeFiles made in build are in build.recovered: nothing of the item went.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(documents() / "build.recovered"), fs::directory_iterator()), 3);
}

TEST_F(FileDeleter, ARemovalThatFailsPartWayIsReportedAsPartlyDoneWithWhatItRemoved)
{
    // The check passes; then the system refuses the third entry (a race, a file system error).
    const auto item = documents() / "build";
    writeFiles(item, 5);
    test::writeFile(documents() / "kept", "k");
    // du's figure before the run; the part that went is later checked to be this minus du's figure
    // of what remains.
    const auto before = test::duBytes(item);
    ASSERT_TRUE(before);
    int seen = 0;
    // seen counts removal attempts: the first two go and the third fails with EIO, so 2 files are
    // expected removed and 3 of the 5 left.
    brimvale::setRemovalFaultForTesting([&](const std::string&) { return ++seen == 3 ? EIO : 0; });
    const auto result = run({item}, true);
    brimvale::setRemovalFaultForTesting({});

    ASSERT_EQ(result.failedDeletions.size(), 1u);
    const auto& failure = result.failedDeletions[0];
    EXPECT_TRUE(failure.partlyDone());
    EXPECT_EQ(failure.removedFiles, 2);
    const auto after = test::duBytes(item);
    ASSERT_TRUE(after) << "what remains is back under its own name";
    ASSERT_TRUE(failure.removedBytes);
    // A worked example of the rule: had du measured 20480 bytes before and 12288 after,
    // removedBytes must be 8192.
    EXPECT_EQ(*failure.removedBytes, *before - *after) << "what went, as du sees it";
    EXPECT_EQ(failure.error,
              QStringLiteral("Input/output error; partly deleted: 2 files, %1 removed; %2 remains.")
                  .arg(brimvale::formatByteCount(*failure.removedBytes), test::shownPath(item)));
    // 5 files minus the 2 removed leaves 3 entries under build, back under its own name.
    EXPECT_EQ(std::distance(fs::directory_iterator(item), fs::directory_iterator()), 3);
    // No private name is left in Documents: the remainder was renamed back, not kept aside.
    EXPECT_TRUE(privateNamesIn(documents()).empty());
    EXPECT_EQ(result.processedBytes, *failure.removedBytes);

    // The history keeps it as partly done, with its measured part, in the run's figures.
    const auto history = store.loadOperations();
    ASSERT_EQ(history.size(), 1u);
    // items.at(0) throws rather than reading past the end if the record holds no item.
    const auto& record = history[0].items.at(0);
    EXPECT_TRUE(record.partlyDone());
    EXPECT_EQ(record.removedFiles, 2);
    EXPECT_EQ(record.removedBytes, failure.removedBytes);
    EXPECT_EQ(history[0].partlyDoneCount(), 1);
    EXPECT_EQ(history[0].processedBytes(), *failure.removedBytes);
    EXPECT_FALSE(history[0].hasPartialMeasurement());
}

TEST_F(FileDeleter, APermanentDeletionKilledHalfwayIsFinishedAtTheNextStart)
{
    const auto big = documents() / "big";
    // 3000 files in two folders, so the kill at 1000 removed files lands well inside the removal.
    writeFiles(big / "a", 1500);
    writeFiles(big / "b", 1500);
    test::writeFile(documents() / "neighbour", "n");
    const auto duBefore = test::duBytes(documents());
    const auto bigBefore = test::duBytes(big);
    ASSERT_TRUE(bigBefore);

    // The program dies in the middle of the removal, with no chance to tidy up.
    const auto report = test::runForkedChild([&](int) {
        deleter.deleteItems({big}, true, {home()}, {}, QStringLiteral("Disk analysis"), false, {}, {},
                            [](std::int64_t removed, std::int64_t) {
                                if (removed >= 1000)
                                    ::raise(SIGKILL);
                            });
        ::_exit(0);
    });
    ASSERT_TRUE(report.forked);
    // The child must have died of SIGKILL, proving the kill came before deleteItems returned.
    ASSERT_TRUE(WIFSIGNALED(report.status) && WTERMSIG(report.status) == SIGKILL);
    EXPECT_FALSE(test::isPresent(big));
    const auto left = privateNamesIn(documents());
    ASSERT_EQ(left.size(), 1u) << "the rest lies under its private name";
    // The child died before saving its run, so the history is still empty.
    EXPECT_TRUE(store.loadOperations().empty()) << "the run was never recorded";
    const auto leftBytes = test::duBytes(documents() / left[0]);
    ASSERT_TRUE(leftBytes);
    // What remains is smaller than the item was: part of it went before the kill.
    ASSERT_LT(*leftBytes, *bigBefore);

    // finishInterruptedRemovals is expected to remove what remains under the private name and
    // record the run once, its source marked as finished after an interruption.
    const auto finished = deleter.finishInterruptedRemovals().finished;
    ASSERT_EQ(finished.size(), 1u);
    const auto& operation = finished[0];
    EXPECT_EQ(operation.source, QStringLiteral("Disk analysis (finished after an interruption)"));
    EXPECT_TRUE(operation.permanent);
    ASSERT_EQ(operation.items.size(), 1u);
    EXPECT_EQ(operation.items[0].originalPath, big);
    EXPECT_TRUE(operation.items[0].succeeded());
    // gainedBytes equals du's measure of the whole item before the run, bigBefore, not leftBytes.
    EXPECT_EQ(operation.items[0].gainedBytes(), bigBefore) << "the whole run's measure, not what was left";
    EXPECT_TRUE(privateNamesIn(documents()).empty());
    EXPECT_EQ(test::readFile(documents() / "neighbour"), "n");
    EXPECT_EQ(store.loadOperations(), finished);
    // Once finished, the journal's file is gone.
    EXPECT_FALSE(test::isPresent(RemovalJournal::shared().url())) << "the journal let go of the run";
    // The documents folder as a whole is smaller than before the run.
    EXPECT_LT(*test::duBytes(documents()), *duBefore);

    // A second call finds nothing: the journal entry and the private name are both gone.
    EXPECT_TRUE(deleter.finishInterruptedRemovals().finished.empty()) << "finished once";
}

TEST_F(FileDeleter, OnlyWhatTheJournalHoldsUnderItsOwnIdentityIsFinished)
{
    // A journal and private names as a kill leaves them: the run's owner is a process that has ended.
    const auto folder = documents();
    // Four private names share the prefix and differ in their 32-character tails: journaled and
    // reused go into the dead run's journal, stray into none, and live into this process's own
    // run.
    const std::string journaled = std::string(brimvale::privateRemovalPrefix) + std::string(32, 'a');
    const std::string reused = std::string(brimvale::privateRemovalPrefix) + std::string(32, 'b');
    const std::string stray = std::string(brimvale::privateRemovalPrefix) + std::string(32, 'c');
    const std::string live = std::string(brimvale::privateRemovalPrefix) + std::string(32, 'd');
    writeFiles(folder / journaled, 3);
    test::writeFile(folder / reused / "f", "old");
    test::writeFile(folder / stray / "f", "not ours");
    test::writeFile(folder / live, "a run still going");
    brimvale::FileStat folderStat;
    // statPath's result is asserted false, so a false result means the stat succeeded; the
    // folder's identity goes into every entry.
    ASSERT_FALSE(brimvale::statPath(folder, folderStat));
    // entryFor records the identity and creation time found under the private name now, so a later
    // change of what lies there can be told apart.
    const auto entryFor = [&](const char* name, const std::string& privateName) {
        brimvale::FileStat stat;
        brimvale::statPath(folder / privateName, stat);
        return RemovalJournal::Entry{folder,        name,         privateName,
                                     stat.identity, stat.created, folderStat.identity};
    };
    // "gone": both its names are gone, and the run never said it was removing it.
    const std::vector<RemovalJournal::Entry> entries{
        entryFor("cache", journaled),
        entryFor("old", reused),
        {folder,
         "gone",
         std::string(brimvale::privateRemovalPrefix) + std::string(32, 'e'),
         {1, 2},
         {},
         folderStat.identity},
    };
    // begin runs in a forked child that exits without ending the run, so the journal holds a run
    // whose owning process no longer exists.
    const auto report = test::runForkedChild([&](int) {
        RemovalJournal::shared().begin(QUuid::createUuid(), QStringLiteral("System cleanup"), entries);
        ::_exit(0);
    });
    ASSERT_TRUE(report.forked && WIFEXITED(report.status) && WEXITSTATUS(report.status) == 0);
    // The reused name now holds another folder; and this process's own run is still going.
    fs::remove_all(folder / reused);
    test::writeFile(folder / reused / "f", "new");
    // This run belongs to the still-running test process, so it is expected to be left as it is.
    RemovalJournal::shared().begin(QUuid::createUuid(), QStringLiteral("Disk analysis"),
                                   {entryFor("running", live)});

    const auto finished = deleter.finishInterruptedRemovals().finished;
    ASSERT_EQ(finished.size(), 1u);
    // Only cache and old are reported; gone is not, its private name having never existed.
    ASSERT_EQ(finished[0].items.size(), 2u) << "nothing the run never said it removed is claimed (gone)";
    EXPECT_EQ(finished[0].items[0].originalPath, folder / "cache");
    EXPECT_TRUE(finished[0].items[0].succeeded());
    EXPECT_EQ(finished[0].items[1].originalPath, folder / "old");
    EXPECT_EQ(finished[0].items[1].error,
              QStringLiteral("what lies under %1 could not be told to be the item being deleted and was not "
                             "removed; old is back under its name.")
                  .arg(test::shownPath(folder / reused)));
    EXPECT_EQ(finished[0].source, QStringLiteral("System cleanup (finished after an interruption)"));
    EXPECT_FALSE(test::isPresent(folder / journaled));
    // old's private name held another folder, so that folder went back under the item's name old
    // rather than being removed, which is why its file reads new.
    EXPECT_EQ(test::readFile(folder / "old" / "f"), "new")
        << "another item under a journaled name is put back under the item's name, never removed";
    EXPECT_EQ(test::readFile(folder / stray / "f"), "not ours") << "a private name the journal does not hold";
    EXPECT_EQ(test::readFile(folder / live), "a run still going") << "a run of a live process";
    // What lay under the reused name was certainly not the item (another inode): the item is elsewhere, and
    // its entry alone waits on for it. The live run is not interrupted.
    const auto runs = RemovalJournal::shared().interruptedRuns();
    // Only reused's entry remains, flagged foundOther, waiting on for the item itself.
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].entries.size(), 1u);
    EXPECT_EQ(runs[0].entries[0].privateName, reused);
    EXPECT_TRUE(runs[0].entries[0].foundOther);
}

TEST_F(FileDeleter, DamagedJournalsAreKeptEachAndWhatTheyNamedIsReportedNeverRemoved)
{
    // A journal that names a hidden item still on disk, damaged after it was written.
    const auto journal = RemovalJournal::shared().url();
    const std::string hidden = std::string(brimvale::privateRemovalPrefix) + std::string(32, 'f');
    writeFiles(documents() / hidden, 4);
    const auto hiddenBytes = test::duBytes(documents() / hidden);
    brimvale::FileStat stat;
    ASSERT_FALSE(brimvale::statPath(documents() / hidden, stat));
    RemovalJournal::shared().begin(QUuid::createUuid(), QStringLiteral("Disk analysis"),
                                   {{documents(), "cache", hidden, stat.identity, stat.created}});
    auto damaged = test::readFile(journal);
    // Cutting the last three bytes leaves the journal unreadable.
    damaged.resize(damaged.size() - 3);
    test::writeFile(journal, damaged);

    const auto first = deleter.finishInterruptedRemovals();
    EXPECT_TRUE(first.finished.empty());
    // The damaged journal is kept byte for byte under the .unreadable name.
    EXPECT_EQ(test::readFile(journal.native() + ".unreadable"), damaged);
    ASSERT_EQ(first.stranded.size(), 1u);
    // stranded lists the hidden item the damaged journal named, with its du size, so it can be
    // reported without being removed.
    EXPECT_EQ(first.stranded[0].path, documents() / hidden);
    EXPECT_EQ(first.stranded[0].bytes, hiddenBytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(documents() / hidden), fs::directory_iterator()), 4)
        << "never removed without a journal";

    // A second damaged journal is kept beside the first, and never stops a deletion.
    test::writeFile(documents() / "item" / "f", "f");
    // A second damaged journal at the journal's path must be kept as .unreadable.2 beside the
    // first, leaving the first one as it was.
    test::writeFile(journal, "garbage");
    const auto result = run({documents() / "item"}, true);
    EXPECT_TRUE(result.failedDeletions.empty());
    EXPECT_FALSE(test::isPresent(documents() / "item"));
    EXPECT_FALSE(result.operation.unprotected);
    EXPECT_EQ(test::readFile(journal.native() + ".unreadable"), damaged);
    EXPECT_EQ(test::readFile(journal.native() + ".unreadable.2"), "garbage");
    // The new run's journal file is gone once the run ended.
    EXPECT_FALSE(test::isPresent(journal)) << "the run's entries went when it ended";
    // strandedItems reports the same hidden item again while it stays on disk.
    EXPECT_EQ(deleter.strandedItems(), first.stranded) << "reported again while it is there";
}
