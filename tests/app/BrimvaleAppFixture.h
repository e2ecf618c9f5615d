#pragma once

// The fixture of every BrimvaleApp test file: an application started in a temporary home, on a desk's
// screens.

#include "analyzer/ui/DiskScannerViewModel.h"
#include "app/BrimvaleApp.h"
#include "app/MainView.h"
#include "settings/FakeUpdaterController.h"
#include "settings/Preferences.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <QApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTest>
#include <QThreadPool>
#include <QWindow>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace bv = brimvale;
namespace fs = std::filesystem;

using brimvale::test::waitUntil;

namespace {

// The offscreen platform's own screen is smaller than the main window's minimum, where no window fits: these
// tests run on a desk's screen and a laptop's smaller one beside it. Set before the application is made.
const bool screensOfADesk = [] {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen")
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" BRIMVALE_TEST_SCREENS);
    return true;
}();

/// A screen of the tests' configuration, by name.
inline QScreen* screenNamed(const char* name)
{
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == QLatin1String(name))
            return screen;
    ADD_FAILURE() << "no screen " << name;
    return QGuiApplication::primaryScreen();
}

/// Puts `window` on `screen` at its top-left corner, frame and all, and waits until it is there.
inline bool moveOnto(QWidget& window, QScreen& screen)
{
    const QRect area = screen.availableGeometry();
    window.move(area.topLeft());
    return waitUntil([&] {
        return window.windowHandle() && window.windowHandle()->screen() == &screen &&
               window.frameGeometry().topLeft() == area.topLeft();
    });
}

} // namespace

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

    /// Scans `folder` on Disk Space and waits for the result to be shown.
    bool scanAndWait(const fs::path& folder)
    {
        auto& scanner = app->mainView()->scannerViewModel();
        scanner.scanFolder(folder);
        const bool done = waitUntil([&] { return !scanner.isScanning() && scanner.scanResult(); });
        QApplication::processEvents();
        return done;
    }

    /// A folder `name` of three folders of one file each, scanned.
    bool scanThreeFolders(const char* name)
    {
        const auto tree = tempHome.scratch() / name;
        for (const char* folder : {"src", "docs", "assets"})
            bv::test::writeFile(tree / folder / "part.bin", std::string(40'000, 'x'));
        return scanAndWait(tree);
    }

    void press(int key)
    {
        QTest::keyClick(&app->mainWindow(), static_cast<Qt::Key>(key), Qt::ControlModifier);
    }
};
