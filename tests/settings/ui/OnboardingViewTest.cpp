/*
 * Tests the onboarding flow of four pages (welcome, features, permission, ready) by clicks, direct
 * calls and key presses. It checks which buttons show and which page dot is lit, that only Get
 * Started stores completion and emits completed, and that the permission page is rebuilt on each
 * visit. It also checks contrast in a dark palette and the focus ring and Return handling on every
 * page. Further tests cover PermissionPage's check cycle and FeaturesPage's rows. The fixtures
 * give a PermissionManager whose access probe reads an atomic flag that the test sets.
 */
#include "settings/ui/OnboardingView.h"

#include "platform/UserDefaults.h"
#include "services/PermissionManager.h"
#include "settings/Preferences.h"
#include "settings/ui/OnboardingPages.h"
#include "settings/ui/PermissionPage.h"
#include "support/Keyboard.h"
#include "support/Palettes.h"
#include "support/Screenshot.h"
#include "support/ShownText.h"
#include "support/TempHome.h"
#include "widgets/TextStyle.h"

#include <QApplication>
#include <QFocusFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>

namespace test = brimvale::test;
namespace preferences = brimvale::preferences;

namespace {

// Which of the page dots is drawn in the accent colour, read from the pixels.
std::vector<int> highlightedDots(const brimvale::OnboardingView& view)
{
    // Renders the dots widget to an image, so the colours are read as drawn.
    const QImage image = view.pageDots()->grab().toImage();
    // The accent as the dots draw it: readable on the window.
    const QColor accent = brimvale::accentIconColor(view.palette(), view.palette().color(QPalette::Window));
    // The centres below are in logical pixels, scaled by the image's device pixel ratio.
    const qreal ratio = image.devicePixelRatio();
    std::vector<int> result;
    for (int index = 0; index < view.totalPages(); ++index) {
        // Dots are 16 logical pixels apart with centres 4 in and 4 down. For example, index 2 at
        // ratio 2 is read at (72, 8).
        const QPoint centre(int((index * 16 + 4) * ratio), int(4 * ratio));
        // Only an exact match with the accent counts, so an anti-aliased edge pixel would not mark
        // a dot.
        if (image.pixelColor(centre) == accent)
            result.push_back(index);
    }
    return result;
}

// Waits until the page-change animation has ended. It returns false if qWaitFor times out, which
// the callers turn into a failed assertion.
bool finishPageChange(const brimvale::OnboardingView& view)
{
    return QTest::qWaitFor([&] { return !view.isChangingPage(); });
}

} // namespace

class OnboardingView : public test::TempHomeTest
{
protected:
    // Atomic so the probe can read it from whichever thread a permission check runs on.
    std::atomic<bool> access = false;
    // The probe reports the current flag, so a check finds no access until a test sets it to true.
    brimvale::PermissionManager permissions{[this] { return access.load(); }};
};

TEST_F(OnboardingView, PagesFollowBackAndNext)
{
    brimvale::OnboardingView view(&permissions);
    view.show();
    // The window opens at a fixed 600 × 500.
    EXPECT_EQ(view.size(), QSize(600, 500));
    EXPECT_EQ(view.currentPage(), 0);
    EXPECT_NE(qobject_cast<brimvale::WelcomePage*>(view.page()), nullptr);
    EXPECT_FALSE(view.backButton()->isVisible());
    EXPECT_TRUE(view.nextButton()->isVisible());
    EXPECT_FALSE(view.getStartedButton()->isVisible());
    EXPECT_EQ(highlightedDots(view), std::vector<int>{0});

    QTest::mouseClick(view.nextButton(), Qt::LeftButton);
    EXPECT_NE(qobject_cast<brimvale::FeaturesPage*>(view.page()), nullptr);
    EXPECT_TRUE(view.backButton()->isVisible());
    QTest::mouseClick(view.nextButton(), Qt::LeftButton);
    EXPECT_EQ(view.currentPage(), 2);
    EXPECT_NE(qobject_cast<brimvale::PermissionPage*>(view.page()), nullptr);
    EXPECT_EQ(highlightedDots(view), std::vector<int>{2});
    QTest::mouseClick(view.nextButton(), Qt::LeftButton);
    EXPECT_NE(qobject_cast<brimvale::ReadyPage*>(view.page()), nullptr);
    EXPECT_TRUE(view.backButton()->isVisible());
    EXPECT_FALSE(view.nextButton()->isVisible());
    EXPECT_TRUE(view.getStartedButton()->isVisible());
    EXPECT_EQ(view.getStartedButton()->text(), QStringLiteral("Get Started"));

    QTest::mouseClick(view.backButton(), Qt::LeftButton);
    EXPECT_EQ(view.currentPage(), 2);
    // The old page is removed only after its fade-out, so the test waits before counting ReadyPage
    // children.
    ASSERT_TRUE(finishPageChange(view));
    EXPECT_EQ(view.findChildren<brimvale::ReadyPage*>().size(), 0) << "the left page is gone once faded";
    EXPECT_FALSE(brimvale::UserDefaults::standard().contains(preferences::kHasCompletedOnboardingKey))
        << "nothing is stored before Get Started";
}

TEST_F(OnboardingView, GetStartedStoresTrueAndReportsCompletion)
{
    brimvale::OnboardingView view(&permissions);
    view.show();
    QSignalSpy completed(&view, &brimvale::OnboardingView::completed);
    // Three steps from page 0 reach the ready page, index 3.
    for (int page = 0; page < 3; ++page)
        view.goNext();
    // Reaching the last page alone does not mark onboarding complete.
    EXPECT_FALSE(preferences::hasCompletedOnboarding());
    QTest::mouseClick(view.getStartedButton(), Qt::LeftButton);
    EXPECT_EQ(completed.count(), 1);
    EXPECT_EQ(brimvale::UserDefaults::standard().boolValue(preferences::kHasCompletedOnboardingKey), true);
}

TEST_F(OnboardingView, ThePermissionPageStartsFreshEachTime)
{
    brimvale::OnboardingView view(&permissions);
    view.show();
    view.goNext();
    view.goNext();
    auto* page = qobject_cast<brimvale::PermissionPage*>(view.page());
    ASSERT_NE(page, nullptr);
    // With access still false, the check ends showing the not-granted hint.
    page->checkAgain();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isChecking(); }));
    EXPECT_TRUE(page->showsNotGrantedHint());

    // Leaves for the ready page and comes back. The pointer is fetched again because the
    // permission page is a new instance after the return.
    view.goNext();
    view.goBack();
    page = qobject_cast<brimvale::PermissionPage*>(view.page());
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->showsNotGrantedHint());
    EXPECT_FALSE(page->notGrantedHint()->isVisible());
}

TEST_F(OnboardingView, Screenshots)
{
    brimvale::OnboardingView view(&permissions);
    // Counts pages from 1 for the file names. The first round shows page 0 without moving.
    for (int page = 1; page <= 4; ++page) {
        if (page > 1)
            view.goNext();
        view.show();
        ASSERT_TRUE(finishPageChange(view));
        test::saveScreenshot(view, QStringLiteral("onboarding-%1.png").arg(page));
    }
}

TEST_F(OnboardingView, TheFeaturesPageReadsInADarkPalette)
{
    // Each feature's symbol on its tinted disc, and the page dots, in a dark palette.
    const test::ScopedPalette dark(test::darkPalette());
    brimvale::OnboardingView view(&permissions);
    view.goNext();
    view.show();
    ASSERT_TRUE(finishPageChange(view));
    // Records the lowest contrasts found, while contrastProblems lists every element judged too
    // faint.
    test::LowestContrast lowest;
    const QStringList faint = test::contrastProblems(view, &lowest);
    EXPECT_TRUE(faint.isEmpty()) << faint.join('\n').toStdString();
    // Icons are held to the graphic threshold, and iconName names the worst one.
    EXPECT_GE(lowest.icon, brimvale::readableGraphicContrast) << lowest.iconName.toStdString();
    test::saveScreenshot(view, QStringLiteral("onboarding-features-dark.png"));
}

class PermissionPage : public test::TempHomeTest
{
protected:
    std::atomic<bool> access = false;
    brimvale::PermissionManager permissions{[this] { return access.load(); }};

    static bool visible(const QWidget* widget) { return widget->isVisible(); }
};

TEST_F(PermissionPage, WithAccessShowsOnlyTheEnabledBadge)
{
    // A separate manager whose probe always grants, so the page starts in the granted state.
    brimvale::PermissionManager granted{[] { return true; }};
    brimvale::PermissionPage page(&granted);
    page.show();
    EXPECT_TRUE(visible(page.enabledBadge()));
    EXPECT_FALSE(visible(page.note()));
    EXPECT_FALSE(visible(page.checkAgainButton()));
    EXPECT_FALSE(visible(page.notGrantedHint()));
}

TEST_F(PermissionPage, ChecksShowTheirProgressAndTheirResult)
{
    brimvale::PermissionPage page(&permissions);
    page.show();
    EXPECT_TRUE(visible(page.note()));
    EXPECT_FALSE(visible(page.enabledBadge()));
    EXPECT_EQ(page.checkAgainButton()->text(), QStringLiteral("Check Again"));
    EXPECT_TRUE(page.checkAgainButton()->isEnabled());

    // A check that finds no access shows the hint.
    QTest::mouseClick(page.checkAgainButton(), Qt::LeftButton);
    // The check runs asynchronously: the page is still checking right after the click, with its
    // button disabled.
    EXPECT_TRUE(page.isChecking());
    EXPECT_EQ(page.checkAgainButton()->text(), QStringLiteral("Checking..."));
    EXPECT_FALSE(page.checkAgainButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.isChecking(); }));
    EXPECT_TRUE(page.showsNotGrantedHint());
    EXPECT_TRUE(visible(page.notGrantedHint()));
    EXPECT_TRUE(page.checkAgainButton()->isEnabled());

    // Another check hides the hint at once; this one finds access.
    access = true;
    page.checkAgain();
    // Starting a check hides the hint at once, before the result is known.
    EXPECT_FALSE(page.showsNotGrantedHint());
    EXPECT_EQ(page.checkAgainButton()->text(), QStringLiteral("Checking..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.isChecking(); }));
    EXPECT_FALSE(page.showsNotGrantedHint());
    EXPECT_TRUE(visible(page.enabledBadge()));
    EXPECT_FALSE(visible(page.note()));
    EXPECT_FALSE(visible(page.checkAgainButton()));
    // The hint fades rather than vanishing, so its visibility is polled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !visible(page.notGrantedHint()); })) << "the hint fades out";
}

TEST_F(PermissionPage, AGoneCheckLeavesTheManagerUpToDate)
{
    // On the heap so the page can be destroyed while its check is running.
    auto page = std::make_unique<brimvale::PermissionPage>(&permissions);
    access = true;
    page->checkAgain();
    // Destroys the page mid-check. The manager must still pick up the granted result.
    page.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return permissions.hasFullDiskAccess(); }));
}

TEST(FeaturesPage, ListsFiveRowsInOrder)
{
    brimvale::FeaturesPage page;
    // The test relies on findChildren giving the rows in the order they were added.
    const auto rows = page.findChildren<brimvale::OnboardingFeatureRow*>();
    const std::vector<std::pair<QString, QString>> expected = {
        {"chart.pie.fill", "Visualize Disk Space"},
        {"doc.on.doc.fill", "Find Duplicates"},
        {"waveform.path.ecg", "AI Tool Health"},
        {"hammer.fill", "Vibe Projects"},
        {"sparkles", "Safe Cleanup"},
    };
    ASSERT_EQ(rows.size(), qsizetype(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rows[i]->icon(), expected[i].first);
        EXPECT_EQ(rows[i]->title(), expected[i].second);
    }
}

TEST_F(OnboardingView, ReturnGoesThroughEveryPageWhenTheWindowFocusedNext)
{
    // The window gives its first button the focus when it is activated: "Next" on the first page. Hidden
    // on the last page, it must not hand the focus on to "Back", which would take the next Return.
    brimvale::OnboardingView view(&permissions);
    ASSERT_TRUE(test::activate(view));
    // Gives Next the focus as activation would, before any key is pressed.
    view.nextButton()->setFocus(Qt::ActiveWindowFocusReason);
    QSignalSpy completed(&view, &brimvale::OnboardingView::completed);
    // Three Returns move through pages 1, 2 and 3.
    for (int page = 1; page < 4; ++page) {
        test::press(Qt::Key_Return);
        ASSERT_EQ(view.currentPage(), page);
    }
    // On the last page, where Next is hidden, the focus did not pass to Back.
    EXPECT_NE(QApplication::focusWidget(), view.backButton());
    // A fourth Return completes onboarding and stays on page 3.
    test::press(Qt::Key_Return);
    EXPECT_EQ(view.currentPage(), 3);
    EXPECT_EQ(completed.count(), 1);
}

TEST_F(OnboardingView, EveryPageOpensWithARingOnTheButtonReturnPresses)
{
    // Returns the widget inside the first visible focus frame of the window, or nullptr when no
    // ring shows.
    const auto ringAround = [](const brimvale::OnboardingView& view) -> const QWidget* {
        for (const auto* frame : view.window()->findChildren<QFocusFrame*>())
            if (frame->isVisible())
                return frame->widget();
        return nullptr;
    };
    brimvale::OnboardingView view(&permissions);
    ASSERT_TRUE(test::activate(view));
    // The window's activation alone brings no ring: the first page gives it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ringAround(view) != nullptr; }));
    EXPECT_EQ(ringAround(view), view.nextButton());
    // Also when the page changes by a click.
    for (int page = 1; page < 4; ++page) {
        QTest::mouseClick(view.nextButton(), Qt::LeftButton);
        ASSERT_EQ(view.currentPage(), page);
        // Pages 1 and 2 have Next as their default button, and page 3 has Get Started.
        QPushButton* pageDefault = page < 3 ? view.nextButton() : view.getStartedButton();
        EXPECT_TRUE(pageDefault->hasFocus()) << page;
        EXPECT_EQ(ringAround(view), pageDefault) << page;
    }
}

TEST_F(OnboardingView, ReturnPressesNextAndThenGetStarted)
{
    brimvale::OnboardingView view(&permissions);
    ASSERT_TRUE(test::activate(view));
    QSignalSpy completed(&view, &brimvale::OnboardingView::completed);
    for (int page = 1; page < 4; ++page) {
        test::press(Qt::Key_Return);
        EXPECT_EQ(view.currentPage(), page);
    }
    EXPECT_TRUE(view.getStartedButton()->isVisible());
    EXPECT_EQ(completed.count(), 0);
    // A focused "Back" takes Return for itself.
    view.backButton()->setFocus(Qt::TabFocusReason);
    test::press(Qt::Key_Return);
    // Back handled the Return, moving from page 3 to 2.
    EXPECT_EQ(view.currentPage(), 2);
    // With the focus on the view, no button claims the Return, so it presses Next again to reach
    // page 3.
    view.setFocus();
    test::press(Qt::Key_Return);
    // The keypad Enter then presses Get Started, and that alone emits completed once.
    test::press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(completed.count(), 1);
    EXPECT_TRUE(preferences::hasCompletedOnboarding());
}
