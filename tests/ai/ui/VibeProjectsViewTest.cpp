/*
 * Tests the project list screen: the search filter on its own, the summary tiles' counts and
 * tints, the empty view and its two headings, that a search survives a new list of projects, and
 * that each card's buttons call back with its own project. The filter is checked as a pure
 * function returning positions in the given list, while the view tests build a real
 * VibeProjectsView through the fixture's make. Tiles are built from every project, while search
 * decides only which cards are shown.
 */
#include "ai/ui/VibeProjectsView.h"

#include "AILayerFixtures.h"
#include "ai/ui/VibeProjectFilter.h"
#include "ai/ui/VibeProjectSummaryCards.h"
#include "ai/ui/VibeProjectsEmptyView.h"
#include "base/ByteCountFormatter.h"
#include "support/TempHome.h"
#include "widgets/MetricCard.h"
#include "widgets/TextStyle.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace bv = brimvale;
namespace fs = std::filesystem;
namespace filter = bv::vibeprojectfilter;
using namespace bv::test::ailayers;

class VibeProjectsView : public bv::test::TempHomeTest
{
protected:
    // Builds a view whose add-folder callback counts calls and whose archive callback records the
    // project's url, then shows it at 1000×1000 and processes events so its cards are laid out
    // before any check.
    std::unique_ptr<bv::VibeProjectsView> make(std::vector<bv::VibeProject> projects)
    {
        auto view = std::make_unique<bv::VibeProjectsView>(
            std::move(projects), [this] { ++addFolderCalls; },
            [this](const bv::VibeProject& project) { archived.push_back(project.url); });
        view->resize(1000, 1000);
        view->show();
        QApplication::processEvents();
        return view;
    }

    // File names of the cards the view now shows, in their shown order, for comparing a filtered
    // view.
    static QStringList shownNames(const bv::VibeProjectsView& view)
    {
        QStringList names;
        for (const auto* card : view.shownCards())
            names.append(QString::fromStdString(card->project().url.filename().string()));
        return names;
    }

    int addFolderCalls = 0;
    std::vector<fs::path> archived;
};

TEST_F(VibeProjectsView, FilterTable)
{
    // The positions 0 to 3 in this list are what each case's shown list refers to.
    std::vector<bv::VibeProject> projects = {
        project("/home/a/dev/Storefront", {bv::AIToolKind::claudeCode}, {bv::VibeProjectStack::node}),
        project("/home/a/claude_code-notes"),
        project("/home/a/dev/api", {bv::AIToolKind::githubCopilot}),
        project("/home/a/dev/tool"),
    };
    // Only its marker lets this project match "claude"; it has no tool and its folder name does
    // not contain that text.
    projects[3].markers = {QStringLiteral(".claude_code/settings.json")};
    struct Case
    {
        QString search;
        std::vector<std::size_t> shown;
    };
    // filteredProjects returns positions in the input order. "claude" matches Storefront through
    // the Claude Code display name, the notes folder by its name and the last project by its
    // marker; "claude_code" skips Storefront because the display name has a space where the raw
    // value has an underscore.
    const Case cases[] = {
        {"", {0, 1, 2, 3}},
        {"  \n", {0, 1, 2, 3}},      // empty after trimming
        {"claude", {0, 1, 3}},       // a tool's display name, a folder name, a marker
        {"claude_code", {1, 3}},     // a raw value matches only what contains it as text
        {"STOREFRONT", {0}},         // upper case against lower
        {"  storefront ", {0}},      // trimmed
        {"copilot", {2}},            // part of a display name
        {"node", {0}},               // a stack's display name
        {"/home/a/dev/", {0, 2, 3}}, // the path
        {"nothing-like-it", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search.toStdString());
        EXPECT_EQ(filter::filteredProjects(projects, c.search), c.shown);
    }
    // Spaces count as a search for hasSearch, though the filter trims them to nothing and shows
    // every project.
    EXPECT_TRUE(filter::hasSearch("  "));
    EXPECT_FALSE(filter::hasSearch(""));
}

TEST_F(VibeProjectsView, SummaryTilesCountEveryProject)
{
    // With no projects: a count of 0, "0 bytes" of generated data, and the third and fourth tiles
    // green.
    const auto none = bv::projectSummaryCards({});
    EXPECT_EQ(none[0].value, "0");
    EXPECT_EQ(none[0].detail, "0 AI \u00b7 0 candidates");
    EXPECT_EQ(none[1].value, "0 bytes");
    EXPECT_EQ(none[2].tint, bv::systemGreen());
    EXPECT_EQ(none[3].tint, bv::systemGreen());

    // The project with a tool counts as the one AI project; one warning insight and one info
    // insight give the fourth tile a value of 1 and an orange tint, so only the warning is
    // counted.
    auto warned = project("/a", {bv::AIToolKind::codex});
    warned.insights = {{bv::AIHealthSeverity::warning, "w", "d"}};
    auto informed = project("/b");
    informed.insights = {{bv::AIHealthSeverity::info, "i", "d"}};
    const auto cards = bv::projectSummaryCards({warned, informed});
    EXPECT_EQ(cards[0].detail, "1 AI \u00b7 1 candidate");
    EXPECT_EQ(cards[3].value, "1");
    EXPECT_EQ(cards[3].tint, bv::systemOrange());

    // Each project's generated total is (generated − 1) + 1 = generated: a byte under 2 GiB stays
    // green, exactly 2 GiB turns orange.
    for (const auto& [generated, tint] :
         {std::pair{2 * GiB - 1, bv::systemGreen()}, std::pair{2 * GiB, bv::systemOrange()}}) {
        auto value = project("/c");
        value.buildArtifacts = {{"/c/a", generated - 1}, {"/c/b", 1}};
        EXPECT_EQ(bv::projectSummaryCards({value})[2].tint, tint) << generated;
    }

    // Two projects whose node_modules link one store file of 80 MB: Generated Data counts it once.
    auto first = project("/d");
    // The first project makes 90 MB + 5 MB = 95 MB of generated data; its node_modules would free
    // 10 MB, and dist frees its whole 5 MB, 15 MB in all.
    first.buildArtifacts = {{"/d/node_modules", 90'000'000}, {"/d/dist", 5'000'000}};
    first.buildArtifacts[0].freedBytes = 10'000'000;
    first.buildArtifacts[0].sharedFiles = {{{1, 77}, 80'000'000, 3, 1}};
    // The copy keeps node_modules with the same shared-file entry; only its path changes and dist
    // is left out.
    auto second = first;
    second.url = "/e";
    second.buildArtifacts = {first.buildArtifacts[0]};
    second.buildArtifacts[0].url = "/e/node_modules";
    // Counted naively the two would make 95 + 90 = 185 MB; the shared 80 MB file is counted once,
    // giving 105 MB.
    EXPECT_EQ(bv::projectSummaryCards({first, second})[2].value, bv::formatByteCount(105'000'000));
    EXPECT_EQ(first.generatedBytes(), 95'000'000);
    EXPECT_EQ(first.generatedFreesBytes(), 15'000'000);
}

TEST_F(VibeProjectsView, NoProjectsShowTheEmptyViewWithItsButton)
{
    // An empty project list shows the empty view, headed "No projects detected", with a visible
    // choose button.
    const auto view = make({});
    ASSERT_TRUE(view->showsEmptyView());
    EXPECT_EQ(view->emptyView()->heading(), "No projects detected");
    ASSERT_FALSE(view->emptyView()->chooseButton()->isHidden());
    view->emptyView()->chooseButton()->click();
    view->addFolderButton()->click();
    // Both the empty view's button and the toolbar's add-folder button reach the same callback.
    EXPECT_EQ(addFolderCalls, 2);
    EXPECT_EQ(view->summaryTiles()[0]->value(), "0");

    // Spaces alone are a search, though they filter nothing.
    view->searchField()->setText("   ");
    // A search that finds nothing changes the heading and hides the choose button, unlike a list
    // that is empty.
    EXPECT_EQ(view->emptyView()->heading(), "No matching projects");
    EXPECT_TRUE(view->emptyView()->chooseButton()->isHidden());
}

TEST_F(VibeProjectsView, SearchFiltersCardsButNotTheTilesAndSurvivesANewReport)
{
    auto projects = bv::test::ailayers::projects(tempHome.home());
    const auto view = make(projects);
    // The shared projects helper supplies five projects, all shown while there is no search.
    EXPECT_EQ(view->shownCards().size(), 5u);
    EXPECT_EQ(view->searchField()->placeholderText(), "Search projects or tools");

    view->searchField()->setText("copilot");
    EXPECT_EQ(shownNames(*view), (QStringList{"payments-api"}));
    view->searchField()->setText("zzz");
    EXPECT_TRUE(view->showsEmptyView());
    EXPECT_EQ(view->emptyView()->text(), "Try a project name, stack, tool, or marker.");
    // A search that hides every card leaves the count tile at all five projects.
    EXPECT_EQ(view->summaryTiles()[0]->value(), "5");

    view->searchField()->setText("rust");
    projects.push_back(project(tempHome.home() / "Projects/rust-game", {}, {bv::VibeProjectStack::rust}));
    // A new list keeps the typed search and filters the new projects with it, while the count tile
    // follows the new total of six.
    view->setProjects(projects);
    EXPECT_EQ(view->searchField()->text(), "rust");
    EXPECT_EQ(shownNames(*view), (QStringList{"cli-tool", "rust-game"}));
    EXPECT_EQ(view->summaryTiles()[0]->value(), "6");
}

TEST_F(VibeProjectsView, ArchiveHandsOverThatCardsProjectAndRevealNeedsTheFolder)
{
    auto projects = bv::test::ailayers::projects(tempHome.home());
    // Only the second project's folder is made on disk, so only its card can show Reveal.
    fs::create_directories(projects[1].url);
    const auto view = make(projects);
    // Archiving from the second card hands over exactly that card's project.
    view->cards()[1]->archiveButton()->click();
    EXPECT_EQ(archived, std::vector<fs::path>{projects[1].url});
    EXPECT_FALSE(view->cards()[1]->revealButton()->isHidden());
    EXPECT_TRUE(view->cards()[0]->revealButton()->isHidden()) << "the folder was deleted after the scan";
}
