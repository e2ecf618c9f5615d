/*
 * Tests the settings view through real Qt widgets, found by object name, against values in the
 * user defaults store, and check how it follows a permission manager and an update manager. The
 * fixture gives each test a permission manager whose probe returns an atomic flag the test sets.
 * It also gives an update manager built on a fake controller whose shared state the test both
 * reads, as counts of checks and the automatic flag, and drives by calling the handlers the view
 * registered. Widgets are looked up by name through child(), which records a failure when a name
 * is missing. Some tests wrap the view in a SettingsWindow to check its size, first focus,
 * contrast in light and dark palettes, and Escape, saving screenshots on the way.
 */
#include "settings/ui/SettingsView.h"

#include "platform/UserDefaults.h"
#include "services/PermissionManager.h"
#include "settings/FakeUpdaterController.h"
#include "settings/Preferences.h"
#include "settings/UpdateManager.h"
#include "settings/ui/SettingsWindow.h"
#include "support/Keyboard.h"
#include "support/Palettes.h"
#include "support/Screenshot.h"
#include "support/ShownText.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "widgets/TextStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>

namespace test = brimvale::test;
namespace preferences = brimvale::preferences;
using brimvale::test::FakeUpdaterController;

class SettingsView : public test::TempHomeTest
{
protected:
    // The answer the manager's probe gives; the permission test sets it to true and then asks the
    // manager to probe again.
    std::atomic<bool> access = false;
    brimvale::PermissionManager permissions{[this] { return access.load(); }};
    // Shared with the fake controller: it starts unable to check and with automatic checks off, so
    // the updates card first shows a disabled check button and no toggle until a test calls the
    // recorded canCheck handlers.
    std::shared_ptr<FakeUpdaterController::State> updater = [] {
        auto state = std::make_shared<FakeUpdaterController::State>();
        state->canCheck = false;
        state->automaticChecks = false;
        return state;
    }();
    // The manager is handed the fake controller, while the fixture keeps the state pointer, so the
    // tests see every check and setting the view passes down.
    brimvale::UpdateManager updates{std::make_unique<FakeUpdaterController>(updater)};

    // Searches all descendants for the object name; on a miss it records a failure naming the
    // widget but still returns null.
    template <typename T> static T* child(const QWidget& view, const char* name)
    {
        auto* widget = view.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Matches the button text exactly; with no match it records a failure and returns null.
    static QPushButton* alertButton(QMessageBox& alert, const QString& text)
    {
        for (QAbstractButton* button : alert.buttons())
            if (button->text() == text)
                return qobject_cast<QPushButton*>(button);
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }

    // Runs pending events and then the queued deferred deletions, so that an object scheduled for
    // deletion, such as a closed alert, is gone before the next check.
    static void settle()
    {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Nothing is stored at first, so the view shows its built-in defaults; each control writes to the
// store on its own, with no apply step, and a second view reads those values back.
TEST_F(SettingsView, AnEmptyStoreShowsTheDefaultsAndEachControlWritesAtOnce)
{
    brimvale::SettingsView view(&permissions, &updates);
    view.show();
    auto* skipHidden = child<QCheckBox>(view, "skipHiddenFiles");
    auto* minimumSize = child<QComboBox>(view, "minimumDuplicateSize");
    EXPECT_TRUE(skipHidden->isChecked());
    EXPECT_EQ(minimumSize->currentText(), QStringLiteral("10 KB"));
    // The key must be absent, not merely true, so showing the window writes nothing.
    EXPECT_FALSE(brimvale::UserDefaults::standard().contains(preferences::kSkipHiddenFilesKey))
        << "showing the defaults stores nothing";

    // Clicks near the left edge at mid height, which is inside the check box whatever the width of
    // its label.
    QTest::mouseClick(skipHidden, Qt::LeftButton, {}, QPoint(5, skipHidden->height() / 2));
    EXPECT_EQ(brimvale::UserDefaults::standard().boolValue(QStringLiteral("skipHiddenFiles")), false);

    minimumSize->setFocus();
    // From the default 10 KB, two steps down the list 1 KB, 10 KB, 100 KB, 1 MB, 10 MB land on 1
    // MB, which is stored as 1,000,000 bytes.
    QTest::keyClick(minimumSize, Qt::Key_Down); // 100 KB
    QTest::keyClick(minimumSize, Qt::Key_Down); // 1 MB
    EXPECT_EQ(minimumSize->currentText(), QStringLiteral("1 MB"));
    EXPECT_EQ(brimvale::UserDefaults::standard().integerValue(QStringLiteral("minimumDuplicateSize")),
              1'000'000);

    // A new window reads what is stored.
    brimvale::SettingsView reopened(&permissions, &updates);
    EXPECT_FALSE(child<QCheckBox>(reopened, "skipHiddenFiles")->isChecked());
    EXPECT_EQ(child<QComboBox>(reopened, "minimumDuplicateSize")->currentText(), QStringLiteral("1 MB"));
}

// Labels use decimal units, so each item's data is the label's number times 1,000 per unit step.
TEST_F(SettingsView, PickerOptionsCountInTheUnitsOfEverySizeShown)
{
    brimvale::SettingsView view(&permissions, &updates);
    auto* minimumSize = child<QComboBox>(view, "minimumDuplicateSize");
    // The expected order and byte counts: KB means 1,000 bytes here and MB 1,000,000.
    const std::vector<std::pair<QString, qint64>> expected = {
        {"1 KB", 1'000}, {"10 KB", 10'000}, {"100 KB", 100'000}, {"1 MB", 1'000'000}, {"10 MB", 10'000'000}};
    ASSERT_EQ(minimumSize->count(), int(expected.size()));
    for (int i = 0; i < minimumSize->count(); ++i) {
        EXPECT_EQ(minimumSize->itemText(i), expected[i].first);
        EXPECT_EQ(minimumSize->itemData(i).toLongLong(), expected[i].second);
    }

    // A size an earlier version stored in binary units keeps its byte count and is shown as it is, until
    // the user picks another.
    for (const auto& [stored, shown] : {std::pair<qint64, QString>{10'240, "10,240 bytes"},
                                        std::pair<qint64, QString>{1'048'576, "1,048,576 bytes"}}) {
        // For example 10,240 matches none of the five options, yet the picker adds a sixth item
        // labelled "10,240 bytes" with thousands separators, selects it, and leaves the stored
        // value untouched.
        preferences::setMinimumDuplicateSize(stored);
        brimvale::SettingsView older(&permissions, &updates);
        auto* picker = child<QComboBox>(older, "minimumDuplicateSize");
        EXPECT_EQ(picker->currentText(), shown);
        EXPECT_EQ(picker->currentData().toLongLong(), stored);
        EXPECT_EQ(picker->count(), int(expected.size()) + 1);
        EXPECT_EQ(preferences::minimumDuplicateSize(), stored);
    }
    // The first view was built while the default was in effect; after this write and show() it
    // must display 100 KB with no extra byte-count item, so the test expects the picker to follow
    // the store after construction.
    preferences::setMinimumDuplicateSize(100'000);
    view.show();
    EXPECT_EQ(minimumSize->currentText(), QStringLiteral("100 KB"));
    EXPECT_EQ(minimumSize->count(), int(expected.size())) << "no older size to show";

    // A stored size that is no option shows the default choice, and stays stored until the user picks.
    for (const qint64 stored : {qint64(5'000), qint64(-1)}) {
        preferences::setMinimumDuplicateSize(stored);
        brimvale::SettingsView unknownSize(&permissions, &updates);
        EXPECT_EQ(child<QComboBox>(unknownSize, "minimumDuplicateSize")->currentText(),
                  QStringLiteral("10 KB"))
            << stored;
        EXPECT_EQ(brimvale::UserDefaults::standard().integerValue(QStringLiteral("minimumDuplicateSize")),
                  stored);
    }
}

// The view offers no button to grant access; it shows a label while the home folder is unreadable
// and a "Readable" label once the manager reports access.
TEST_F(SettingsView, ThePermissionRowFollowsTheManagerWhileTheWindowIsOpen)
{
    brimvale::SettingsView view(&permissions, &updates);
    view.show();
    EXPECT_EQ(view.findChild<QPushButton*>(QStringLiteral("enableFullDiskAccess")), nullptr)
        << "no button that does nothing here";
    auto* missing = child<QLabel>(view, "homeFolderUnreadable");
    EXPECT_TRUE(missing->isVisible());

    // Flips the probe's answer and asks for a new probe; the wait lets a result that arrives
    // through queued events land before the labels are checked.
    access = true;
    permissions.checkPermission();
    ASSERT_TRUE(QTest::qWaitFor([&] { return permissions.hasFullDiskAccess(); }));
    EXPECT_FALSE(missing->isVisible());
    // The "Readable" label has no object name, so it is found by its text among all labels and
    // must also be visible.
    bool enabledShown = false;
    for (const QLabel* label : view.findChildren<QLabel*>())
        enabledShown |= label->text() == QStringLiteral("Readable") && label->isVisible();
    EXPECT_TRUE(enabledShown);
}

// Cancel must leave the stored flag true; Reset must write false, both over a stored true and
// after the key has been removed.
TEST_F(SettingsView, TheResetAlertWritesFalseOnlyOnReset)
{
    brimvale::SettingsView view(&permissions, &updates);
    view.show();
    preferences::setHasCompletedOnboarding(true);

    QTest::mouseClick(child<QPushButton>(view, "showOnboardingAgain"), Qt::LeftButton);
    // The view exposes the alert it has open, or null when there is none.
    QMessageBox* alert = view.resetOnboardingAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Reset Onboarding"));
    // As wide as its title needs in the title bar, which would otherwise cut it to "Rese…rding".
    EXPECT_GT(
        alert->sizeHint().width(),
        QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(alert->windowTitle()) +
            100);
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("The onboarding screens will be shown next time you open Brimvale."));
    // Closing through Cancel must also clear the view's alert pointer once deferred deletion has
    // run.
    QTest::mouseClick(alertButton(*alert, QStringLiteral("Cancel")), Qt::LeftButton);
    settle();
    EXPECT_EQ(view.resetOnboardingAlert(), nullptr) << "closing the alert in any way ends it";
    EXPECT_TRUE(preferences::hasCompletedOnboarding());

    // "Reset" writes false, also when nothing is stored yet.
    for (int round = 0; round < 2; ++round) {
        if (round == 1)
            brimvale::UserDefaults::standard().remove(preferences::kHasCompletedOnboardingKey);
        // Opens the same alert the button opens, without a click, once per round.
        view.showResetOnboardingAlert();
        ASSERT_NE(view.resetOnboardingAlert(), nullptr);
        QTest::mouseClick(alertButton(*view.resetOnboardingAlert(), QStringLiteral("Reset")), Qt::LeftButton);
        settle();
        EXPECT_EQ(view.resetOnboardingAlert(), nullptr);
        EXPECT_EQ(brimvale::UserDefaults::standard().boolValue(preferences::kHasCompletedOnboardingKey),
                  false);
    }
    EXPECT_TRUE(view.isVisible()) << "the Settings window stays open";
}

// While the fake reports it cannot check, the button is shown but disabled and clicking it starts
// nothing, and the automatic toggle is hidden; the handler calls below switch both.
TEST_F(SettingsView, UpdatesFollowTheManager)
{
    brimvale::SettingsView view(&permissions, &updates);
    view.show();
    auto* checkNow = child<QPushButton>(view, "checkNow");
    auto* automatic = child<QCheckBox>(view, "automaticallyChecksForUpdates");
    EXPECT_TRUE(checkNow->isVisible()) << "an updater of its own offers the check";
    EXPECT_FALSE(checkNow->isEnabled());
    EXPECT_FALSE(automatic->isVisible()) << "no setting that could do nothing";
    QTest::mouseClick(checkNow, Qt::LeftButton);
    EXPECT_EQ(updater->checks, 0);

    // Calls the first handler the view registered, standing in for the updater saying a check may
    // now run; processEvents lets queued updates reach the widgets.
    updater->canCheckHandlers.front()(true);
    QApplication::processEvents();
    EXPECT_TRUE(checkNow->isEnabled());
    ASSERT_TRUE(automatic->isVisible());
    // Clicks inside the toggle near its left edge, as for the check box above.
    QTest::mouseClick(automatic, Qt::LeftButton, {}, QPoint(5, automatic->height() / 2));
    EXPECT_TRUE(updater->automaticChecks) << "the controller's setting is written first";
    EXPECT_TRUE(updates.automaticallyChecksForUpdates()) << "and the published flag at once";
    EXPECT_TRUE(automatic->isChecked());
    QTest::mouseClick(checkNow, Qt::LeftButton);
    EXPECT_EQ(updater->checks, 1);
    // Reporting false again must disable the button again, with the counted check left at one.
    updater->canCheckHandlers.front()(false);
    QApplication::processEvents();
    EXPECT_FALSE(checkNow->isEnabled());
}

// A manager built without a controller stands for this build's updater, with updates left to the
// package manager: no check button, no toggle row, only a caption.
TEST_F(SettingsView, WithThisBuildsUpdaterTheUpdatesCardOffersNoCheckAndNoEmptyRow)
{
    brimvale::UpdateManager packaged;
    brimvale::SettingsView view(&permissions, &packaged);
    view.show();
    QApplication::processEvents();
    auto* checkNow = child<QPushButton>(view, "checkNow");
    EXPECT_TRUE(checkNow->isHidden()) << "updates come through the package manager";
    auto* automatic = child<QCheckBox>(view, "automaticallyChecksForUpdates");
    EXPECT_FALSE(automatic->parentWidget()->isVisible()) << "the toggle's whole row goes";
    // The card holds one row, "Brimvale updates" with its caption, and no line above it.
    const QWidget* card = checkNow->parentWidget()->parentWidget();
    int lines = 0;
    // Only the card's direct children are counted, so a visible horizontal line between rows would
    // show up here; none may be visible.
    for (const auto* frame : card->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly))
        lines += frame->frameShape() == QFrame::HLine && frame->isVisible();
    EXPECT_EQ(lines, 0);
    bool captionShown = false;
    for (const auto* label : card->findChildren<QLabel*>())
        captionShown |= label->isVisible() && label->text().contains(QStringLiteral("package manager"));
    EXPECT_TRUE(captionShown);
}

// An empty application version gives "1.0"; a set version is shown unchanged in the "version"
// label.
TEST_F(SettingsView, VersionFallsBackToOnePointZero)
{
    const QString saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(brimvale::SettingsView::versionText(), QStringLiteral("1.0"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    brimvale::SettingsView view(&permissions, &updates);
    EXPECT_EQ(child<QLabel>(view, "version")->text(), QStringLiteral("0.1.0"));
    // Puts back the version this test found, since other tests read it too.
    QCoreApplication::setApplicationVersion(saved);
}

TEST_F(SettingsView, Screenshot)
{
    // Uses the build's own version so the screenshot matches what users see.
    QCoreApplication::setApplicationVersion(QStringLiteral(BRIMVALE_VERSION));
    // With this build's own updater, as users see it.
    brimvale::UpdateManager packaged;
    brimvale::SettingsWindow window(&permissions, &packaged);
    window.present();
    // The window presents at a fixed 450 by 560.
    EXPECT_EQ(window.size(), QSize(450, 560));
    test::saveScreenshot(window, QStringLiteral("settings.png"));
}

TEST_F(SettingsView, BoxesFieldsAndTheFocusRingStandOutInEitherPalette)
{
    // Unchecked boxes on the form's cards, the picker, and the ring on the first control the window opens
    // on, in the light palette the platform gives and in a dark one a desktop theme sets; with Fusion as
    // the platform gives it and as a desktop theme tool hands it over, wrapped in a proxy of its own.
    preferences::setSkipHiddenFiles(false);
    // Each (behindProxy, dark) pair, so all four combinations of style wrapping and palette are
    // measured.
    const std::pair<bool, bool> looks[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& [behindProxy, dark] : looks) {
        // The optionals scope the style and the palette to one round; they are destroyed when the
        // round ends.
        std::optional<test::ScopedStyle> style;
        if (behindProxy)
            style.emplace(test::themeToolProxy(QStyleFactory::create(QStringLiteral("Fusion"))));
        std::optional<test::ScopedPalette> palette;
        if (dark)
            palette.emplace(test::darkPalette());
        // Names run "light", "dark", "proxy-fusion-light" and "proxy-fusion-dark".
        const QString name = QString(behindProxy ? QStringLiteral("proxy-fusion-") : QString()) +
                             (dark ? QStringLiteral("dark") : QStringLiteral("light"));
        brimvale::SettingsWindow window(&permissions, &updates);
        window.present();
        ASSERT_TRUE(test::activate(window));
        auto* first = child<QCheckBox>(window, "skipHiddenFiles");
        ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == first; }))
            << "the window opens on its first control";
        EXPECT_FALSE(first->isChecked());
        EXPECT_FALSE(child<QCheckBox>(window, "automaticallyChecksForUpdates")->isChecked());
        // Without the proxy the files are named like "settings-unchecked-light.png", with it like
        // "settings-proxy-fusion-dark.png".
        test::saveScreenshot(window, behindProxy ? QStringLiteral("settings-%1.png").arg(name)
                                                 : QStringLiteral("settings-unchecked-%1.png").arg(name));

        test::LowestContrast lowest;
        const QStringList faint = test::contrastProblems(window, &lowest);
        EXPECT_TRUE(faint.isEmpty()) << name.toStdString() << ":\n" << faint.join('\n').toStdString();
        // Contrast ratios run from 1 to 21; the bounds of 20 below make sure a boundary and a ring
        // were actually measured, as their messages say.
        EXPECT_GE(lowest.boundary, brimvale::readableGraphicContrast) << lowest.boundaryName.toStdString();
        EXPECT_LE(lowest.boundary, 21 - 1) << "the boxes and the picker were measured";
        EXPECT_LE(lowest.ring, 21 - 1) << "the rings were measured";
        std::cout << "settings, " << name.toStdString() << ": boundary " << lowest.boundary << " ("
                  << lowest.boundaryName.toStdString() << "), ring " << lowest.ring << " ("
                  << lowest.ringName.toStdString() << ")\n";
        // Measuring must leave focus where the window opened it.
        EXPECT_EQ(QApplication::focusWidget(), first) << "the focus goes back where it was";
    }
}

// Escape hides the window; present() shows it again.
TEST_F(SettingsView, EscapeClosesTheWindow)
{
    brimvale::SettingsWindow window(&permissions, &updates);
    window.present();
    ASSERT_TRUE(test::activate(window));
    test::press(Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    // It comes back as it was.
    window.present();
    EXPECT_TRUE(window.isVisible());
}
