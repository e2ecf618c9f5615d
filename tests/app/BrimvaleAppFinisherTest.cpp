// The start-up finisher never holds the application: store files that are no plain file, a folder that does
// not answer, and a disk that comes back while the application runs.

#include "BrimvaleAppFixture.h"
#include "deletion/CleanupHistoryNotifier.h"
#include "deletion/CleanupHistoryStore.h"
#include "deletion/FileDeleter.h"
#include "deletion/RemovalJournal.h"
#include "platform/ItemRemoval.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeIdentity.h"
#include "scan/FileNode.h"
#include "scan/SavedScanLoader.h"
#include "scan/ScanIndexDatabase.h"
#include "support/ForkedChild.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <atomic>
#include <csignal>
#include <future>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

/// A permanent deletion of `item` in a forked child, killed once `files` of its files went: the rest lies
/// under its private name, and the run in the journal.
void runKilledAfter(const fs::path& allowed, const fs::path& item, std::int64_t files)
{
    const auto report = bv::test::runForkedChild([&](int) {
        bv::FileDeleter().deleteItems({item}, true, {allowed}, {}, QStringLiteral("Disk analysis"), false, {},
                                      {}, [&](std::int64_t removed, std::int64_t) {
                                          if (removed >= files)
                                              ::raise(SIGKILL);
                                      });
        ::_exit(0);
    });
    ASSERT_TRUE(report.forked && WIFSIGNALED(report.status) && WTERMSIG(report.status) == SIGKILL);
}

void writeSizedFiles(const fs::path& folder, int count)
{
    for (int i = 0; i < count; ++i)
        bv::test::writeFile(folder / ("f" + std::to_string(i)), std::string(4000, 'x'));
}

/// The private names in `folder`.
std::vector<std::string> hiddenIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().native().starts_with(bv::privateRemovalPrefix))
            names.push_back(entry.path().filename().native());
    return names;
}

/// A permanent deletion of "cache" (3,000 files) on a disk, `source` bound at `mountPoint`, killed once 1,000
/// of its files went; then the disk goes away (its mount point an empty folder), so that the run waits for
/// it. The private name the rest lies under (empty when it does not); nothing where no bind mount can be
/// made.
std::optional<std::string> runWaitingForItsDisk(const fs::path& source, const fs::path& mountPoint)
{
    writeSizedFiles(source / "cache", 3000);
    fs::create_directories(mountPoint);
    if (::mount(source.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return std::nullopt;
    runKilledAfter(mountPoint.parent_path(), mountPoint / "cache", 1000);
    const auto hidden = hiddenIn(source);
    EXPECT_EQ(::umount(mountPoint.c_str()), 0);
    EXPECT_EQ(hidden.size(), 1u);
    return hidden.size() == 1 ? hidden[0] : std::string();
}

/// Whether `root` holds an item `name` right below it; true while there is no tree to ask.
bool holds(const bv::FileNodePtr& root, const char* name)
{
    if (!root)
        return true;
    const auto& children = root->children();
    return std::any_of(children.begin(), children.end(),
                       [&](const bv::FileNodePtr& child) { return child->name() == QLatin1String(name); });
}

/// Runs the test named `test` again in a private mount namespace, where it may mount, and checks how it went
/// there. Nothing when this is that run (the test goes on); otherwise why it was skipped there ("" when it
/// was not).
std::optional<std::string> runInAMountNamespace(const char* test)
{
    if (!qEnvironmentVariableIsEmpty("BRIMVALE_TEST_IN_MOUNT_NAMESPACE"))
        return std::nullopt;
    QProcess inside;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRIMVALE_TEST_IN_MOUNT_NAMESPACE"), QStringLiteral("1"));
    inside.setProcessEnvironment(environment);
    inside.setProcessChannelMode(QProcess::MergedChannels);
    inside.start(QStringLiteral("unshare"),
                 {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                  QCoreApplication::applicationFilePath(),
                  QStringLiteral("--gtest_filter=") + QLatin1String(test)});
    EXPECT_TRUE(inside.waitForStarted());
    EXPECT_TRUE(waitUntil([&] { return inside.state() == QProcess::NotRunning; }, 180'000));
    const auto output = inside.readAll().toStdString();
    if (inside.exitCode() != 0 && output.find("unshare failed") != std::string::npos)
        return "no private mount namespace here: " + output;
    if (output.find("[  SKIPPED ]") != std::string::npos)
        return output;
    EXPECT_EQ(inside.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return std::string();
}

/// Chooses "Quit Brimvale" as the user does with Ctrl+Q.
void quit(bv::BrimvaleApp& app)
{
    for (auto* menu : app.mainWindow().menuBar()->findChildren<QMenu*>())
        for (auto* action : menu->actions())
            if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q))
                return action->trigger();
    ADD_FAILURE() << "no Quit command";
}

} // namespace

/// A store file of the finisher or of the settings that is no plain file.
class BrimvaleAppWithAStoreThatIsNoPlainFile
    : public BrimvaleApp,
      public ::testing::WithParamInterface<std::pair<const char*, bool>>
{};

TEST_P(BrimvaleAppWithAStoreThatIsNoPlainFile, TheWindowComesUpAndQuitEndsEverything)
{
    const auto [store, fifo] = GetParam();
    const bool notes = std::string(store) == "notes";
    const auto folder = tempHome.home() / "Documents";
    writeSizedFiles(folder / "big", 3000);
    runKilledAfter(tempHome.home(), folder / "big", 1000);
    const auto runs = bv::RemovalJournal::shared().runs();
    ASSERT_EQ(runs.size(), 1u);
    const auto file = notes ? bv::RemovalJournal::shared().notesFile(runs[0].id)
                            : tempHome.configHome() / "Brimvale" / "defaults.json";
    fs::create_directories(file.parent_path());
    fs::remove(file);
    if (fifo)
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    else
        fs::create_symlink("/dev/zero", file);

    auto& brimvale = start();
    EXPECT_TRUE(brimvale.mainWindow().isVisible()) << "the window came up";
    ASSERT_TRUE(waitUntil([&] { return brimvale.interruptedRemovalsLooks() == 1; }));
    EXPECT_FALSE(fs::exists(folder / "big")) << "finished all the same";
    EXPECT_EQ(bv::CleanupHistoryStore::shared().loadOperations().size(), 1u);
    if (notes) {
        ASSERT_NE(brimvale.waitingDeletionsNotice(), nullptr);
        EXPECT_TRUE(brimvale.waitingDeletionsNotice()->informativeText().contains(
            QString::fromStdString(file.native() + ".unreadable")))
            << brimvale.waitingDeletionsNotice()->informativeText().toStdString();
    } else {
        ASSERT_NE(brimvale.preferencesNotice(), nullptr);
        EXPECT_TRUE(
            brimvale.preferencesNotice()->informativeText().contains(QStringLiteral("not a plain file")));
    }
    quit(brimvale);
    EXPECT_FALSE(brimvale.mainWindow().isVisible());
    app.reset();
    EXPECT_FALSE(bv::BrimvaleApp::isFinisherAtWork());
}

INSTANTIATE_TEST_SUITE_P(Stores, BrimvaleAppWithAStoreThatIsNoPlainFile,
                         ::testing::Values(std::pair("notes", true), std::pair("notes", false),
                                           std::pair("defaults", true), std::pair("defaults", false)),
                         [](const auto& info) {
                             return std::string(info.param.first) +
                                    (info.param.second ? "Fifo" : "DevZeroLink");
                         });

TEST_F(BrimvaleApp, AFinishOnAFolderThatDoesNotAnswerStopsWhenTheApplicationGoes)
{
    const auto folder = tempHome.home() / "Documents";
    writeSizedFiles(folder / "big", 3000);
    runKilledAfter(tempHome.home(), folder / "big", 1000);
    // Every look at the folder hangs, as on a volume whose server stopped answering, until released.
    std::promise<void> release;
    std::atomic<int> looks{0};
    bv::FileDeleter::setFolderLookHookForTesting(
        [&, released = release.get_future().share()](const fs::path& at) {
            if (at == folder) {
                ++looks;
                released.wait();
            }
        });

    auto& brimvale = start();
    EXPECT_TRUE(brimvale.mainWindow().isVisible());
    ASSERT_TRUE(waitUntil([&] { return looks.load() > 0; }));
    quit(brimvale);
    app.reset();
    // Told to stop, the finish lets go of its look at once; what the look holds is a thread of its own.
    EXPECT_TRUE(waitUntil([] { return !bv::BrimvaleApp::isFinisherAtWork(); }));
    EXPECT_EQ(hiddenIn(folder).size(), 1u) << "nothing done while the folder did not answer";
    EXPECT_TRUE(bv::CleanupHistoryStore::shared().loadOperations().empty());
    release.set_value();
    bv::FileDeleter::setFolderLookHookForTesting({});
}

TEST_F(BrimvaleApp, AWaitingDeletionIsFinishedInTheSessionOnceItsDiskIsMountedAgain)
{
    // A mount is made in a private mount namespace only: the test runs itself again inside one.
    if (const auto outside = runInAMountNamespace(
            "BrimvaleApp.AWaitingDeletionIsFinishedInTheSessionOnceItsDiskIsMountedAgain")) {
        if (!outside->empty())
            GTEST_SKIP() << *outside;
        return;
    }
    const auto source = tempHome.scratch() / "disk";
    const auto mountPoint = tempHome.home() / "Disk";
    const auto hidden = runWaitingForItsDisk(source, mountPoint);
    if (!hidden)
        GTEST_SKIP() << "cannot bind-mount here";
    ASSERT_FALSE(hidden->empty());

    auto& brimvale = start();
    ASSERT_TRUE(waitUntil([&] { return brimvale.interruptedRemovalsLooks() == 1; }));
    EXPECT_TRUE(fs::exists(source / *hidden)) << "left while its disk is away";
    const auto waiting = bv::FileDeleter().waitingRemovals();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].reason, bv::FileDeleter::WaitingRemoval::Reason::folderAway);
    EXPECT_EQ(waiting[0].mountPoint, mountPoint) << "where to bring the disk back";

    // The disk comes back while the application runs: finished in this session.
    ASSERT_EQ(::mount(source.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(source / *hidden); })) << "finished once it is back";
    ASSERT_TRUE(waitUntil([] { return bv::CleanupHistoryStore::shared().loadOperations().size() == 1; }));
    EXPECT_FALSE(fs::exists(mountPoint / "cache"));
    EXPECT_TRUE(bv::FileDeleter().waitingRemovals().empty());
    app.reset();
    ::umount2(mountPoint.c_str(), MNT_DETACH);
}

TEST_F(BrimvaleApp, WhatARunRecordedBeforeItWasKilledRemovedLeavesTheTreeAndTheSavedScanAtTheNextStart)
{
    const auto folder = tempHome.home() / "Documents";
    bv::test::writeFile(folder / "keep", "k");
    for (const bool afterNote : {false, true}) {
        SCOPED_TRACE(afterNote ? "killed after its \"in history\" note" : "killed after its history write");
        const char* name = afterNote ? "noted" : "written";
        writeSizedFiles(folder / name, 50);
        {
            auto& scanner = start().mainView()->scannerViewModel();
            scanner.scanFolder(folder);
            ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning() && scanner.hasSavedIndex(); }));
            TearDown();
        }
        // A permanent deletion killed once its record is in the history, before it let go of its journal: the
        // tree and the saved scan never heard of it.
        const auto killed = bv::test::runForkedChild([&](int) {
            auto& notifier = bv::CleanupHistoryNotifier::instance();
            QObject::connect(&notifier, &bv::CleanupHistoryNotifier::cleanupHistoryChanged, &notifier, [&] {
                if (!afterNote)
                    ::raise(SIGKILL);
                // What reads a volume's identity next is the run's end, after the note.
                bv::setVolumeIdentityAdjustmentForTesting([](int, bv::VolumeIdentity&) { ::raise(SIGKILL); });
            });
            bv::FileDeleter().deleteItems({folder / name}, true, {tempHome.home()}, {},
                                          QStringLiteral("Disk analysis"), false);
            ::_exit(0);
        });
        ASSERT_TRUE(killed.forked && WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL);
        ASSERT_FALSE(fs::exists(folder / name));
        const auto recorded = bv::CleanupHistoryStore::shared().loadOperations().size();

        auto& scanner = start().mainView()->scannerViewModel();
        ASSERT_TRUE(waitUntil([&] { return app->interruptedRemovalsLooks() == 1; }));
        ASSERT_TRUE(waitUntil([&] {
            return !scanner.isScanning() && scanner.scanResult() &&
                   !holds(scanner.scanResult()->rootNode, name);
        })) << "the tree let go of it";
        EXPECT_TRUE(holds(scanner.scanResult()->rootNode, "keep"));
        ASSERT_TRUE(waitUntil([&] {
            const auto saved = bv::SavedScanLoader().load(bv::ScanIndexDatabase::defaultIndexPath(),
                                                          std::nullopt, bv::SavedScanLoader::fileLimit);
            return !holds(saved.rootNode, name);
        })) << "and so did the saved scan: a restore does not bring it back";
        EXPECT_EQ(bv::CleanupHistoryStore::shared().loadOperations().size(), recorded) << "recorded once";
        TearDown();
    }
}

TEST_F(BrimvaleApp, MountChurnWhileARunWaitsForItsDiskStartsNoFinishAndTheDiskBackFinishesIt)
{
    if (const auto outside = runInAMountNamespace(
            "BrimvaleApp.MountChurnWhileARunWaitsForItsDiskStartsNoFinishAndTheDiskBackFinishesIt")) {
        if (!outside->empty())
            GTEST_SKIP() << *outside;
        return;
    }
    const auto source = tempHome.scratch() / "disk";
    const auto mountPoint = tempHome.home() / "Disk";
    const auto hidden = runWaitingForItsDisk(source, mountPoint);
    if (!hidden)
        GTEST_SKIP() << "cannot bind-mount here";
    ASSERT_FALSE(hidden->empty());
    // A full history: a hundred records of many items each, all of them read by any look at it.
    std::vector<bv::CleanupOperation> full(bv::CleanupHistoryStore::limit);
    for (auto& operation : full) {
        operation.id = QUuid::createUuid();
        operation.source = QStringLiteral("Duplicate cleanup");
        for (int i = 0; i < 200; ++i)
            operation.items.push_back(
                {tempHome.home() / "Pictures" / "camera roll" / ("copy " + std::to_string(i)), std::nullopt,
                 4096, std::nullopt});
    }
    bv::CleanupHistoryStore::shared().save(full);

    auto& brimvale = start();
    ASSERT_TRUE(waitUntil([&] { return brimvale.interruptedRemovalsLooks() == 1; }));
    EXPECT_EQ(bv::FileDeleter().waitingRemovals().size(), 1u) << "the run waits for its disk";

    // Mounts come and go elsewhere, by the hundred, as containers and automounts make them; then a few on
    // their own, each given the time to be told and anything it starts to end.
    const auto elsewhere = tempHome.scratch() / "elsewhere";
    fs::create_directories(elsewhere);
    const auto change = [&] {
        return ::mount("churn", elsewhere.c_str(), "tmpfs", 0, nullptr) == 0 &&
               ::umount(elsewhere.c_str()) == 0;
    };
    std::atomic<bool> churned{false};
    std::atomic<int> changes{0};
    std::thread churn([&] {
        for (int i = 0; i < 200; ++i) {
            if (change())
                changes += 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        churned = true;
    });
    EXPECT_TRUE(waitUntil([&] { return churned.load(); }));
    churn.join();
    EXPECT_EQ(changes.load(), 400);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(change());
        QTest::qWait(200);
        EXPECT_TRUE(waitUntil([] { return !bv::BrimvaleApp::isFinisherAtWork(); }));
    }
    EXPECT_TRUE(fs::exists(source / *hidden)) << "still waiting";
    EXPECT_EQ(brimvale.interruptedRemovalsLooks(), 1) << "no finish for mounts elsewhere";

    // The run's disk back: finished in this session, by the one finish it started.
    ASSERT_EQ(::mount(source.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(source / *hidden); })) << "finished once it is back";
    ASSERT_TRUE(waitUntil([] {
        const auto history = bv::CleanupHistoryStore::shared().loadOperations();
        return !history.empty() &&
               history[0].source == QStringLiteral("Disk analysis (finished after an interruption)");
    }));
    EXPECT_TRUE(waitUntil([&] { return brimvale.interruptedRemovalsLooks() == 2; }));
    EXPECT_TRUE(bv::FileDeleter().waitingRemovals().empty());
    app.reset();
    ::umount2(mountPoint.c_str(), MNT_DETACH);
}

TEST_F(BrimvaleApp, AFolderThatDoesNotAnswerIsLookedAtAgainOnlyOnceTheMountTableChanges)
{
    if (const auto outside = runInAMountNamespace(
            "BrimvaleApp.AFolderThatDoesNotAnswerIsLookedAtAgainOnlyOnceTheMountTableChanges")) {
        if (!outside->empty())
            GTEST_SKIP() << *outside;
        return;
    }
    const auto folder = tempHome.home() / "Documents";
    writeSizedFiles(folder / "big", 3000);
    runKilledAfter(tempHome.home(), folder / "big", 1000);
    // Every look at the folder hangs, as on a volume whose server stopped answering, until released.
    std::promise<void> release;
    std::atomic<bool> answers{false};
    bv::FileDeleter::setFolderLookHookForTesting(
        [&, released = release.get_future().share()](const fs::path& at) {
            if (at == folder && !answers)
                released.wait();
        });

    auto& brimvale = start();
    ASSERT_TRUE(waitUntil([&] { return brimvale.interruptedRemovalsLooks() == 1; }, 60'000));
    // Nothing tells when it will answer: it is not looked at again and again meanwhile (for longer than a
    // finish waits for a look).
    QTest::qWait(2 * bv::FileDeleter::FinishBounds().folderLook.count());
    EXPECT_EQ(brimvale.interruptedRemovalsLooks(), 1);
    EXPECT_EQ(hiddenIn(folder).size(), 1u);

    // The server answers again, and the mount table changes (a mount anywhere): looked at again, finished.
    answers = true;
    release.set_value();
    const auto elsewhere = tempHome.scratch() / "elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_EQ(::mount("churn", elsewhere.c_str(), "tmpfs", 0, nullptr), 0);
    ::umount(elsewhere.c_str());
    EXPECT_TRUE(waitUntil([&] { return hiddenIn(folder).empty(); })) << "finished once it answers";
    EXPECT_TRUE(waitUntil([&] { return brimvale.interruptedRemovalsLooks() >= 2; }));
    app.reset();
    bv::FileDeleter::setFolderLookHookForTesting({});
}
