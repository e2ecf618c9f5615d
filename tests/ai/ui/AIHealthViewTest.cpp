/*
 * GoogleTest cases for the AI health screen, run through a fixture that joins a view model to fake
 * scan and archive engines whose jobs the tests finish by hand. A typical test first shows the
 * view, which starts a scan. It then waits until the fake holds that scan, completes it with a
 * fixture report, and checks what the view shows: content, toolbar item, overlay, focus or text.
 * Other tests resize the window, switch palettes, follow the focus through a cleanup, ask where a
 * reveal leads, and open folder choosers that outlive the screen they came from.
 */
#include "ai/ui/AIHealthView.h"

#include "AIHealthFakes.h"
#include "AIHealthFixtures.h"
#include "AILayerFixtures.h"
#include "ai/ui/AICleanupTopBar.h"
#include "ai/ui/AIHealthAlertPresenter.h"
#include "ai/ui/AIHealthChoosers.h"
#include "ai/ui/AIHealthEmptyView.h"
#include "ai/ui/AIHealthOverviewView.h"
#include "ai/ui/AIHealthReportView.h"
#include "ai/ui/AIHealthScanningView.h"
#include "ai/ui/AIHealthStatusHeader.h"
#include "ai/ui/AIHealthViewModel.h"
#include "ai/ui/CleanupProgressOverlay.h"
#include "ai/ui/ProjectArchiveProgressOverlay.h"
#include "ai/ui/VibeProjectsView.h"
#include "base/ByteCountFormatter.h"
#include "platform/UserDefaults.h"
#include "services/PermissionManager.h"
#include "support/Keyboard.h"
#include "support/Palettes.h"
#include "support/Screenshot.h"
#include "support/ShownText.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "widgets/ElidedLabel.h"
#include "widgets/FolderChooserDialog.h"
#include "widgets/TextStyle.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace bv = brimvale;
namespace fs = std::filesystem;
using bv::test::waitUntil;
using Item = bv::AIHealthView::ToolBarItem;
using namespace bv::test::aifixtures;

// Each test gets a temporary home, fresh fake engines, a model over them, a permission manager
// whose callback answers true, and defaults stored under the temporary config home. It also gets a
// view that is built here but not shown, and two path lists that record which reveal opener ran.
class AIHealthView : public bv::test::TempHomeTest
{
protected:
    // The view is destroyed first; only then do the fakes release the jobs they still hold, so no
    // held job is finished while a screen still watches the model.
    void TearDown() override
    {
        view.reset();
        engine->releaseAll();
        archiver->releaseAll();
    }

    /// Shows the screen (which starts the first scan) and completes that scan with `report`.
    /// Safe Clean confirmed while its button has the focus, its rescan answered with `rescan`, and its
    /// result alert closed with Escape; then this window active again, as a desktop makes it (the offscreen
    /// platform gives no window back after a dialog).
    void safeCleanFromItsButton(const bv::AIHealthReport& rescan)
    {
        // The overview report leaves something to Safe Clean, which is what lets the button start
        // out enabled.
        showWithReport(overviewReport(tempHome.home()));
        ASSERT_TRUE(bv::test::activate(*view));
        QPushButton& safe = view->reportView()->cleanupBar().safeButton();
        ASSERT_TRUE(safe.isEnabled());
        safe.setFocus(Qt::TabFocusReason);
        // The review was confirmed: the run starts and its overlay takes the focus.
        model.setShowSafeCleanupConfirmation(true);
        model.startSafeCleanup();
        ASSERT_NE(view->overlay(), nullptr);
        // Order matters: the cleanup job is answered first, and only then does the follow-up
        // rescan reach the fake. The caller's report decides whether the Safe button ends enabled.
        ASSERT_TRUE(waitUntil([&] { return engine->safeCleanups.waiting() == 1; }));
        engine->safeCleanups.complete({});
        ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 1; }));
        engine->scans.complete(rescan);
        ASSERT_TRUE(waitUntil([&] { return view->overlay() == nullptr; }));
        // Escape is sent only once the presenter's result dialog exists and is the active window,
        // so that the key reaches the dialog.
        ASSERT_TRUE(waitUntil([&] { return view->presenter().dialog() != nullptr; }));
        QDialog* result = view->presenter().dialog();
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == result; }));
        QTest::keyClick(result, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return view->presenter().dialog() == nullptr; }));
        ASSERT_TRUE(bv::test::activate(*view));
    }

    // Shows the view at 1100 by 800 unless told otherwise. It waits for the scan that show()
    // starts, answers it with report, and returns once the model holds a report, has stopped
    // scanning, and the report view is the shown content.
    void showWithReport(const bv::AIHealthReport& report, QSize size = {1100, 800})
    {
        view->resize(size);
        view->show();
        ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 1; }));
        engine->scans.complete(report);
        ASSERT_TRUE(waitUntil([&] { return model.report().has_value() && !model.isScanning(); }));
        ASSERT_NE(view->reportView(), nullptr);
        ASSERT_EQ(view->currentContent(), view->reportView());
    }
    // Rebuilds the view over the same model, permissions, defaults and openers. Tests call it
    // after changing the palette or the stored layer, so the new screen reads them when it is
    // made.
    void makeView()
    {
        view = std::make_unique<bv::AIHealthView>(model, permissions, defaults, bv::AIHealthReveal(openers));
    }

    // The model shares these fakes, so the test keeps handles for answering the scans, cleanups,
    // plans and archives that the model starts.
    std::shared_ptr<bv::test::FakeAIHealthEngine> engine = std::make_shared<bv::test::FakeAIHealthEngine>();
    std::shared_ptr<bv::test::FakeArchiveEngine> archiver = std::make_shared<bv::test::FakeArchiveEngine>();
    bv::AIHealthViewModel model{engine, archiver};
    // The callback always answers true, and the first test checks that this flag reaches the scan.
    bv::PermissionManager permissions{[] { return true; }};
    // Defaults live in a file under the temporary config home, so a stored layer choice lasts only
    // for one test.
    bv::UserDefaults defaults{tempHome.configHome() / "Brimvale/defaults.json"};
    // Paths handed to the select-item opener.
    std::vector<fs::path> selected;
    // Paths handed to the opener that reports an item as gone.
    std::vector<fs::path> missing;
    // The first opener records into selected and the second into missing; the reveal test checks
    // which one ran.
    bv::AIHealthReveal::Openers openers{[this](const fs::path& item) { selected.push_back(item); },
                                        [this](const fs::path& item) { missing.push_back(item); }};
    // Built at once but not shown, which the first test relies on: a view that has been made but
    // not shown starts no scan.
    std::unique_ptr<bv::AIHealthView> view = [this] {
        return std::make_unique<bv::AIHealthView>(model, permissions, defaults, bv::AIHealthReveal(openers));
    }();
};

// The first show starts a scan, a second show during it starts nothing, cancelling leaves the
// empty view, and its button scans again.
TEST_F(AIHealthView, FirstShowScansAndCancelLeavesTheEmptyView)
{
    EXPECT_FALSE(model.isScanning()); // made, not shown: nothing starts
    view->resize(900, 640);
    view->show();
    ASSERT_TRUE(model.isScanning());
    // At most one scan may have reached the fake at this point; the wait below makes sure it has.
    EXPECT_TRUE(engine->scans.count() <= 1);
    EXPECT_EQ(view->currentContent(), &view->scanningView());
    EXPECT_EQ(bv::AIHealthView::toolBarItem(model), Item::cancel);
    EXPECT_EQ(view->scanningView().shownStep(), "Preparing AI tool health scan");
    ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 1; }));
    EXPECT_TRUE(engine->scans.last()); // the permission manager's flag
    // A progress line from the fake has to replace the preparing text in the scanning view.
    engine->scans.report(QStringLiteral("Measuring Claude Code data in ~/.claude"));
    ASSERT_TRUE(waitUntil(
        [&] { return view->scanningView().shownStep() == "Measuring Claude Code data in ~/.claude"; }));
    bv::test::saveScreenshot(*view, QStringLiteral("ai-health-scanning.png"));

    // Shown again while scanning: nothing new starts.
    view->hide();
    view->show();
    // Pending events run before counting, so a scan that the second show might queue would already
    // be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(engine->scans.count(), 1u);

    // cancelScan is static and works on the model alone; with no report yet, the view falls back
    // to its empty view.
    bv::AIHealthView::cancelScan(model);
    EXPECT_EQ(view->currentContent(), &view->emptyView());
    EXPECT_EQ(bv::AIHealthView::toolBarItem(model), Item::scan);
    bv::test::saveScreenshot(*view, QStringLiteral("ai-health-empty.png"));

    // "Run Health Scan" scans again.
    view->emptyView().scanButton().click();
    EXPECT_TRUE(model.isScanning());
    EXPECT_EQ(view->currentContent(), &view->scanningView());
}

// Every layer is checked with a full report at the default width, for visible text problems and
// for running chips that are not cut short.
TEST_F(AIHealthView, EveryLayerSpeaksOfLinuxAndCountsWell)
{
    // A report with something in every part, and sessions and projects as a few weeks of work leave them.
    auto report = overviewReport(tempHome.home());
    report.sessionAnalysis = bv::test::ailayers::sessionAnalysis(tempHome.home());
    report.vibeProjects = bv::test::ailayers::projects(tempHome.home());
    showWithReport(report); // at the window's default width, 1100
    QStringList problems;
    // A running tool's chip says "Running" whole, however many tools there are.
    view->reportView()->selectLayer(QStringLiteral("overview"));
    QApplication::processEvents();
    int running = 0;
    // Only status chips whose text starts with "Running" are checked; for them the shown text must
    // equal the full text, which means no elision.
    for (auto* status : view->findChildren<bv::ElidedLabel*>(QStringLiteral("chipStatus"))) {
        if (!status->text().startsWith(QStringLiteral("Running")))
            continue;
        ++running;
        EXPECT_EQ(status->shownText(), status->text());
    }
    EXPECT_GE(running, 1);
    // Each layer is selected, and its events are processed before shownTextProblems inspects what
    // is visible. Problems carry the layer's name and are reported together at the end, so one
    // failure lists them all.
    for (const char* layer : {"overview", "sessions", "projects"}) {
        view->reportView()->selectLayer(QString::fromLatin1(layer));
        QApplication::processEvents();
        for (const QString& problem : bv::test::shownTextProblems(*view))
            problems.append(QString::fromLatin1(layer) + QStringLiteral(": ") + problem);
    }
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

TEST_F(AIHealthView, EveryLayerReadsInADarkPalette)
{
    // The dark palette stays in effect for this whole test, and the view is rebuilt under it.
    const bv::test::ScopedPalette dark(bv::test::darkPalette());
    makeView(); // made in the dark palette, as a program started in it
    // The stored preference opens the overview first; the loop also ends on the overview, so the
    // last screenshot shows that layer.
    defaults.setString(QStringLiteral("selectedAIHealthLayer"), QStringLiteral("overview"));
    auto report = overviewReport(tempHome.home());
    report.sessionAnalysis = bv::test::ailayers::sessionAnalysis(tempHome.home());
    report.vibeProjects = bv::test::ailayers::projects(tempHome.home());
    showWithReport(report);
    QStringList problems;
    for (const char* layer : {"sessions", "projects", "overview"}) {
        view->reportView()->selectLayer(QString::fromLatin1(layer));
        QApplication::processEvents();
        for (const QString& problem : bv::test::contrastProblems(*view))
            problems.append(QString::fromLatin1(layer) + QStringLiteral(": ") + problem);
        // Only the projects layer gets its own screenshot inside the loop.
        if (std::string(layer) == "projects")
            bv::test::saveScreenshot(*view, QStringLiteral("ai-projects-dark.png"));
    }
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    bv::test::saveScreenshot(*view, QStringLiteral("ai-health-overview-dark.png"));
}

// The overview of a full report, and then a rescan over it that keeps the report on screen, locks
// cleanup and refreshes the headline when it ends.
TEST_F(AIHealthView, OverviewOfAReportAndARescanOverIt)
{
    defaults.setString(QStringLiteral("selectedAIHealthLayer"), QStringLiteral("overview"));
    showWithReport(overviewReport(tempHome.home()), {1100, 2000});
    bv::AIHealthReportView& report = *view->reportView();
    ASSERT_NE(report.overview(), nullptr);
    // On the overview layer there is no caption. The refresh bar appears only while a rescan runs
    // over a report that is already shown.
    EXPECT_FALSE(report.showsCaption());
    EXPECT_FALSE(report.showsRefreshBar());
    EXPECT_EQ(report.overview()->sectionTitles(),
              QStringList({"Detected AI & Vibe Coding Tools", "Safe Cleanup Details", "Findings",
                           "Active AI Coding Tool Processes", "Known AI Tool Data"}));
    EXPECT_EQ(report.overview()->statusHeader().headline(), "Immediate attention recommended");
    EXPECT_EQ(report.overview()->metricCards().size(), 7u);
    EXPECT_TRUE(report.cleanupBar().safeButton().isEnabled());
    EXPECT_TRUE(report.cleanupBar().fullButton().isEnabled());
    bv::test::saveScreenshot(*view, QStringLiteral("ai-health-overview.png"));

    // A rescan does not switch to the scanning view. The report stays, the refresh bar and the
    // header's refresh line appear, and the toolbar offers Cancel.
    bv::AIHealthView::startScan(model, permissions);
    EXPECT_EQ(view->currentContent(), view->reportView());
    EXPECT_TRUE(report.showsRefreshBar());
    EXPECT_TRUE(report.overview()->statusHeader().showsRefreshLine());
    EXPECT_EQ(bv::AIHealthView::toolBarItem(model), Item::cancel);
    // While scanning, both cleanup buttons are disabled, and their tooltips say that nothing is
    // ready.
    for (QPushButton* button : {&report.cleanupBar().safeButton(), &report.cleanupBar().fullButton()})
        EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(report.cleanupBar().safeButton().toolTip(),
              "No inactive AI tool caches or logs are currently safe to clean");
    EXPECT_EQ(report.cleanupBar().fullButton().toolTip(),
              "No supported uninstalled AI editor data is ready for Full Clean");
    // Disabled, they keep their labels with the sizes (their contrast: ProminentButton's tests).
    EXPECT_EQ(report.cleanupBar().safeButton().text(), "Safe Clean " + bv::formatByteCount(734'003'200));
    view->resize(1100, 640);
    bv::test::saveScreenshot(*view, QStringLiteral("ai-health-disabled-cleanup.png"));

    ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 1; }));
    // A report with nothing to clean changes the headline to stable and brings the Safe Clean size
    // down to formatByteCount(0).
    engine->scans.complete(cleanupReport({}, {}));
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    EXPECT_FALSE(report.showsRefreshBar());
    ASSERT_NE(report.overview(), nullptr); // the chosen layer stays
    EXPECT_FALSE(report.overview()->statusHeader().showsRefreshLine());
    EXPECT_EQ(report.overview()->statusHeader().headline(), "AI tool health looks stable");
    EXPECT_EQ(report.cleanupBar().safeButton().text(), "Safe Clean " + bv::formatByteCount(0));
}

// The cleanup bar shortens its labels in a narrow window and restores them when the window is wide
// again.
TEST_F(AIHealthView, CleanupBarGoesCompactWhenNarrowAndBackWhenWide)
{
    showWithReport(overviewReport(tempHome.home()));
    bv::AICleanupTopBar& bar = view->reportView()->cleanupBar();
    const QString safeSize = bv::formatByteCount(734'003'200);
    EXPECT_FALSE(bar.isCompact());
    EXPECT_EQ(bar.safeButton().text(), "Safe Clean " + safeSize);

    // At 560 px the bar goes compact: "Safe Clean" becomes "Safe", and the tooltip carries the
    // full description. The check waits because the switch follows the relayout after the resize.
    view->resize(560, 800);
    ASSERT_TRUE(waitUntil([&] { return bar.isCompact(); }));
    EXPECT_EQ(bar.safeButton().text(), "Safe " + safeSize);
    EXPECT_TRUE(bar.fullButton().text().startsWith("Full "));
    EXPECT_EQ(bar.safeButton().toolTip(), "Move re-creatable AI tool caches and logs to Trash");
    EXPECT_EQ(bar.fullButton().toolTip(),
              "Review uninstalled editor data before moving complete allowlisted roots to Trash");

    view->resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return !bar.isCompact(); }));
    // 1,952,000,000 bytes is the overview fixture's Full Clean total.
    EXPECT_EQ(bar.fullButton().text(), "Full Clean " + bv::formatByteCount(1'952'000'000));
    EXPECT_EQ(bar.safeButton().toolTip(), "Move re-creatable AI tool caches and logs to Trash");

    // Pressing Safe Clean opens its review, nothing more.
    bar.safeButton().click();
    EXPECT_TRUE(model.showSafeCleanupConfirmation());
    EXPECT_FALSE(model.isCleaning());
}

// A cleanup whose rescan still leaves something to clean returns the focus to the Safe button
// after the overlay and the result dialog close.
TEST_F(AIHealthView, AfterACleanupAndItsResultTheFocusIsBackOnTheButton)
{
    ASSERT_NO_FATAL_FAILURE(safeCleanFromItsButton(overviewReport(tempHome.home())));
    EXPECT_EQ(QApplication::focusWidget(), &view->reportView()->cleanupBar().safeButton());
}

// A cleanup whose rescan leaves nothing disables the focused button; the focus moves on and stays
// there even after the button comes back.
TEST_F(AIHealthView, ACleanupThatDisablesItsButtonLeavesTheFocusOnTheNextControlForGood)
{
    // The rescan finds nothing left to clean: the button that had the focus ends disabled.
    ASSERT_NO_FATAL_FAILURE(safeCleanFromItsButton(cleanupReport({}, {})));
    QPushButton& safe = view->reportView()->cleanupBar().safeButton();
    ASSERT_FALSE(safe.isEnabled());

    // The next control of the screen after it, in Tab order, has the focus: not the sidebar, not nowhere.
    QWidget* next = safe.nextInFocusChain();
    while (next != &safe && !(view->isAncestorOf(next) && next->isVisible() && next->isEnabled() &&
                              (next->focusPolicy() & Qt::TabFocus)))
        next = next->nextInFocusChain();
    ASSERT_NE(next, &safe);
    EXPECT_EQ(QApplication::focusWidget(), next);

    // Minutes later a scan enables the button again: the focus stays where it is.
    bv::AIHealthView::startScan(model, permissions);
    ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 1; }));
    engine->scans.complete(overviewReport(tempHome.home()));
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning() && safe.isEnabled(); }));
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), next);
}

// The cleanup and archive overlays cover the report and take clicks; the archive overlay shows
// cancel and percentage only once the archive itself is running.
TEST_F(AIHealthView, OverlaysCoverTheScreenAndSwallowClicks)
{
    showWithReport(overviewReport(tempHome.home()));
    // The cleanup starts straight from the model; while it runs the toolbar offers nothing.
    model.setShowSafeCleanupConfirmation(true);
    model.startSafeCleanup();
    auto* cleanup = dynamic_cast<bv::CleanupProgressOverlay*>(view->overlay());
    ASSERT_NE(cleanup, nullptr);
    EXPECT_EQ(cleanup->title(), "Safe Cleaning AI Tool Data");
    EXPECT_EQ(cleanup->status(), "Preparing safe cleanup");
    EXPECT_EQ(bv::AIHealthView::toolBarItem(model), Item::none);
    ASSERT_TRUE(waitUntil([&] { return engine->safeCleanups.waiting() == 1; }));
    engine->safeCleanups.report(QStringLiteral("Moving Claude Code cache to Trash"));
    ASSERT_TRUE(waitUntil([&] { return cleanup->status() == "Moving Claude Code cache to Trash"; }));
    bv::test::saveScreenshot(*view, QStringLiteral("ai-health-safe-clean-overlay.png"));

    // The clean-up buttons lie under the overlay: a click there reaches the overlay and nothing else.
    QPushButton& fullButton = view->reportView()->cleanupBar().fullButton();
    // The centre of the Full button is mapped into view coordinates. childAt must find the overlay
    // or one of its children there, which shows the overlay lies on top.
    const QPoint onButton = fullButton.mapTo(view.get(), fullButton.rect().center());
    QWidget* hit = view->childAt(onButton);
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(hit == cleanup || cleanup->isAncestorOf(hit));
    // The click goes to the widget that was hit, at the same point; Full Clean's review must stay
    // closed.
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(view.get(), onButton));
    EXPECT_FALSE(model.showFullCleanupConfirmation());

    // A finished cleanup triggers a rescan; the overlay is waited away only after that rescan is
    // answered.
    engine->safeCleanups.complete({});
    ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 1; }));
    engine->scans.complete(overviewReport(tempHome.home()));
    ASSERT_TRUE(waitUntil([&] { return view->overlay() == nullptr; }));
    model.setCleanupResultMessage(std::nullopt);

    // The archive: no cancel while the plan is prepared, then "Cancel Archive" with the bar.
    model.prepareProjectArchive(project(tempHome.home() / "dev/demo"), tempHome.scratch());
    auto* archive = dynamic_cast<bv::ProjectArchiveProgressOverlay*>(view->overlay());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->title(), "Preparing Project Archive");
    EXPECT_TRUE(archive->cancelButton().isHidden());
    EXPECT_FALSE(archive->showsBar());
    ASSERT_TRUE(waitUntil([&] { return archiver->plans.waiting() == 1; }));
    // A completed plan raises the archive confirmation. startProjectArchive replaces the overlay,
    // so the pointer is fetched again.
    archiver->plans.complete(archivePlan(tempHome.scratch() / "demo-Brimvale-2025-03-04"));
    ASSERT_TRUE(waitUntil([&] { return model.showProjectArchiveConfirmation(); }));
    model.startProjectArchive();
    archive = dynamic_cast<bv::ProjectArchiveProgressOverlay*>(view->overlay());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->title(), "Creating Project Archive");
    EXPECT_FALSE(archive->cancelButton().isHidden());
    ASSERT_TRUE(waitUntil([&] { return archiver->archives.waiting() == 1; }));
    // The fraction 0.42 must show as "42%".
    archiver->archives.report(QStringLiteral("Copying 5,185 of 12,345 files"), 0.42);
    ASSERT_TRUE(waitUntil([&] { return archive->percentage() == "42%"; }));
    EXPECT_TRUE(archive->showsBar());
    bv::test::saveScreenshot(*view, QStringLiteral("ai-health-archive-overlay.png"));
    // 57 of 100 is 0.57, a hair under it in binary: still 57.
    archiver->archives.report(QStringLiteral("Copying 57 of 100 files"), 0.57);
    ASSERT_TRUE(waitUntil([&] { return archive->percentage() == "57%"; }));

    // Cancel changes the overlay's status and marks the model's archive task as cancelled.
    archive->cancelButton().click();
    EXPECT_EQ(archive->status(), "Stopping after the current file");
    EXPECT_TRUE(model.archiveTask()->isCancelled());
}

// The stored layer picks the starting layer. A stored value that names none of the three layers
// shows the projects layer with no segment checked, and a click stores the new choice.
TEST_F(AIHealthView, LayerPickerFollowsTheStoredPreference)
{
    defaults.setString(QStringLiteral("selectedAIHealthLayer"), QStringLiteral("timeline"));
    showWithReport(overviewReport(tempHome.home()));
    bv::AIHealthReportView& report = *view->reportView();
    const auto segments = report.segments();
    ASSERT_EQ(segments.size(), 3);
    EXPECT_EQ(segments[0]->text(), "Overview");
    // The segment labels carry counts from the fixture: one session and one project.
    EXPECT_EQ(segments[1]->text(), "AI Sessions 1");
    EXPECT_EQ(segments[2]->text(), "Vibe Projects 1");
    for (QPushButton* segment : segments)
        EXPECT_FALSE(segment->isChecked());
    EXPECT_EQ(report.currentLayer()->objectName(), "projectsLayer");
    EXPECT_TRUE(report.showsCaption());

    // A click stores that layer's key in defaults and checks its segment.
    segments[0]->click();
    EXPECT_EQ(defaults.stringValue(QStringLiteral("selectedAIHealthLayer")), "overview");
    EXPECT_TRUE(segments[0]->isChecked());
    EXPECT_NE(report.overview(), nullptr);
    EXPECT_FALSE(report.showsCaption());
    segments[1]->click();
    EXPECT_EQ(report.currentLayer()->objectName(), "sessionsLayer");
    EXPECT_TRUE(report.showsCaption());

    // Absent, the preference shows the projects layer with its segment checked.
    defaults.remove(QStringLiteral("selectedAIHealthLayer"));
    // The model keeps its report, so the rebuilt view has a report view as soon as it is shown,
    // without another scan being answered.
    view.reset();
    makeView();
    view->show();
    EXPECT_TRUE(view->reportView()->segments()[2]->isChecked());
}

// The layer picker must not move or change width when the checked segment changes, at three window
// widths, and only the checked segment takes the accent fill.
TEST_F(AIHealthView, LayerPickerKeepsOneWidthAndPlaceOnEveryLayer)
{
    showWithReport(overviewReport(tempHome.home()));
    bv::AIHealthReportView& report = *view->reportView();
    const auto segments = report.segments();
    // A widget's rectangle in view coordinates, compared across clicks.
    const auto place = [&](QWidget* widget) {
        return QRect(widget->mapTo(view.get(), QPoint()), widget->size());
    };
    // Samples the pixel 6 px in from a segment's left edge at mid-height as its fill colour.
    const auto fill = [](QPushButton* segment) {
        const QImage image = segment->grab().toImage();
        return image.pixelColor(6, image.height() / 2);
    };
    const QColor accent = bv::accentColor(view->palette());
    std::vector<QImage> shots;
    // At each width every segment is clicked in turn, and all segment rectangles must match those
    // seen after the first click.
    for (const int width : {1100, 1600, 650}) {
        view->resize(width, 800);
        std::optional<std::vector<QRect>> first;
        for (QPushButton* chosen : segments) {
            chosen->click();
            QApplication::processEvents();
            std::vector<QRect> places;
            for (QPushButton* segment : segments)
                places.push_back(place(segment));
            if (!first)
                first = places;
            EXPECT_EQ(places, *first) << width << " px, " << chosen->text().toStdString();
            // The checked segment is filled with the accent colour; the others are not.
            for (QPushButton* segment : segments) {
                const QColor colour = fill(segment);
                // A hue within 20 of the accent with saturation above 100 counts as accent-filled;
                // an unchecked segment must stay below 60 saturation.
                const int hueDistance = std::abs(colour.hue() - accent.hue());
                if (segment == chosen)
                    EXPECT_TRUE(hueDistance < 20 && colour.saturation() > 100)
                        << segment->text().toStdString() << " " << colour.name().toStdString();
                else
                    EXPECT_LT(colour.saturation(), 60) << segment->text().toStdString();
            }
            // Only at 1100 px is the top 130 px band grabbed, once per layer, which gives three
            // shots.
            if (width == 1100)
                shots.push_back(view->grab(QRect(0, 0, width, 130)).toImage());
        }
        // The picker follows the window: at most 560 px, narrower only where the window leaves less.
        EXPECT_LE(first->back().right() - first->front().left() + 1, 560);
    }

    // The three layers one below the other, as a user switching between them sees the bar.
    QImage sheet(shots.front().width(), 3 * shots.front().height() + 20, QImage::Format_RGB32);
    sheet.fill(Qt::darkGray);
    QPainter painter(&sheet);
    for (std::size_t i = 0; i < shots.size(); ++i)
        painter.drawImage(0, static_cast<int>(i) * (shots.front().height() + 10), shots[i]);
    painter.end();
    // The directory is created before saving, since it may not exist yet.
    QDir().mkpath(QStringLiteral(BRIMVALE_SCREENSHOT_DIR));
    EXPECT_TRUE(sheet.save(QStringLiteral(BRIMVALE_SCREENSHOT_DIR "/ai-health-layers.png")));
}

// A running tool's status text stays whole and inside its chip at three widths.
TEST_F(AIHealthView, ToolChipsKeepTheRunningStatusWhole)
{
    defaults.setString(QStringLiteral("selectedAIHealthLayer"), QStringLiteral("overview"));
    showWithReport(overviewReport(tempHome.home()), {1100, 1400});
    // The expected status text, with an em dash between its two parts.
    const QString running = QStringLiteral("Running \u2014 cleanup locked");
    for (const int width : {1100, 1600, 650}) {
        view->resize(width, 1400);
        QApplication::processEvents();
        bool found = false;
        for (auto* status : view->findChildren<bv::ElidedLabel*>(QStringLiteral("chipStatus"))) {
            if (status->text() != running)
                continue;
            found = true;
            EXPECT_EQ(status->toolTip(), running);
            // The columns are as wide as a running tool's status needs.
            EXPECT_EQ(status->shownText(), running) << width;
            // Inside its chip.
            EXPECT_LE(status->mapTo(status->parentWidget(), QPoint(status->width(), 0)).x(),
                      status->parentWidget()->width());
        }
        EXPECT_TRUE(found) << width;
        if (width == 650)
            bv::test::saveScreenshot(*view, QStringLiteral("ai-health-overview-narrow.png"));
    }
}

// Reveal reports an item as gone when its path cannot exist, and selects an item that does exist;
// stepFor decides which of the two openers runs.
TEST_F(AIHealthView, RevealSelectsWhatExistsAndSaysWhatIsGone)
{
    // A regular file stands where a folder is expected: the missing item inside it is reported as gone, and
    // nothing is handed to an opener.
    const fs::path file = tempHome.scratch() / "notes.desktop";
    bv::test::writeFile(file, "[Desktop Entry]\nExec=touch /tmp/never\n");
    auto report = cleanupReport({}, {});
    bv::AIArtifact artifact;
    artifact.url = file / "missing";
    report.artifacts = {artifact};
    defaults.setString(QStringLiteral("selectedAIHealthLayer"), QStringLiteral("overview"));
    showWithReport(report);

    // The single artifact gives exactly one reveal button.
    auto buttons = view->findChildren<QToolButton*>(QStringLiteral("revealButton"));
    ASSERT_EQ(buttons.size(), 1);
    buttons.front()->click();
    EXPECT_EQ(missing, std::vector<fs::path>{file / "missing"});
    EXPECT_TRUE(selected.empty());

    // A missing item in a folder is gone all the same (a project folder removed since the scan); an item
    // that exists, a link included, is only ever selected.
    using Step = bv::AIHealthReveal::Step;
    // A path that does not exist in a folder yields missing, an existing file yields selectItem,
    // and a relative path yields no step.
    EXPECT_EQ(bv::AIHealthReveal::stepFor(tempHome.scratch() / "gone"),
              (Step{Step::Kind::missing, tempHome.scratch() / "gone"}));
    EXPECT_EQ(bv::AIHealthReveal::stepFor(file), (Step{Step::Kind::selectItem, file}));
    // The link points at an existing folder; stepFor selects the link's own path rather than its
    // target.
    fs::create_symlink(tempHome.scratch(), tempHome.root() / "link");
    EXPECT_EQ(bv::AIHealthReveal::stepFor(tempHome.root() / "link"),
              (Step{Step::Kind::selectItem, tempHome.root() / "link"}));
    EXPECT_EQ(bv::AIHealthReveal::stepFor("relative/path"), std::nullopt);
}

// A folder chooser stays open while the screens behind it are destroyed and rebuilt, and its
// choice is held until a screen is shown.
TEST_F(AIHealthView, AChooserOutlivesItsScreenAndItsChoiceReachesTheScreenShownNext)
{
    QWidget window;
    // The choosers belong to the test and are parented to a plain window, not to the view, so they
    // survive each view reset.
    bv::AIHealthChoosers choosers(&window);
    // Each new screen is given the same choosers.
    const auto makeScreen = [&] {
        view = std::make_unique<bv::AIHealthView>(model, permissions, defaults, bv::AIHealthReveal(openers),
                                                  &choosers);
        view->resize(1100, 800);
    };
    makeScreen();
    showWithReport(overviewReport(tempHome.home())); // the projects layer, with its "Add Folder"
    ASSERT_NE(view->reportView()->projectsView(), nullptr);
    view->reportView()->projectsView()->addFolderButton()->click();
    const QPointer<bv::FolderChooserDialog> chooser = choosers.openChooser();
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->windowTitle(), "Add Vibe Project Folders");

    // Two tab changes, each taking the screen away and making a new one: the chooser stays open.
    for (int change = 0; change < 2; ++change) {
        view.reset();
        QApplication::processEvents();
        ASSERT_TRUE(chooser);
        EXPECT_TRUE(chooser->isVisible());
        // Only the first pass makes and shows a new screen; after the second pass no screen
        // exists.
        if (change == 0) {
            makeScreen();
            view->show();
        }
    }

    // Confirmed while no screen is shown: nothing reaches the model until the next screen is shown.
    const fs::path folder = tempHome.scratch() / "projects";
    fs::create_directories(folder);
    chooser->selectFolder(folder);
    chooser->accept(); // as "Add Folders" does
    QApplication::processEvents();
    EXPECT_FALSE(chooser && chooser->isVisible());
    // Copies the fake's recorded folder calls while holding folderMutex, which guards them.
    const auto folderCalls = [&] {
        std::lock_guard lock(engine->folderMutex);
        return engine->folderCalls;
    };
    EXPECT_TRUE(folderCalls().empty());
    makeScreen();
    view->show();
    // Showing the next screen delivers the pending choice once; takeChosen then finds nothing
    // left.
    ASSERT_TRUE(waitUntil([&] { return folderCalls().size() == 1; }));
    EXPECT_EQ(folderCalls()[0], std::vector<fs::path>{folder});
    EXPECT_FALSE(choosers.takeChosen());

    // Confirmed while the screen is shown: applied at once.
    choosers.chooseArchiveDestination(project(tempHome.home() / "dev/demo"));
    const QPointer<bv::FolderChooserDialog> destination = choosers.openChooser();
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->windowTitle(), "Choose Archive Destination");
    destination->selectFolder(tempHome.scratch());
    destination->accept();
    ASSERT_TRUE(waitUntil([&] { return archiver->plans.count() == 1; }));
    EXPECT_FALSE(choosers.takeChosen());
    // The view points at the local choosers, which are destroyed at the end of this body before
    // the fixture's view is, so the view is reset first.
    view.reset();
}

// The two choosers' titles, button text, message, options and starting folder.
TEST_F(AIHealthView, ChoosersCarryTheirTexts)
{
    // Made without a parent and owned by the unique_ptr.
    std::unique_ptr<bv::FolderChooserDialog> projects(
        bv::AIHealthChoosers::makeProjectFolderChooser(nullptr));
    EXPECT_EQ(projects->windowTitle(), "Add Vibe Project Folders");
    EXPECT_EQ(projects->acceptButton()->text(), "Add Folders");
    EXPECT_TRUE(projects->options().allowsSeveral);
    EXPECT_EQ(projects->newFolderButton(), nullptr);
    std::unique_ptr<bv::FolderChooserDialog> destination(
        bv::AIHealthChoosers::makeArchiveDestinationChooser(project("/home/a/dev/demo"), nullptr));
    auto* message = destination->findChild<QLabel*>(QStringLiteral("chooserMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(),
              "Choose a folder outside demo. Brimvale will create a verified dependency-light "
              "copy and preserve the source project.");
    // Plain text format, so the project's name in the message is shown literally.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_FALSE(destination->options().allowsSeveral);
    EXPECT_NE(destination->newFolderButton(), nullptr);
    // Nothing chosen yet: both open at the home folder, not the program's working folder.
    for (const bv::FolderChooserDialog* chooser : {projects.get(), destination.get()})
        EXPECT_EQ(chooser->folder(), tempHome.home());
}
