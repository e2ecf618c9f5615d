// What a run decides before it measures, what happens when a removal fails inside, and what the journal of
// permanent runs keeps: an item is never left hidden, and an interrupted deletion is never forgotten.

#include "FileDeleterFixture.h"
#include "MountNamespace.h"
#include "base/BrimvaleError.h"
#include "base/ByteCountFormatter.h"
#include "deletion/RemovalJournal.h"
#include "platform/FileStat.h"
#include "platform/ItemRemoval.h"
#include "support/DiskUsageTool.h"
#include "support/ForkedChild.h"

#include <QFile>
#include <fcntl.h>
#include <linux/fs.h>
#include <new>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::RemovalJournal;
using Kind = brimvale::FileDeleter::FailedDeletion::Kind;
using test::privateNamesIn;
using test::writeFiles;

namespace {

/// The entries of the journal's runs, whoever owns them.
std::vector<RemovalJournal::Entry> journaledEntries()
{
    std::vector<RemovalJournal::Entry> entries;
    const auto bytes = test::readFile(RemovalJournal::shared().url());
    for (auto& item : RemovalJournal::namedPrivateItems(QByteArray::fromStdString(bytes)))
        entries.push_back({item.folder, {}, item.privateName, {}});
    return entries;
}

/// Watches folders for being opened (a listing opens each one it reads).
class OpenWatch
{
public:
    OpenWatch() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { ::close(m_fd); }
    bool watch(const fs::path& folder) { return ::inotify_add_watch(m_fd, folder.c_str(), IN_OPEN) >= 0; }
    bool anyOpened() const
    {
        alignas(inotify_event) char buffer[4096];
        return ::read(m_fd, buffer, sizeof buffer) > 0;
    }

private:
    int m_fd;
};

} // namespace

TEST_F(FileDeleter, RefusalsThatNeedNoWalkAreDecidedBeforeAnythingIsMeasured)
{
    // Large trees below refused items: one outside the allowed folder, one in a protected place.
    const auto outside = tempHome.scratch() / "outside";
    const auto keys = home() / ".ssh" / "keys";
    for (const auto& top : {outside, keys})
        for (int folder = 0; folder < 20; ++folder)
            writeFiles(top / ("sub" + std::to_string(folder)), 50);
    test::writeFile(documents() / "ok", "ok");
    OpenWatch opened;
    for (const auto& top : {outside, keys})
        for (int folder = 0; folder < 20; ++folder)
            ASSERT_TRUE(opened.watch(top / ("sub" + std::to_string(folder))));

    for (const bool permanent : {false, true}) {
        SCOPED_TRACE(permanent ? "for good" : "to the Trash");
        test::writeFile(documents() / "ok", "ok");
        // "/" holds every other item: the selection would reduce to it alone.
        const auto root = run({"/"}, permanent);
        ASSERT_EQ(root.failedDeletions.size(), 1u);
        EXPECT_EQ(root.failedDeletions[0].kind, Kind::unsafePath);
        EXPECT_FALSE(root.operation.items[0].logicalBytes);
        const auto result = run({outside, keys, documents() / "ok"}, permanent);
        ASSERT_EQ(result.failedDeletions.size(), 2u);
        for (const auto& failure : result.failedDeletions) {
            EXPECT_EQ(failure.kind, Kind::unsafePath) << failure.url;
            EXPECT_EQ(failure.error, test::unsafeText);
        }
        EXPECT_EQ(result.successfulDeletions, Paths{documents() / "ok"});
        for (const auto& item : result.operation.items)
            EXPECT_TRUE(item.succeeded() || !item.logicalBytes) << item.originalPath << " was measured";
        EXPECT_FALSE(opened.anyOpened()) << "a refused item's tree was walked";
    }
    EXPECT_TRUE(test::isPresent(outside / "sub0" / "f0"));
    EXPECT_TRUE(test::isPresent(keys / "sub0" / "f0"));
}

TEST_F(FileDeleter, RunningOutOfMemoryInsideARemovalPutsTheItemBackAndSaysSoInWords)
{
    const auto item = documents() / "build";
    writeFiles(item, 5);
    const auto before = test::duBytes(item);
    int seen = 0;
    brimvale::setRemovalFaultForTesting([&](const std::string&) -> int {
        if (++seen == 3)
            throw std::bad_alloc();
        return 0;
    });
    const auto result = run({item}, true);
    brimvale::setRemovalFaultForTesting({});

    ASSERT_EQ(result.failedDeletions.size(), 1u);
    const auto& failure = result.failedDeletions[0];
    EXPECT_EQ(failure.removedFiles, 2);
    ASSERT_TRUE(failure.removedBytes);
    EXPECT_EQ(failure.error,
              QStringLiteral("There was not enough memory to go on; partly deleted: 2 files, %1 removed; %2 "
                             "remains.")
                  .arg(brimvale::formatByteCount(*failure.removedBytes), test::shownPath(item)));
    EXPECT_EQ(std::distance(fs::directory_iterator(item), fs::directory_iterator()), 3)
        << "what remains is back under its own name";
    EXPECT_TRUE(privateNamesIn(documents()).empty());
    EXPECT_EQ(*failure.removedBytes, *before - *test::duBytes(item));
    EXPECT_FALSE(test::isPresent(RemovalJournal::shared().url())) << "back under its name: the entry went";
    EXPECT_EQ(store.loadOperations().at(0).items.at(0).error, failure.error);

    // Nothing removed yet when memory runs out: nothing of it went, and it says so.
    brimvale::setRemovalFaultForTesting([&](const std::string&) -> int { throw std::bad_alloc(); });
    const auto untouched = run({item}, true);
    brimvale::setRemovalFaultForTesting({});
    ASSERT_EQ(untouched.failedDeletions.size(), 1u);
    EXPECT_EQ(untouched.failedDeletions[0].error,
              QStringLiteral("There was not enough memory to go on; nothing of build was deleted."));
    EXPECT_EQ(std::distance(fs::directory_iterator(item), fs::directory_iterator()), 3);
}

TEST_F(FileDeleter, AnItemThatCannotBePutBackKeepsItsJournalEntryUntilTheNextStartFinishesIt)
{
    // Memory runs out part-way, and the folder that holds the item refuses every rename by then (immutable):
    // the item cannot go back under its name, so its entry stays, and the next start finishes it.
    const auto holder = documents() / "holder";
    const auto item = holder / "build";
    writeFiles(item, 5);
    const auto before = test::duBytes(item);
    if (!test::setInodeFlag(holder, FS_IMMUTABLE_FL, true))
        GTEST_SKIP() << "the file system keeps no immutable flag here";
    test::setInodeFlag(holder, FS_IMMUTABLE_FL, false);

    const auto killed = test::runForkedChild([&](int output) {
        int seen = 0;
        brimvale::setRemovalFaultForTesting([&](const std::string&) -> int {
            if (++seen == 3) {
                test::setInodeFlag(holder, FS_IMMUTABLE_FL, true);
                throw std::bad_alloc();
            }
            return 0;
        });
        const auto result = run({item}, true);
        test::writeAll(output,
                       result.failedDeletions.empty() ? "" : result.failedDeletions[0].error.toStdString());
        ::_exit(0);
    });
    test::setInodeFlag(holder, FS_IMMUTABLE_FL, false);
    ASSERT_TRUE(killed.forked && WIFEXITED(killed.status) && WEXITSTATUS(killed.status) == 0);
    const auto hidden = privateNamesIn(holder);
    ASSERT_EQ(hidden.size(), 1u) << killed.output;
    EXPECT_NE(killed.output.find("There was not enough memory to go on; partly deleted: 2 files"),
              std::string::npos)
        << killed.output;
    const auto journaled = journaledEntries();
    ASSERT_EQ(journaled.size(), 1u) << "the entry outlives the run";
    EXPECT_EQ(journaled[0].privateName, hidden[0]);

    const auto finished = deleter.finishInterruptedRemovals().finished;
    ASSERT_EQ(finished.size(), 1u);
    ASSERT_EQ(finished[0].items.size(), 1u);
    EXPECT_TRUE(finished[0].items[0].succeeded());
    const auto history = store.loadOperations();
    ASSERT_EQ(history.size(), 2u) << "the run's own record, then the finish's";
    const auto runRemoved = history[1].items.at(0).removedBytes;
    ASSERT_TRUE(runRemoved);
    EXPECT_EQ(finished[0].items[0].gainedBytes(), *before - *runRemoved)
        << "the finish counts what remained, not again what the run recorded";
    EXPECT_TRUE(privateNamesIn(holder).empty());
    EXPECT_FALSE(test::isPresent(item));
    EXPECT_FALSE(test::isPresent(RemovalJournal::shared().url()));
}

TEST_F(FileDeleter, AnInterruptedRemovalWaitsForItsUnmountedFolderAndIsFinishedOnceItIsBack)
{
    // The run's folder is a bind mount; the run is cut short just after the item took its private name.
    const auto source = tempHome.scratch() / "source";
    const auto mountPoint = home() / "Disk";
    test::writeFile(source / "cache" / "f", "cached");
    fs::create_directories(mountPoint);
    const auto outcome = test::inPrivateMountNamespace({}, [&] {
        std::string failures;
        const auto expect = [&](bool condition, const std::string& what) {
            test::expectIn(failures, condition, what);
        };
        if (::mount(source.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("cannot bind-mount");
        brimvale::FileStat item;
        brimvale::FileStat folder;
        brimvale::statPath(mountPoint / "cache", item);
        brimvale::statPath(mountPoint, folder);
        const std::string privateName = std::string(brimvale::privateRemovalPrefix) + std::string(32, 'a');
        const RemovalJournal::Entry entry{mountPoint,    "cache",      privateName,
                                          item.identity, item.created, folder.identity};
        const auto begun = test::runForkedChild([&](int) {
            RemovalJournal::shared().begin(QUuid::createUuid(), QStringLiteral("Disk analysis"), {entry});
            ::_exit(0);
        });
        expect(begun.forked && WIFEXITED(begun.status) && WEXITSTATUS(begun.status) == 0, "journal begun");
        fs::rename(mountPoint / "cache", mountPoint / privateName);

        // The disk is away: its mount point is an empty folder of the same file system.
        expect(::umount(mountPoint.c_str()) == 0, "unmounted");
        const auto away = deleter.finishInterruptedRemovals();
        expect(away.finished.empty(), "nothing finished while the folder is away");
        expect(away.waiting == std::vector<Deleter::WaitingRemoval>{{mountPoint / "cache", mountPoint}},
               "waiting for its folder");
        expect(deleter.waitingRemovals() == away.waiting, "listed as waiting");
        expect(journaledEntries().size() == 1, "the entry survives the finisher");
        expect(test::isPresent(source / privateName), "the item is left as it is");

        expect(::mount(source.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) == 0, "mounted again");
        const auto back = deleter.finishInterruptedRemovals();
        expect(back.finished.size() == 1 && back.finished[0].items.size() == 1 &&
                   back.finished[0].items[0].succeeded() &&
                   back.finished[0].items[0].originalPath == mountPoint / "cache",
               "finished once the folder is back");
        expect(back.waiting.empty(), "nothing waits any more");
        expect(!test::isPresent(source / privateName), "removed");
        expect(!test::isPresent(RemovalJournal::shared().url()), "the journal let go of it");
        ::umount(mountPoint.c_str());
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(FileDeleter, AJournalThatCannotBeWrittenDoesNotStopTheRunButTheRecordSaysSo)
{
    // Something stands where the journal goes that no write can replace.
    fs::create_directories(RemovalJournal::shared().url() / "in the way");
    test::writeFile(documents() / "item" / "f", "f");
    const auto result = run({documents() / "item"}, true);
    EXPECT_TRUE(result.failedDeletions.empty());
    EXPECT_FALSE(test::isPresent(documents() / "item"));
    const QString unprotected =
        QStringLiteral(
            "This deletion was not protected against an interruption: its journal could not be written (%1).")
            .arg(brimvale::SystemError::describe(EISDIR));
    EXPECT_EQ(result.operation.unprotected, unprotected);
    EXPECT_EQ(store.loadOperations().at(0).unprotected, unprotected) << "the history keeps it";

    // A run to the Trash keeps no journal and is never said to be unprotected.
    test::writeFile(documents() / "other", "o");
    EXPECT_FALSE(run({documents() / "other"}).operation.unprotected);
}
