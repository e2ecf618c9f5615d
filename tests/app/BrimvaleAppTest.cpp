#include "app/BrimvaleApp.h"

#include "analyzer/ui/DiskScannerViewModel.h"
#include "analyzer/ui/ScanHistoryManager.h"
#include "app/MainView.h"
#include "platform/UserDefaults.h"
#include "settings/FakeUpdaterController.h"
#include "settings/Preferences.h"
#include "settings/UpdateManager.h"
#include "settings/ui/OnboardingView.h"
#include "settings/ui/PrivacyPolicyView.h"
#include "support/Screenshot.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QThreadPool>
#include <atomic>
#include <gtest/gtest.h>

namespace bv = brimvale;
namespace fs = std::filesystem;

using brimvale::test::waitUntil;

class BrimvaleApp : public bv::test::TempHomeTest
{
protected:
    std::atomic<bool> access{true};
    std::shared_ptr<bv::test::FakeUpdaterController::State> updater =
        std::make_shared<bv::test::FakeUpdaterController::State>();
    std::unique_ptr<bv::BrimvaleApp> app;

    void TearDown() override
    {
        if (app && app->mainView() && app->mainView()->scannerViewModel().isScanning()) {
            app->mainView()->scannerViewModel().cancelScan();
            waitUntil([&] { return !app->mainView()->scannerViewModel().isScanning(); });
        }
        app.reset();
        QThreadPool::globalInstance()->waitForDone();
        QApplication::processEvents();
    }

    bv::BrimvaleApp& start(bool onboardingDone = true)
    {
        bv::preferences::setHasCompletedOnboarding(onboardingDone);
        app = std::make_unique<bv::BrimvaleApp>([this] { return access.load(); },
                                                std::make_unique<bv::test::FakeUpdaterController>(updater));
        app->show();
        auto& window = app->mainWindow();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        return *app;
    }

    void press(int key)
    {
        QTest::keyClick(&app->mainWindow(), static_cast<Qt::Key>(key), Qt::ControlModifier);
    }
};

TEST_F(BrimvaleApp, OffersTheMenuCommands)
{
    auto& brimvale = start();
    QStringList menus;
    for (auto* menu : brimvale.mainWindow().menuBar()->actions())
        menus.append(menu->text().remove(QLatin1Char('&')));
    EXPECT_EQ(menus.join(','), "Brimvale,Scan,View,Help");

    const struct
    {
        bv::MenuNotification notification;
        const char* label;
        const char* shortcut;
    } commands[] = {
        {bv::MenuNotification::newScan, "New Scan...", "Ctrl+N"},
        {bv::MenuNotification::cancelScan, "Cancel Scan", "Ctrl+."},
        {bv::MenuNotification::showDiskSpace, "Disk Space", "Ctrl+1"},
        {bv::MenuNotification::showDuplicates, "Duplicates", "Ctrl+2"},
        {bv::MenuNotification::showCleanup, "System Cleanup", "Ctrl+3"},
        {bv::MenuNotification::showAIHealth, "AI Tool Health", "Ctrl+4"},
        {bv::MenuNotification::showLiveDiskWatch, "Live Disk Watch", "Ctrl+5"},
    };
    for (const auto& command : commands) {
        auto* action = brimvale.menuAction(command.notification);
        EXPECT_EQ(action->text(), command.label);
        EXPECT_EQ(action->shortcut().toString(), command.shortcut);
        EXPECT_EQ(action->objectName(), bv::menuNotificationName(command.notification));
    }

    // "Check for Updates…" follows the update controller.
    EXPECT_TRUE(brimvale.checkForUpdatesAction()->isEnabled());
    brimvale.checkForUpdatesAction()->trigger();
    EXPECT_EQ(updater->checks, 1);
    for (const auto& handler : updater->canCheckHandlers)
        handler(false);
    ASSERT_TRUE(waitUntil([&] { return !brimvale.checkForUpdatesAction()->isEnabled(); }));

    // Help does nothing; Privacy Policy presents the sheet over the window.
    brimvale.helpAction()->trigger();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    brimvale.privacyPolicyAction()->trigger();
    auto* sheet = brimvale.mainWindow().findChild<bv::PrivacyPolicyView*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->size(), QSize(600, 700));
    sheet->close();
}

TEST_F(BrimvaleApp, ShortcutsSwitchTabsAndTheChoiceSurvivesARestart)
{
    auto& brimvale = start();
    ASSERT_NE(brimvale.mainView(), nullptr);
    EXPECT_GE(brimvale.mainWindow().minimumWidth(), 900);
    EXPECT_GE(brimvale.mainWindow().minimumHeight(), 600);
    for (int digit = 5; digit >= 1; --digit) {
        press(Qt::Key_0 + digit);
        EXPECT_EQ(brimvale.mainView()->selectedTab(), digit - 1);
    }
    press(Qt::Key_4);
    EXPECT_EQ(bv::UserDefaults::standard().integerValue(bv::MainView::selectedTabKey), 3);

    // Ctrl+N: Disk Space and the folder chooser.
    int chooserCalls = 0;
    brimvale.mainView()->scannerViewModel().setFolderChooser([&]() -> std::optional<fs::path> {
        ++chooserCalls;
        return std::nullopt;
    });
    press(Qt::Key_N);
    EXPECT_EQ(brimvale.mainView()->selectedTab(), 0);
    ASSERT_TRUE(waitUntil([&] { return chooserCalls == 1; }));
    press(Qt::Key_3);

    app.reset();
    start();
    EXPECT_EQ(app->mainView()->selectedTab(), 2);
}

TEST_F(BrimvaleApp, ShowsTheOnboardingUntilItIsCompleted)
{
    auto& brimvale = start(false);
    ASSERT_NE(brimvale.onboardingView(), nullptr);
    EXPECT_EQ(brimvale.mainView(), nullptr);
    // Nobody hears the menu commands yet.
    press(Qt::Key_2);
    press(Qt::Key_N);
    EXPECT_EQ(bv::UserDefaults::standard().integerValue(bv::MainView::selectedTabKey), std::nullopt);

    brimvale.onboardingView()->completeOnboarding();
    ASSERT_NE(brimvale.mainView(), nullptr);
    EXPECT_TRUE(bv::preferences::hasCompletedOnboarding());
    press(Qt::Key_2);
    EXPECT_EQ(brimvale.mainView()->selectedTab(), 1);
}

TEST_F(BrimvaleApp, ProbesAccessAgainWhenBecomingActive)
{
    access = false;
    auto& brimvale = start();
    EXPECT_FALSE(brimvale.permissionManager().hasFullDiskAccess());
    EXPECT_TRUE(brimvale.permissionManager().permissionCheckCompleted());
    access = true;
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(brimvale.permissionManager().hasFullDiskAccess());
    access = false;
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(brimvale.permissionManager().hasFullDiskAccess());
    brimvale.refreshFullDiskAccess();
    EXPECT_FALSE(brimvale.permissionManager().hasFullDiskAccess());
}

TEST_F(BrimvaleApp, MainWindowScreenshot)
{
    access = false;
    auto& brimvale = start();
    brimvale.mainWindow().resize(1100, 720);
    auto& scanner = brimvale.mainView()->scannerViewModel();
    const auto scanAndWait = [&](const fs::path& folder) {
        scanner.scanFolder(folder);
        ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));
    };
    const auto projects = tempHome.scratch() / "Projects";
    const std::pair<const char*, int> folders[] = {{"brimvale", 900}, {"website", 420}, {"photos-2024", 1600},
                                                   {"notes", 40},     {"archive", 260}, {"tmp", 8}};
    for (const auto& [name, kilobytes] : folders)
        bv::test::writeFile(projects / name / "data.bin",
                            std::string(static_cast<std::size_t>(kilobytes) * 1024, 'x'));
    const auto downloads = tempHome.scratch() / "Downloads";
    bv::test::writeFile(downloads / "installer.iso", std::string(300 * 1024, 'x'));
    scanAndWait(downloads);
    scanAndWait(projects);
    brimvale.mainView()->selectTab(0);
    ASSERT_EQ(brimvale.mainView()->historyManager().history().size(), 2u);
    bv::test::saveScreenshot(brimvale.mainWindow(), QStringLiteral("main-window.png"));
}

TEST_F(BrimvaleApp, RemovesWhatKilledScansLeftWhenItStarts)
{
    const auto folder = tempHome.dataHome() / "Brimvale";
    for (const char* name : {"scan-DEAD.sqlite", "scan-DEAD.sqlite-journal", "refresh-DEAD.sqlite"})
        bv::test::writeFile(folder / name, "stale");
    bv::test::writeFile(folder / "latest-scan.sqlite", "live");
    start();
    EXPECT_TRUE(waitUntil([&] {
        return !fs::exists(folder / "scan-DEAD.sqlite") && !fs::exists(folder / "scan-DEAD.sqlite-journal") &&
               !fs::exists(folder / "refresh-DEAD.sqlite");
    }));
    EXPECT_EQ(bv::test::readFile(folder / "latest-scan.sqlite"), "live");
}
