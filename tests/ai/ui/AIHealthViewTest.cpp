#include "ai/ui/AIHealthView.h"

#include "AIHealthFakes.h"
#include "AIHealthFixtures.h"
#include "ai/ui/AICleanupTopBar.h"
#include "ai/ui/AIHealthEmptyView.h"
#include "ai/ui/AIHealthOverviewView.h"
#include "ai/ui/AIHealthReportView.h"
#include "ai/ui/AIHealthScanningView.h"
#include "ai/ui/AIHealthStatusHeader.h"
#include "ai/ui/AIHealthViewModel.h"
#include "ai/ui/CleanupProgressOverlay.h"
#include "ai/ui/ProjectArchiveProgressOverlay.h"
#include "base/ByteCountFormatter.h"
#include "platform/UserDefaults.h"
#include "services/PermissionManager.h"
#include "support/Screenshot.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace bv = brimvale;
namespace fs = std::filesystem;
using bv::test::waitUntil;
using Item = bv::AIHealthView::ToolBarItem;
using namespace bv::test::aifixtures;

class AIHealthView : public bv::test::TempHomeTest
{
protected:
    void TearDown() override
    {
        view.reset();
        engine->releaseAll();
        archiver->releaseAll();
    }

    /// Shows the screen (which starts the first scan) and completes that scan with `report`.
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
    void makeView()
    {
        view = std::make_unique<bv::AIHealthView>(model, permissions, defaults, bv::AIHealthReveal(openers));
    }

    std::shared_ptr<bv::test::FakeAIHealthEngine> engine = std::make_shared<bv::test::FakeAIHealthEngine>();
    std::shared_ptr<bv::test::FakeArchiveEngine> archiver = std::make_shared<bv::test::FakeArchiveEngine>();
    bv::AIHealthViewModel model{engine, archiver};
    bv::PermissionManager permissions{[] { return true; }};
    bv::UserDefaults defaults{tempHome.configHome() / "Brimvale/defaults.json"};
    std::vector<fs::path> selected;
    std::vector<fs::path> opened;
    bv::AIHealthReveal::Openers openers{[this](const fs::path& item) { selected.push_back(item); },
                                        [this](const fs::path& folder) { opened.push_back(folder); }};
    std::unique_ptr<bv::AIHealthView> view = [this] {
        return std::make_unique<bv::AIHealthView>(model, permissions, defaults, bv::AIHealthReveal(openers));
    }();
};

TEST_F(AIHealthView, FirstShowScansAndCancelLeavesTheEmptyView)
{
    EXPECT_FALSE(model.isScanning()); // made, not shown: nothing starts
    view->resize(900, 640);
    view->show();
    ASSERT_TRUE(model.isScanning());
    EXPECT_TRUE(engine->scans.count() <= 1);
    EXPECT_EQ(view->currentContent(), &view->scanningView());
    EXPECT_EQ(bv::AIHealthView::toolBarItem(model), Item::cancel);
    EXPECT_EQ(view->scanningView().shownStep(), "Preparing AI tool health scan");
    ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 1; }));
    EXPECT_TRUE(engine->scans.last()); // the permission manager's flag
    engine->scans.report(QStringLiteral("Measuring Claude Code data in ~/.claude"));
    ASSERT_TRUE(waitUntil(
        [&] { return view->scanningView().shownStep() == "Measuring Claude Code data in ~/.claude"; }));
    bv::test::saveScreenshot(*view, QStringLiteral("ai-health-scanning.png"));

    // Shown again while scanning: nothing new starts.
    view->hide();
    view->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(engine->scans.count(), 1u);

    bv::AIHealthView::cancelScan(model);
    EXPECT_EQ(view->currentContent(), &view->emptyView());
    EXPECT_EQ(bv::AIHealthView::toolBarItem(model), Item::scan);
    bv::test::saveScreenshot(*view, QStringLiteral("ai-health-empty.png"));

    // "Run Health Scan" scans again.
    view->emptyView().scanButton().click();
    EXPECT_TRUE(model.isScanning());
    EXPECT_EQ(view->currentContent(), &view->scanningView());
}

TEST_F(AIHealthView, OverviewOfAReportAndARescanOverIt)
{
    defaults.setString(QStringLiteral("selectedAIHealthLayer"), QStringLiteral("overview"));
    showWithReport(overviewReport(tempHome.home()), {1100, 2000});
    bv::AIHealthReportView& report = *view->reportView();
    ASSERT_NE(report.overview(), nullptr);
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

    bv::AIHealthView::startScan(model, permissions);
    EXPECT_EQ(view->currentContent(), view->reportView());
    EXPECT_TRUE(report.showsRefreshBar());
    EXPECT_TRUE(report.overview()->statusHeader().showsRefreshLine());
    EXPECT_EQ(bv::AIHealthView::toolBarItem(model), Item::cancel);
    for (QPushButton* button : {&report.cleanupBar().safeButton(), &report.cleanupBar().fullButton()})
        EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(report.cleanupBar().safeButton().toolTip(),
              "No inactive AI tool caches or logs are currently safe to clean");
    EXPECT_EQ(report.cleanupBar().fullButton().toolTip(),
              "No supported uninstalled AI editor data is ready for Full Clean");

    ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 1; }));
    engine->scans.complete(cleanupReport({}, {}));
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    EXPECT_FALSE(report.showsRefreshBar());
    ASSERT_NE(report.overview(), nullptr); // the chosen layer stays
    EXPECT_FALSE(report.overview()->statusHeader().showsRefreshLine());
    EXPECT_EQ(report.overview()->statusHeader().headline(), "AI tool health looks stable");
    EXPECT_EQ(report.cleanupBar().safeButton().text(), "Safe Clean " + bv::formatByteCount(0));
}

TEST_F(AIHealthView, CleanupBarGoesCompactWhenNarrowAndBackWhenWide)
{
    showWithReport(overviewReport(tempHome.home()));
    bv::AICleanupTopBar& bar = view->reportView()->cleanupBar();
    const QString safeSize = bv::formatByteCount(734'003'200);
    EXPECT_FALSE(bar.isCompact());
    EXPECT_EQ(bar.safeButton().text(), "Safe Clean " + safeSize);

    view->resize(560, 800);
    ASSERT_TRUE(waitUntil([&] { return bar.isCompact(); }));
    EXPECT_EQ(bar.safeButton().text(), "Safe " + safeSize);
    EXPECT_TRUE(bar.fullButton().text().startsWith("Full "));
    EXPECT_EQ(bar.safeButton().toolTip(), "Move re-creatable AI tool caches and logs to Trash");
    EXPECT_EQ(bar.fullButton().toolTip(),
              "Review uninstalled editor data before moving complete allowlisted roots to Trash");

    view->resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return !bar.isCompact(); }));
    EXPECT_EQ(bar.fullButton().text(), "Full Clean " + bv::formatByteCount(1'952'000'000));
    EXPECT_EQ(bar.safeButton().toolTip(), "Move re-creatable AI tool caches and logs to Trash");

    // Pressing Safe Clean opens its review, nothing more.
    bar.safeButton().click();
    EXPECT_TRUE(model.showSafeCleanupConfirmation());
    EXPECT_FALSE(model.isCleaning());
}

TEST_F(AIHealthView, OverlaysCoverTheScreenAndSwallowClicks)
{
    showWithReport(overviewReport(tempHome.home()));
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
    const QPoint onButton = fullButton.mapTo(view.get(), fullButton.rect().center());
    QWidget* hit = view->childAt(onButton);
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(hit == cleanup || cleanup->isAncestorOf(hit));
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(view.get(), onButton));
    EXPECT_FALSE(model.showFullCleanupConfirmation());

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
    archiver->plans.complete(archivePlan(tempHome.scratch() / "demo-Brimvale-2025-03-04"));
    ASSERT_TRUE(waitUntil([&] { return model.showProjectArchiveConfirmation(); }));
    model.startProjectArchive();
    archive = dynamic_cast<bv::ProjectArchiveProgressOverlay*>(view->overlay());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->title(), "Creating Project Archive");
    EXPECT_FALSE(archive->cancelButton().isHidden());
    ASSERT_TRUE(waitUntil([&] { return archiver->archives.waiting() == 1; }));
    archiver->archives.report(QStringLiteral("Copying 5,185 of 12,345 files"), 0.42);
    ASSERT_TRUE(waitUntil([&] { return archive->percentage() == "42%"; }));
    EXPECT_TRUE(archive->showsBar());
    bv::test::saveScreenshot(*view, QStringLiteral("ai-health-archive-overlay.png"));

    archive->cancelButton().click();
    EXPECT_EQ(archive->status(), "Stopping after the current file");
    EXPECT_TRUE(model.archiveTask()->isCancelled());
}

TEST_F(AIHealthView, LayerPickerFollowsTheStoredPreference)
{
    defaults.setString(QStringLiteral("selectedAIHealthLayer"), QStringLiteral("timeline"));
    showWithReport(overviewReport(tempHome.home()));
    bv::AIHealthReportView& report = *view->reportView();
    const auto segments = report.segments();
    ASSERT_EQ(segments.size(), 3);
    EXPECT_EQ(segments[0]->text(), "Overview");
    EXPECT_EQ(segments[1]->text(), "AI Sessions 1");
    EXPECT_EQ(segments[2]->text(), "Vibe Projects 1");
    for (QPushButton* segment : segments)
        EXPECT_FALSE(segment->isChecked());
    EXPECT_EQ(report.currentLayer()->objectName(), "projectsLayer");
    EXPECT_TRUE(report.showsCaption());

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
    view.reset();
    makeView();
    view->show();
    EXPECT_TRUE(view->reportView()->segments()[2]->isChecked());
}

TEST_F(AIHealthView, RevealNeverHandsANonDirectoryToTheOpener)
{
    // A regular file stands where a folder is expected: the missing item inside it has no folder to open.
    const fs::path file = tempHome.scratch() / "notes.desktop";
    bv::test::writeFile(file, "[Desktop Entry]\nExec=touch /tmp/never\n");
    auto report = cleanupReport({}, {});
    bv::AIArtifact artifact;
    artifact.url = file / "missing";
    report.artifacts = {artifact};
    defaults.setString(QStringLiteral("selectedAIHealthLayer"), QStringLiteral("overview"));
    showWithReport(report);

    auto buttons = view->findChildren<QToolButton*>(QStringLiteral("revealButton"));
    ASSERT_EQ(buttons.size(), 1);
    buttons.front()->click();
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(selected.empty());

    // A missing item in a folder opens the folder; an item that exists is only ever selected.
    EXPECT_EQ(bv::AIHealthReveal::stepFor(tempHome.scratch() / "gone"),
              (bv::AIHealthReveal::Step{bv::AIHealthReveal::Step::Kind::openFolder, tempHome.scratch()}));
    EXPECT_EQ(bv::AIHealthReveal::stepFor(file),
              (bv::AIHealthReveal::Step{bv::AIHealthReveal::Step::Kind::selectItem, file}));
    // A link to a folder is no folder to open.
    fs::create_symlink(tempHome.scratch(), tempHome.root() / "link");
    EXPECT_EQ(bv::AIHealthReveal::stepFor(tempHome.root() / "link" / "gone"), std::nullopt);
    EXPECT_EQ(bv::AIHealthReveal::stepFor("relative/path"), std::nullopt);
}

TEST_F(AIHealthView, ChoosersCarryTheirTexts)
{
    std::unique_ptr<QFileDialog> projects(bv::AIHealthView::makeProjectFolderChooser(nullptr));
    EXPECT_EQ(projects->windowTitle(), "Add Vibe Project Folders");
    EXPECT_EQ(projects->labelText(QFileDialog::Accept), "Add Folders");
    EXPECT_TRUE(projects->testOption(QFileDialog::ReadOnly));
    std::unique_ptr<QFileDialog> destination(
        bv::AIHealthView::makeArchiveDestinationChooser(project("/home/a/dev/demo"), nullptr));
    auto* message = destination->findChild<QLabel*>(QStringLiteral("chooserMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(),
              "Choose a folder outside demo. Brimvale will create a verified dependency-light "
              "copy and preserve the source project.");
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_FALSE(destination->testOption(QFileDialog::ReadOnly));
    // Nothing chosen yet: both open at the home folder, not the program's working folder.
    for (const QFileDialog* chooser : {projects.get(), destination.get()})
        EXPECT_EQ(chooser->directory().absolutePath().toStdString(), tempHome.home().native());
}
