/*
 * Tests AISessionsView and its metric cards against the fixture analyses. They cover card values
 * and tint thresholds, the oversized badge, the empty and unmapped states, card order, and how
 * expansion is kept across analyses. They also cover lazy building of session rows, and revealing
 * folders and session files by mouse and keyboard. The fixture builds each view with a reveal
 * action that records paths in revealed, so tests can check which paths were handed over and in
 * what order.
 */
#include "ai/ui/AISessionsView.h"

#include "AILayerFixtures.h"
#include "ai/ui/AIHealthLook.h"
#include "ai/ui/AISessionMetrics.h"
#include "ai/ui/AISessionProjectCard.h"
#include "support/Keyboard.h"
#include "support/TempHome.h"
#include "widgets/MetricCard.h"
#include "widgets/TextStyle.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QToolButton>

namespace bv = brimvale;
namespace fs = std::filesystem;
using namespace bv::test::ailayers;

namespace {

// Builds one project at /p holding one Codex session per size, all with the same role and archive
// flag. Each path includes its index, so the records are distinct.
bv::AISessionAnalysis withSessions(std::vector<std::int64_t> sizes,
                                   bv::AISessionRole role = bv::AISessionRole::primary, bool archived = false)
{
    std::vector<bv::AISessionRecord> sessions;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto record = session(bv::AIToolKind::codex, "/s/" + std::to_string(i) + ".jsonl", sizes[i], role);
        record.isArchived = archived;
        sessions.push_back(record);
    }
    bv::AISessionAnalysis analysis;
    analysis.projects.push_back(sessionProject("/p", std::move(sessions)));
    return analysis;
}

void click(QWidget& widget, QPoint point)
{
    QMouseEvent press(QEvent::MouseButtonPress, point, widget.mapToGlobal(point), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
    // The release event carries no held buttons, as after a real click; both events are delivered
    // synchronously.
    QMouseEvent release(QEvent::MouseButtonRelease, point, widget.mapToGlobal(point), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &release);
}

} // namespace

class AISessionsView : public bv::test::TempHomeTest
{
protected:
    // Shows the view at a fixed 1000 by 900 and processes events, so layout is done before a test
    // inspects cards or rows. The height bounds how many rows are on screen.
    std::unique_ptr<bv::AISessionsView> make(const bv::AISessionAnalysis& analysis)
    {
        auto view = std::make_unique<bv::AISessionsView>(analysis);
        view->setRevealAction([this](const fs::path& item) { revealed.push_back(item); });
        view->resize(1000, 900);
        view->show();
        QApplication::processEvents();
        return view;
    }

    std::vector<fs::path> revealed;
};

TEST_F(AISessionsView, MetricCardsOfAnEmptyAnalysis)
{
    // An empty analysis gives four cards with zero values; the tints checked here are the base
    // colours the boundary test turns away from.
    const auto cards = bv::sessionMetricCards({}, QLocale(QLocale::English));
    const std::vector<std::pair<QString, QString>> expected = {{"Session Storage", "0 bytes"},
                                                               {"Mapped Sessions", "0"},
                                                               {"Agent Children", "0"},
                                                               {"Archived Sessions", "0 bytes"}};
    for (std::size_t i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(cards[i].title, expected[i].first);
        EXPECT_EQ(cards[i].value, expected[i].second);
    }
    EXPECT_EQ(cards[1].detail, "0 projects");
    EXPECT_EQ(cards[2].detail, "0 bytes");
    EXPECT_EQ(cards[0].tint, bv::systemGreen());
    EXPECT_EQ(cards[1].tint, bv::systemBlue());
    EXPECT_EQ(cards[2].tint, bv::systemPurple());
    EXPECT_EQ(cards[3].tint, bv::systemIndigo());
}

TEST_F(AISessionsView, MetricCardTintsTurnAtTheirBoundaries)
{
    struct Case
    {
        std::int64_t size;
        QColor storage;
    };
    // The storage tint is green below 5 GiB, orange from 5 GiB and red from 20 GiB, each checked
    // one byte either side.
    for (const Case& c : {Case{5 * GiB - 1, bv::systemGreen()}, Case{5 * GiB, bv::systemOrange()},
                          Case{20 * GiB - 1, bv::systemOrange()}, Case{20 * GiB, bv::systemRed()}}) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(bv::sessionMetricCards(withSessions({c.size}))[0].tint, c.storage);
    }
    // Agent and archived sizes turn orange at exactly 2 GiB.
    const auto below = bv::sessionMetricCards(withSessions({2 * GiB - 1}, bv::AISessionRole::subagent, true));
    EXPECT_EQ(below[2].tint, bv::systemPurple());
    EXPECT_EQ(below[3].tint, bv::systemIndigo());
    // Two workflow sessions of 1 GiB each add up to exactly 2 GiB. Sizes are therefore summed per
    // card, and workflow sessions count as agent children, giving the value 2.
    const auto at = bv::sessionMetricCards(withSessions({GiB, GiB}, bv::AISessionRole::workflow, true));
    EXPECT_EQ(at[2].tint, bv::systemOrange());
    EXPECT_EQ(at[3].tint, bv::systemOrange());
    EXPECT_EQ(at[2].value, "2");
}

TEST_F(AISessionsView, MappedSessionsCountEveryoneButOnlyProjectGroups)
{
    auto analysis = withSessions({10, 20});
    analysis.unmappedSessions = {session(bv::AIToolKind::claudeCode, "/u/1.jsonl", 5),
                                 session(bv::AIToolKind::claudeCode, "/u/2.jsonl", 5)};
    const auto cards = bv::sessionMetricCards(analysis, QLocale(QLocale::English));
    // Two project sessions plus two unmapped ones give 4, while the detail counts only the one
    // project group, in the singular.
    EXPECT_EQ(cards[1].value, "4");
    EXPECT_EQ(cards[1].detail, "1 project");

    const auto many = bv::sessionMetricCards(largeSessionAnalysis("/h", 3, 1500), QLocale(QLocale::English));
    // 1500 sessions spread over three generated projects, shown with the English grouping
    // separator.
    EXPECT_EQ(many[1].value, "1,500");
}

TEST_F(AISessionsView, OversizedBadgeFromExactly256MiB)
{
    // The 256 MiB threshold is inclusive. In the last case the 1 GiB and 300 MiB sessions count
    // and the 1-byte session does not.
    EXPECT_EQ(make(withSessions({256 * MiB}))->oversizedText(), "1 oversized");
    EXPECT_EQ(make(withSessions({256 * MiB - 1}))->oversizedText(), "");
    EXPECT_EQ(make(withSessions({GiB, 300 * MiB, 1}))->oversizedText(), "2 oversized");
}

TEST_F(AISessionsView, AnEmptyAnalysisShowsThePanelAndNoSectionHeader)
{
    const auto view = make({});
    EXPECT_TRUE(view->showsEmptyPanel());
    EXPECT_FALSE(view->showsSectionHeader());
    EXPECT_TRUE(view->projectCards().empty());
    EXPECT_EQ(view->oversizedText(), "");
    EXPECT_EQ(view->metricTiles()[0]->value(), "0 bytes");
}

TEST_F(AISessionsView, UnmappedSessionsOnlyGiveOneCardWithoutAFolder)
{
    bv::AISessionAnalysis analysis;
    analysis.unmappedSessions = {session(bv::AIToolKind::codex, "/u/1.jsonl", 5)};
    const auto view = make(analysis);
    EXPECT_FALSE(view->showsEmptyPanel());
    EXPECT_TRUE(view->showsSectionHeader());
    ASSERT_EQ(view->projectCards().size(), 1u);
    const bv::AISessionProjectCard& card = *view->projectCards()[0];
    EXPECT_EQ(card.projectID(), "unmapped");
    EXPECT_EQ(card.project().displayName(), "Unmapped sessions");
    EXPECT_EQ(card.locationText(), "No project path was present in the session metadata");
    // The unmapped card has no folder, so it has no reveal button.
    EXPECT_EQ(card.revealButton(), nullptr);
}

TEST_F(AISessionsView, CardsFollowTheAnalysisOrderWithUnmappedLast)
{
    const auto analysis = sessionAnalysis(tempHome.home());
    const auto view = make(analysis);
    std::vector<QString> ids;
    for (const auto* card : view->projectCards())
        ids.push_back(card->projectID());
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], analysis.projects[0].id());
    EXPECT_EQ(ids[2], analysis.projects[2].id());
    EXPECT_EQ(ids[3], "unmapped");
    const bv::AISessionProjectCard& shop = *view->projectCards()[1];
    // The shop card counts the sub-agent and the sidechain as its two child agents, and shows the
    // home folder as ~.
    EXPECT_EQ(shop.childAgentText(), "2 child agents");
    EXPECT_EQ(shop.sessionCountText(), "4 sessions");
    EXPECT_EQ(shop.locationText(), "~/Developer/shop");
    EXPECT_EQ(view->projectCards()[2]->childAgentText(), "");
    EXPECT_EQ(view->projectCards()[2]->sessionCountText(), "1 session");
}

TEST_F(AISessionsView, ExpansionSurvivesANewAnalysisAndResetsWithANewLayer)
{
    auto analysis = sessionAnalysis(tempHome.home());
    auto view = make(analysis);
    view->projectCards()[1]->setExpanded(true);
    view->projectCards()[3]->setExpanded(true);

    // A rescan: the same projects and a new one in front of them.
    analysis.projects.insert(analysis.projects.begin(),
                             sessionProject(tempHome.home() / "Developer/new",
                                            {session(bv::AIToolKind::codex, "/n.jsonl", 3 * GiB)}));
    // The new project at index 0 starts collapsed, and shop moves from index 1 to 2 yet stays
    // expanded, so expansion follows the project ID, not the card position.
    view->setAnalysis(analysis);
    const auto& cards = view->projectCards();
    ASSERT_EQ(cards.size(), 5u);
    EXPECT_FALSE(cards[0]->isExpanded());
    EXPECT_FALSE(cards[1]->isExpanded());
    EXPECT_TRUE(cards[2]->isExpanded());
    EXPECT_FALSE(cards[3]->isExpanded());
    EXPECT_TRUE(cards[4]->isExpanded()) << "the unmapped card keeps its place and its state";

    // A project that disappears and comes back later starts collapsed.
    auto without = analysis;
    // Removing shop for one analysis drops its remembered state, so it is collapsed when it
    // returns.
    without.projects.erase(without.projects.begin() + 2);
    view->setAnalysis(without);
    view->setAnalysis(analysis);
    EXPECT_FALSE(view->projectCards()[2]->isExpanded());

    // Leaving the layer and coming back makes a new layer: everything collapsed.
    view = make(analysis);
    for (const auto* card : view->projectCards())
        EXPECT_FALSE(card->isExpanded());
}

TEST_F(AISessionsView, OnlyExpandedCardsBuildRowsAndOnlyThoseOnScreen)
{
    // 200 projects and 5000 sessions: the first card holds 500 rows, and no card builds a row list
    // while collapsed.
    const auto analysis = largeSessionAnalysis(tempHome.home(), 200, 5000);
    const auto view = make(analysis);
    ASSERT_EQ(view->projectCards().size(), 200u);
    for (const auto* card : view->projectCards())
        EXPECT_EQ(card->rowList(), nullptr);

    bv::AISessionProjectCard* largest = view->projectCards()[0];
    // A click near the card's top left toggles its expansion.
    click(*largest, QPoint(60, 20));
    QApplication::processEvents();
    ASSERT_TRUE(largest->isExpanded());
    // grab paints the view, and visible rows are built during painting; at 900 pixels high, fewer
    // than 40 of the 500 rows are made.
    view->grab(); // paints what is on screen
    const bv::AISessionRowList* rows = largest->rowList();
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->rowCount(), 500);
    EXPECT_GT(rows->builtRowCount(), 0);
    EXPECT_LT(rows->builtRowCount(), 40) << "rows below the fold are not made";
    for (std::size_t i = 1; i < view->projectCards().size(); ++i)
        EXPECT_EQ(view->projectCards()[i]->rowList(), nullptr);

    // Collapsing discards the rows.
    click(*largest, QPoint(60, 20));
    // Checked without processing events, so collapsing drops the row list at once.
    EXPECT_EQ(largest->rowList(), nullptr);
}

TEST_F(AISessionsView, RevealButtonsHandOverTheFolderAndTheSessionFile)
{
    const auto analysis = sessionAnalysis(tempHome.home());
    const auto view = make(analysis);
    bv::AISessionProjectCard* shop = view->projectCards()[1];
    ASSERT_NE(shop->revealButton(), nullptr);
    EXPECT_EQ(shop->revealButton()->toolTip(), "Show project in File Manager");
    shop->revealButton()->click();
    EXPECT_FALSE(shop->isExpanded()) << "the button does not toggle the card";

    shop->setExpanded(true);
    QApplication::processEvents();
    bv::AISessionRowList* rows = shop->rowList();
    // Clicking row 2's reveal button hands over that session's file, while clicking the middle of
    // row 1, away from a button, reveals nothing. Only two paths are recorded, the folder first.
    click(*rows, rows->revealButtonRect(2).center());
    click(*rows, rows->rowRect(1).center()); // not on a button
    ASSERT_EQ(revealed.size(), 2u);
    EXPECT_EQ(revealed[0], tempHome.home() / "Developer/shop");
    EXPECT_EQ(revealed[1], analysis.projects[1].sessions[2].fileURL);
}

TEST_F(AISessionsView, TheSessionRowsRevealFromTheKeyboard)
{
    const auto analysis = sessionAnalysis(tempHome.home());
    const auto view = make(analysis);
    bv::AISessionProjectCard* shop = view->projectCards()[1];
    shop->setExpanded(true);
    QApplication::processEvents();
    bv::AISessionRowList* rows = shop->rowList();
    ASSERT_NE(rows, nullptr);
    ASSERT_GE(rows->rowCount(), 3);
    // The window must be active for Tab to move focus into the row list. Focus starts on row 0,
    // and its accessible name joins the row's title and tool name.
    ASSERT_TRUE(bv::test::activate(*view));
    ASSERT_TRUE(bv::test::tabUntil([&](QWidget* widget) { return widget == rows; }));
    EXPECT_EQ(rows->currentRow(), 0);
    EXPECT_EQ(rows->accessibleName(), rows->row(0).title + ", " + rows->row(0).toolName);

    bv::test::press(Qt::Key_Down);
    bv::test::press(Qt::Key_Down);
    EXPECT_EQ(rows->currentRow(), 2);
    // Return reveals row 2, then Up moves to row 1 and Space reveals it. End and Home jump to the
    // last and first rows, and Menu opens a one-entry context menu for the current row.
    bv::test::press(Qt::Key_Return);
    bv::test::press(Qt::Key_Up);
    bv::test::press(Qt::Key_Space);
    bv::test::press(Qt::Key_End);
    EXPECT_EQ(rows->currentRow(), rows->rowCount() - 1);
    bv::test::press(Qt::Key_Home);
    bv::test::press(Qt::Key_Menu);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Show session file in File Manager");
    ASSERT_TRUE(bv::test::chooseMenuEntry("Show session file in File Manager"));
    // Reveals arrive in key order: row 2, then row 1, then row 0 from the menu.
    ASSERT_EQ(revealed.size(), 3u);
    EXPECT_EQ(revealed[0], analysis.projects[1].sessions[2].fileURL);
    EXPECT_EQ(revealed[1], analysis.projects[1].sessions[1].fileURL);
    EXPECT_EQ(revealed[2], analysis.projects[1].sessions[0].fileURL);
}
