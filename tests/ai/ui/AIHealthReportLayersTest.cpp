/*
 * Runs the whole AI Tool Health screen over fake scan and archive engines and checks how its
 * sessions and projects layers behave across rescans and layer switches. A rescan hands the same
 * layer widget a new report, so its expanded cards or search text stay; switching to another layer
 * and back builds a fresh widget whose state starts empty. The fixture stores the chosen layer in
 * the defaults before showing the screen, lets showing start the first scan, and completes that
 * scan and every rescan through the fake engine. Reveal requests land in one of two recorded
 * lists, which tells apart a selected item from one reported as gone, and screenshots of each
 * layer are saved along the way.
 */
#include "AIHealthFakes.h"
#include "AILayerFixtures.h"
#include "ai/ui/AIHealthReportView.h"
#include "ai/ui/AIHealthView.h"
#include "ai/ui/AIHealthViewModel.h"
#include "ai/ui/AISessionProjectCard.h"
#include "ai/ui/AISessionsView.h"
#include "ai/ui/VibeProjectsView.h"
#include "platform/UserDefaults.h"
#include "services/PermissionManager.h"
#include "support/Screenshot.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace bv = brimvale;
namespace fs = std::filesystem;
using bv::test::waitUntil;

/// The whole AI Tool Health screen over a fake engine, with the sessions and projects layers in its report.
class AIHealthReportViewLayers : public bv::test::TempHomeTest
{
protected:
    // The screen is destroyed before the fakes release whatever scan or archive calls they still
    // hold.
    void TearDown() override
    {
        view.reset();
        engine->releaseAll();
        archiver->releaseAll();
    }

    // A report stamped with the current time whose sessions and projects come from the layer
    // fixtures under the temporary home; it has no findings or clean-up candidates.
    bv::AIHealthReport report() const
    {
        bv::AIHealthReport value;
        value.scannedAt = QDateTime::currentDateTimeUtc();
        value.sessionAnalysis = bv::test::ailayers::sessionAnalysis(tempHome.home());
        value.vibeProjects = bv::test::ailayers::projects(tempHome.home());
        return value;
    }

    /// Shows the screen on `layer` (which starts the first scan) and completes that scan with `shown`.
    void show(const QString& layer, const bv::AIHealthReport& shown, QSize size = {1100, 900})
    {
        // Written before the screen is shown, so it opens on `layer`.
        defaults.setString(QString::fromLatin1(bv::AIHealthReportView::selectedLayerKey), layer);
        view->resize(size);
        view->show();
        // Exactly one waiting scan: the one that showing the screen started.
        ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 1; }));
        engine->scans.complete(shown);
        // The report view exists only once the model holds a report and the scan has ended.
        ASSERT_TRUE(waitUntil([&] { return model.report().has_value() && !model.isScanning(); }));
        ASSERT_NE(view->reportView(), nullptr);
        // Lets the layout apply the new report before the test inspects it.
        QApplication::processEvents();
    }

    /// A rescan that delivers `next`.
    void rescan(const bv::AIHealthReport& next)
    {
        // Passes true as the scan's access flag, as the first scan had it.
        model.startScan(true);
        ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 1; }));
        engine->scans.complete(next);
        ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
        QApplication::processEvents();
    }

    bv::AIHealthReportView& reportView() { return *view->reportView(); }

    std::shared_ptr<bv::test::FakeAIHealthEngine> engine = std::make_shared<bv::test::FakeAIHealthEngine>();
    std::shared_ptr<bv::test::FakeArchiveEngine> archiver = std::make_shared<bv::test::FakeArchiveEngine>();
    bv::AIHealthViewModel model{engine, archiver};
    // A permission check that returns true.
    bv::PermissionManager permissions{[] { return true; }};
    // Defaults live in the temporary config home, so the stored layer never touches the real one.
    bv::UserDefaults defaults{tempHome.configHome() / "Brimvale/defaults.json"};
    std::vector<fs::path> selected;
    std::vector<fs::path> opened; ///< the items reported as gone
    // Declared last: members are built in declaration order, and the screen takes the model,
    // permissions, defaults and both recording lists by reference.
    std::unique_ptr<bv::AIHealthView> view = std::make_unique<bv::AIHealthView>(
        model, permissions, defaults,
        bv::AIHealthReveal({[this](const fs::path& item) { selected.push_back(item); },
                            [this](const fs::path& item) { opened.push_back(item); }}));
};

TEST_F(AIHealthReportViewLayers, SessionsLayerKeepsExpansionAcrossRescansAndResetsOnALayerSwitch)
{
    // The fixture has four project groups; card 1 is expanded before the rescan.
    show("sessions", report());
    bv::AISessionsView* layer = reportView().sessionsView();
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(layer->projectCards().size(), 4u);
    layer->projectCards()[1]->setExpanded(true);
    QApplication::processEvents();
    bv::test::saveScreenshot(*view, "ai-health-sessions.png");

    rescan(report());
    // The same pointer after a rescan shows the layer was kept, not rebuilt.
    ASSERT_EQ(reportView().sessionsView(), layer) << "a new report keeps the layer";
    EXPECT_TRUE(layer->projectCards()[1]->isExpanded());

    // A session file that was deleted since the scan: it is reported as gone, and nothing else opens.
    bv::AISessionRowList* rows = layer->projectCards()[1]->rowList();
    ASSERT_NE(rows, nullptr);
    // Press and release at the centre of row 0's reveal button, sent straight to the row list in
    // its own coordinates.
    const QPoint button = rows->revealButtonRect(0).center();
    QMouseEvent press(QEvent::MouseButtonPress, button, rows->mapToGlobal(button), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, button, rows->mapToGlobal(button), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // The project folder exists but the session file does not, so the reveal falls to the second
    // callback, which reports the item as gone.
    fs::create_directories(tempHome.home() / ".claude/projects/shop");
    QApplication::sendEvent(rows, &press);
    QApplication::sendEvent(rows, &release);
    EXPECT_EQ(opened, std::vector<fs::path>{tempHome.home() / ".claude/projects/shop/5b1e.jsonl"});

    // Leaving the layer destroys its widget; coming back builds one with every card collapsed.
    reportView().selectLayer("overview");
    EXPECT_EQ(reportView().sessionsView(), nullptr);
    reportView().selectLayer("sessions");
    ASSERT_NE(reportView().sessionsView(), nullptr);
    for (const auto* card : reportView().sessionsView()->projectCards())
        EXPECT_FALSE(card->isExpanded());
}

TEST_F(AIHealthReportViewLayers, ProjectsLayerKeepsTheSearchAcrossRescansAndDropsItOnALayerSwitch)
{
    auto shown = report();
    // The project folders are created so they exist when revealed; the folder button then selects
    // the folder rather than reporting it as gone.
    for (const auto& project : shown.vibeProjects)
        fs::create_directories(project.url);
    // A taller window so all five project cards fit in this layer's screenshot.
    show("projects", shown, {1100, 1300});
    bv::VibeProjectsView* layer = reportView().projectsView();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->shownCards().size(), 5u);
    bv::test::saveScreenshot(*view, "ai-health-projects.png");

    // Archive goes to the screen's destination chooser; the folder button selects the folder.
    layer->cards()[2]->revealButton()->click();
    EXPECT_EQ(selected, std::vector<fs::path>{shown.vibeProjects[2].url});

    // "kotlin" matches none of the fixture projects, so the empty view shows instead of cards.
    layer->searchField()->setText("kotlin");
    EXPECT_TRUE(layer->showsEmptyView());
    view->resize(1100, 800);
    QApplication::processEvents();
    bv::test::saveScreenshot(*view, "ai-health-projects-no-match.png");

    // "claude" matches one project; a rescan with the same report keeps both the text and the
    // filter.
    layer->searchField()->setText("claude");
    rescan(shown);
    ASSERT_EQ(reportView().projectsView(), layer);
    EXPECT_EQ(layer->searchField()->text(), "claude");
    EXPECT_EQ(layer->shownCards().size(), 1u);

    // A switch away and back builds a fresh projects layer with an empty search field.
    reportView().selectLayer("sessions");
    reportView().selectLayer("projects");
    ASSERT_NE(reportView().projectsView(), nullptr);
    EXPECT_EQ(reportView().projectsView()->searchField()->text(), "");
}
