// The start-up finisher never holds the application: store files that are no plain file, a folder that does
// not answer, and a disk that comes back while the application runs.

#include "BrimvaleAppFixture.h"
#include "deletion/CleanupHistoryStore.h"
#include "deletion/FileDeleter.h"
#include "deletion/RemovalJournal.h"
#include "platform/ItemRemoval.h"
#include "platform/UserDefaults.h"
#include "support/ForkedChild.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <csignal>
#include <future>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    if (qEnvironmentVariableIsEmpty("BRIMVALE_TEST_IN_MOUNT_NAMESPACE")) {
        QProcess inside;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("BRIMVALE_TEST_IN_MOUNT_NAMESPACE"), QStringLiteral("1"));
        inside.setProcessEnvironment(environment);
        inside.setProcessChannelMode(QProcess::MergedChannels);
        inside.start(
            QStringLiteral("unshare"),
            {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
             QCoreApplication::applicationFilePath(),
             QStringLiteral("--gtest_filter=BrimvaleApp.AWaitingDeletionIsFinishedInTheSessionOnceItsDisk"
                            "IsMountedAgain")});
        ASSERT_TRUE(inside.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return inside.state() == QProcess::NotRunning; }, 180'000));
        const auto output = inside.readAll().toStdString();
        if (inside.exitCode() != 0 && output.find("unshare failed") != std::string::npos)
            GTEST_SKIP() << "no private mount namespace here: " << output;
        if (output.find("[  SKIPPED ]") != std::string::npos)
            GTEST_SKIP() << output;
        EXPECT_EQ(inside.exitCode(), 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    const auto source = tempHome.scratch() / "disk";
    const auto mountPoint = tempHome.home() / "Disk";
    writeSizedFiles(source / "cache", 3000);
    fs::create_directories(mountPoint);
    if (::mount(source.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here";
    runKilledAfter(tempHome.home(), mountPoint / "cache", 1000);
    const auto hidden = hiddenIn(source);
    ASSERT_EQ(hidden.size(), 1u);
    // The disk goes away before the next start: its mount point is an empty folder.
    ASSERT_EQ(::umount(mountPoint.c_str()), 0);

    auto& brimvale = start();
    ASSERT_TRUE(waitUntil([&] { return brimvale.interruptedRemovalsLooks() == 1; }));
    EXPECT_TRUE(fs::exists(source / hidden[0])) << "left while its disk is away";
    const auto waiting = bv::FileDeleter().waitingRemovals();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].reason, bv::FileDeleter::WaitingRemoval::Reason::folderAway);
    EXPECT_EQ(waiting[0].mountPoint, mountPoint) << "where to bring the disk back";

    // The disk comes back while the application runs: finished in this session.
    ASSERT_EQ(::mount(source.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(source / hidden[0]); })) << "finished once it is back";
    ASSERT_TRUE(waitUntil([] { return bv::CleanupHistoryStore::shared().loadOperations().size() == 1; }));
    EXPECT_FALSE(fs::exists(mountPoint / "cache"));
    EXPECT_TRUE(bv::FileDeleter().waitingRemovals().empty());
    app.reset();
    ::umount2(mountPoint.c_str(), MNT_DETACH);
}
