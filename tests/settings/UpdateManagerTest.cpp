/*
 * Tests UpdateManager against the shared-state fake. The manager copies the controller's values
 * into its flags when constructed. Later reports are queued to the main thread and applied only
 * when that thread processes events. A report that arrives after the manager is destroyed must
 * change nothing. The last tests cover a manager built without a controller and
 * PackageManagerUpdaterController, which can never check and keep the automatic setting in the
 * temporary home.
 */
#include "settings/UpdateManager.h"

#include "settings/FakeUpdaterController.h"
#include "settings/PackageManagerUpdaterController.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace test = brimvale::test;
using brimvale::UpdaterController;
using brimvale::test::FakeUpdaterController;

namespace {

// Runs pending events and then delivers any still posted, so a write the manager queued has landed
// before the next expectation.
void processQueuedCalls()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

} // namespace

class UpdateManager : public test::TempHomeTest
{
protected:
    // The test keeps this state, and each controller() call wraps it in a new fake whose ownership
    // passes to the manager.
    std::shared_ptr<FakeUpdaterController::State> state = std::make_shared<FakeUpdaterController::State>();
    std::unique_ptr<UpdaterController> controller() { return std::make_unique<FakeUpdaterController>(state); }
};

TEST_F(UpdateManager, FlagsHoldTheControllersValuesAsSoonAsConstructed)
{
    brimvale::UpdateManager manager(controller());
    EXPECT_TRUE(state->started);
    // The flag already matches the controller here, so the manager reads the values at
    // construction rather than waiting for its queued initial report.
    EXPECT_TRUE(manager.canCheckForUpdates()) << "before any queued report has run";
    EXPECT_TRUE(manager.automaticallyChecksForUpdates());
    ASSERT_EQ(state->canCheckHandlers.size(), 1u);
    ASSERT_EQ(state->automaticHandlers.size(), 1u);

    // The initial reports are queued, and write the same values again.
    processQueuedCalls();
    EXPECT_TRUE(manager.canCheckForUpdates());
    EXPECT_TRUE(manager.automaticallyChecksForUpdates());
}

TEST_F(UpdateManager, ReportsFromAnotherThreadAreWrittenOnTheMainThread)
{
    brimvale::UpdateManager manager(controller());
    processQueuedCalls();
    // Records the thread on which each change signal is emitted.
    std::vector<Qt::HANDLE> writers;
    QObject::connect(&manager, &brimvale::UpdateManager::canCheckForUpdatesChanged, &manager,
                     [&] { writers.push_back(QThread::currentThreadId()); });

    // Calls the manager's handler on a separate thread, as a controller reporting from its own
    // thread would. join() makes sure the report has been made before the checks.
    std::thread reporter([&] { state->canCheckHandlers.front()(false); });
    reporter.join();
    EXPECT_TRUE(manager.canCheckForUpdates()) << "nothing is written on the reporting thread";
    processQueuedCalls();
    EXPECT_FALSE(manager.canCheckForUpdates());
    ASSERT_EQ(writers.size(), 1u);
    // The signal came from the test's main thread, not from the reporter thread.
    EXPECT_EQ(writers.front(), QThread::currentThreadId());
}

TEST_F(UpdateManager, AReportWithoutANewValueClearsTheFlag)
{
    brimvale::UpdateManager manager(controller());
    processQueuedCalls();
    // std::nullopt stands for a report with no value. The manager writes false for it.
    state->canCheckHandlers.front()(std::nullopt);
    state->automaticHandlers.front()(std::nullopt);
    processQueuedCalls();
    EXPECT_FALSE(manager.canCheckForUpdates());
    EXPECT_FALSE(manager.automaticallyChecksForUpdates());
}

TEST_F(UpdateManager, AReportQueuedBeforeTheManagerWentChangesNothing)
{
    auto manager = std::make_unique<brimvale::UpdateManager>(controller());
    // A copy of the handler, so it can still be called after the manager that registered it is
    // gone.
    auto handler = state->canCheckHandlers.front();
    handler(false);
    EXPECT_TRUE(manager->canCheckForUpdates()) << "the write waits for the main thread's event loop";
    // Destroys the manager while the write from the report above is still queued.
    manager.reset();
    // The queued write must not reach the destroyed manager: the sanitizer build fails on a use after free.
    processQueuedCalls();
    handler(true); // a late report after the release is dropped as well
    processQueuedCalls();
}

TEST_F(UpdateManager, TheSettingsToggleKeepsItsNewPosition)
{
    // Starts with automatic checks off so that turning them on is a visible change.
    state->automaticChecks = false;
    brimvale::UpdateManager manager(controller());
    processQueuedCalls();

    // What the Settings toggle does: the controller's setting first, then the published flag, at once.
    manager.updaterController().setAutomaticallyChecksForUpdates(true);
    // Sets the published flag directly, so it reads true before any report from the controller
    // arrives.
    manager.setAutomaticallyChecksForUpdates(true);
    EXPECT_TRUE(manager.automaticallyChecksForUpdates());
    state->automaticHandlers.front()(true); // the controller's report follows later with the same value
    processQueuedCalls();
    EXPECT_TRUE(manager.automaticallyChecksForUpdates());
    // The fake's own setting was changed by the first call, not only the manager's flag.
    EXPECT_TRUE(state->automaticChecks);
}

class PackageManagerUpdaterController : public test::TempHomeTest
{};

TEST_F(PackageManagerUpdaterController, NeverChecksAndKeepsTheAutomaticSettingAcrossLaunches)
{
    {
        // A manager built without a controller. These tests expect it to behave as under a package
        // manager.
        brimvale::UpdateManager manager;
        processQueuedCalls();
        EXPECT_FALSE(manager.canCheckForUpdates());
        EXPECT_FALSE(manager.automaticallyChecksForUpdates()) << "off until the user turns it on";
        manager.updaterController().setAutomaticallyChecksForUpdates(true);
        manager.setAutomaticallyChecksForUpdates(true);
        // Asking for a check has no visible effect: canCheckForUpdates stays false afterwards.
        manager.updaterController().checkForUpdates();
        processQueuedCalls();
        EXPECT_TRUE(manager.automaticallyChecksForUpdates());
        EXPECT_FALSE(manager.canCheckForUpdates());
    }
    // A new manager in the same temporary home stands for the next launch. It reads the automatic
    // setting stored by the first.
    brimvale::UpdateManager nextLaunch;
    EXPECT_TRUE(nextLaunch.automaticallyChecksForUpdates());
    EXPECT_FALSE(nextLaunch.canCheckForUpdates());
}

TEST_F(PackageManagerUpdaterController, ObservationsReportAtOnceAndEndWithTheirToken)
{
    // Used directly, without a manager, to see exactly which reports its observations send.
    brimvale::PackageManagerUpdaterController controller;
    std::vector<std::optional<bool>> seen;
    auto observation =
        controller.observeAutomaticallyChecksForUpdates([&](auto value) { seen.push_back(value); });
    EXPECT_EQ(seen, (std::vector<std::optional<bool>>{false})) << "not started yet: reads false";
    controller.startUpdater();
    controller.setAutomaticallyChecksForUpdates(true);
    // Releasing the token ends the observation. The later change to false never reaches the
    // handler, so seen holds only the initial report and the change to true.
    observation.reset();
    controller.setAutomaticallyChecksForUpdates(false);
    EXPECT_EQ(seen, (std::vector<std::optional<bool>>{false, true}));
}
