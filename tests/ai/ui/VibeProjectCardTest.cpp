/*
 * Checks how a project card turns a project's fields into text and widgets: which Git rule wins,
 * how the chip row trims and orders tools and stacks, how generated folders and signals are
 * worded, when Reveal and Archive show and call back, and where the Git error appears as a
 * tooltip. The text rules are tested one function at a time on projects built by the shared
 * project helper, with no widget involved. The widget tests build real cards over a temporary
 * home, so whether a folder exists on disk is real and decides what the card shows.
 */
#include "ai/ui/VibeProjectCard.h"

#include "AILayerFixtures.h"
#include "ai/ui/VibeProjectCardText.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <gtest/gtest.h>

namespace bv = brimvale;
namespace fs = std::filesystem;
namespace card = bv::vibeprojectcard;
using namespace bv::test::ailayers;

namespace {

// Builds the set from allToolKinds, so it holds every kind once; the chip-row test needs every
// kind, twelve of them given five names plus "+7".
std::set<bv::AIToolKind> allTools()
{
    return {bv::allToolKinds.begin(), bv::allToolKinds.end()};
}

// Keeps the order the chip row chose, so comparing these lists also checks that order.
QStringList toolNames(const std::vector<bv::AIToolKind>& tools)
{
    QStringList names;
    for (const auto tool : tools)
        names.append(bv::displayName(tool));
    return names;
}

} // namespace

// The cases fix the order of the rules: not a repository gives "No Git" even with an error; a
// recorded error gives "Could not be read"; a positive change count wins over the branch, with
// "change" singular for 1; then the branch name; and "Clean" when there are no changes and no
// branch. Only the "Could not be read" case puts the error text in the tooltip, so the last case
// also shows that a folder without Git keeps its error out of it.
TEST(VibeProjectCard, GitStateTakesTheFirstRuleThatApplies)
{
    struct Case
    {
        bool git;
        std::optional<std::int64_t> changes;
        std::optional<QString> branch;
        QString text;
        std::optional<QString> error = {};
    };
    // The same git failure text feeds both error cases and is searched for in the tooltip.
    const QString failed = QStringLiteral("git status failed: fatal: not a git repository (or any of the "
                                          "parent directories): .git (exit status 128)");
    const Case cases[] = {
        {false, 3, QStringLiteral("main"), "No Git"},
        {true, 3, QStringLiteral("main"), "3 changes"},
        {true, 1, std::nullopt, "1 change"},
        {true, 0, QStringLiteral("main"), "main"},
        {true, std::nullopt, std::nullopt, "Clean"},
        {true, 0, std::nullopt, "Clean"},
        {true, std::nullopt, std::nullopt, "Could not be read", failed}, // a failed run is no clean tree
        {false, std::nullopt, std::nullopt, "No Git", failed},
    };
    // A fresh project for each case, so no field set by an earlier case carries over.
    for (const Case& c : cases) {
        auto value = project("/p");
        value.isGitRepository = c.git;
        value.trackedChangeCount = c.changes;
        value.gitBranch = c.branch;
        value.gitError = c.error;
        EXPECT_EQ(card::gitStateText(value), c.text);
        // The streamed text names the failing case in the test output.
        EXPECT_EQ(card::gitToolTipText(value).contains(failed), c.text == "Could not be read")
            << c.text.toStdString();
    }
}

TEST(VibeProjectCard, ChipRowShowsFiveToolsByNameThenTheRestAsACount)
{
    // With every tool the first five by display name in alphabetical order are named, and the
    // other seven are folded into "+7"; the row also drops the no-AI marker.
    const auto twelve = card::chipRow(project("/p", allTools()));
    EXPECT_EQ(toolNames(twelve.tools), (QStringList{"Aider", "Claude Code", "Cline", "Codex", "Continue"}));
    EXPECT_EQ(twelve.moreToolsText, "+7");
    EXPECT_FALSE(twelve.noAIMarker);

    // Given out of order, the seven are sorted by display name before five are taken: Cursor,
    // GitHub Copilot, Kiro, OpenCode and Roo Code are shown, Windsurf and Zed become "+2".
    const auto seven = card::chipRow(project(
        "/p", {bv::AIToolKind::zed, bv::AIToolKind::kiro, bv::AIToolKind::cursor, bv::AIToolKind::windsurf,
               bv::AIToolKind::openCode, bv::AIToolKind::githubCopilot, bv::AIToolKind::rooCode}));
    EXPECT_EQ(toolNames(seven.tools),
              (QStringList{"Cursor", "GitHub Copilot", "Kiro", "OpenCode", "Roo Code"}));
    EXPECT_EQ(seven.moreToolsText, "+2");

    // Erasing from the set's front until five remain leaves exactly five tools, the boundary at
    // which the row shows no count.
    auto five = allTools();
    while (five.size() > 5)
        five.erase(five.begin());
    EXPECT_EQ(card::chipRow(project("/p", five)).moreToolsText, "");

    // A project with no tools sets the no-AI marker and leaves both tool fields empty.
    const auto none = card::chipRow(project("/p"));
    EXPECT_TRUE(none.noAIMarker);
    EXPECT_TRUE(none.tools.empty());
    EXPECT_EQ(none.moreToolsText, "");

    // Of four stacks the row keeps three, sorted as go, node, rust; swift, last in that order, is
    // dropped.
    const auto stacks = card::chipRow(project("/p", {},
                                              {bv::VibeProjectStack::swift, bv::VibeProjectStack::node,
                                               bv::VibeProjectStack::go, bv::VibeProjectStack::rust}));
    ASSERT_EQ(stacks.stacks.size(), 3u);
    EXPECT_EQ(stacks.stacks[0], bv::VibeProjectStack::go);
    EXPECT_EQ(stacks.stacks[1], bv::VibeProjectStack::node);
    EXPECT_EQ(stacks.stacks[2], bv::VibeProjectStack::rust);
}

TEST(VibeProjectCard, GeneratedDataNamesTheFirstFourFolders)
{
    // With no build artifacts the generated size is zero.
    auto value = project("/p");
    EXPECT_EQ(card::generatedSize(value), 0);
    for (int i = 0; i < 6; ++i)
        value.buildArtifacts.push_back({fs::path("/p") / ("out" + std::to_string(i)), (i + 1) * 1'000'000});
    // Six folders of 1 to 6 MB are given; the text names only the first four, each with its size,
    // joined by bullets.
    EXPECT_EQ(card::generatedDataText(value),
              "Local generated data: out0 1 MB \u2022 out1 2 MB \u2022 out2 3 MB "
              "\u2022 out3 4 MB");
    // The size counts all six folders, not just the named ones: 1 + 2 + 3 + 4 + 5 + 6 = 21 MB.
    EXPECT_EQ(card::generatedSize(value), 21'000'000);
}

TEST(VibeProjectCard, SignalsListMarkersOrSayOnlyAManifestWasFound)
{
    auto value = project("/p");
    // Found by its Git folder alone: no manifest to name.
    value.isGitRepository = true;
    // Nothing but Git gives "no AI marker"; a stack then turns it into "project manifest only",
    // and both keep the note that AI usage is not confirmed.
    EXPECT_EQ(card::signalsText(value), "Signals: no AI marker \u00b7 AI usage not confirmed");
    value.stacks = {bv::VibeProjectStack::node};
    EXPECT_EQ(card::signalsText(value), "Signals: project manifest only \u00b7 AI usage not confirmed");
    value.markers = {QStringLiteral("CLAUDE.md"), QStringLiteral(".cursor/rules")};
    // Once markers exist they are listed in the given order and the "not confirmed" note is gone.
    EXPECT_EQ(card::signalsText(value), "Signals: CLAUDE.md \u2022 .cursor/rules");
}

// Gives each test a temporary home, so a card's folder exists or not on a real disk.
class VibeProjectCardButtons : public bv::test::TempHomeTest
{};

TEST_F(VibeProjectCardButtons, RevealOnlyForAnExistingFolderAndArchiveAlways)
{
    // The folder is created on disk, which is what lets this card show Reveal.
    const fs::path existing = tempHome.home() / "Developer/shop";
    fs::create_directories(existing);
    int archived = 0;
    std::vector<fs::path> revealed;
    bv::VibeProjectCard present(
        project(existing), [&] { ++archived; }, [&](const fs::path& folder) { revealed.push_back(folder); });
    EXPECT_FALSE(present.revealButton()->isHidden());
    present.revealButton()->click();
    present.archiveButton()->click();
    present.archiveButton()->click();
    // Reveal hands over the project's own folder; each Archive click calls back once, so two
    // clicks count two.
    EXPECT_EQ(revealed, std::vector<fs::path>{existing});
    EXPECT_EQ(archived, 2);

    // A path that does not exist hides Reveal, yet Archive stays enabled, even with empty
    // callbacks.
    bv::VibeProjectCard deleted(project(tempHome.home() / "Developer/gone"), {}, {});
    EXPECT_TRUE(deleted.revealButton()->isHidden());
    EXPECT_TRUE(deleted.archiveButton()->isEnabled());

    bv::test::writeFile(tempHome.home() / "Developer/file", "x");
    bv::VibeProjectCard file(project(tempHome.home() / "Developer/file"), {}, {});
    // A plain file at the project's path also hides Reveal.
    EXPECT_TRUE(file.revealButton()->isHidden()) << "only a folder is shown";
}

TEST_F(VibeProjectCardButtons, TheGitTileSaysWhyGitCouldNotBeReadInItsTooltip)
{
    auto value = project(tempHome.home() / "Developer/broken");
    value.isGitRepository = true;
    value.gitError = QStringLiteral("git status failed: fatal: not a git repository (or any of the parent "
                                    "directories): .git (exit status 128)");
    bv::VibeProjectCard broken(value, {}, {});
    // Sized to its height for 640 wide, so the strip is laid out as it would be on screen before
    // any tooltip is looked up.
    broken.resize(640, broken.heightForWidth(640));
    // The strip's tiles are a quarter of the card each: Project size, Generated, Source files, Git.
    int stripY = -1;
    // Walks down the column at x = 600, inside the last quarter of a 640-wide card, and takes the
    // first row with a tooltip as the strip's row.
    for (int y = 0; y < broken.height() && stripY < 0; ++y) {
        if (!broken.toolTipAt(QPoint(600, y)).isEmpty())
            stripY = y;
    }
    ASSERT_GE(stripY, 0) << "no tooltip on the Git tile";
    EXPECT_EQ(
        broken.toolTipAt(QPoint(600, stripY)),
        "The Git state could not be read. git status failed: fatal: not a git repository (or any of the "
        "parent directories): .git (exit status 128)");
    // x = 40 lies in the first quarter, the Project size tile, which has no tooltip at that row.
    EXPECT_TRUE(broken.toolTipAt(QPoint(40, stripY)).isEmpty()) << "the Project size tile";
    EXPECT_TRUE(broken.toolTipAt(QPoint(600, 2)).isEmpty()) << "the header";

    // Git repeats what a ".git" file names, which the project's files decide: shown as written, never as
    // markup.
    value.gitError = QStringLiteral("git status failed: fatal: not a git repository: /p/<b>x</b> <img "
                                    "src=\"/p/y.png\"> (exit status 128)");
    bv::VibeProjectCard marked(value, {}, {});
    marked.resize(640, marked.heightForWidth(640));
    marked.show();
    // A real tooltip event, so the text is shown through QToolTip the way Qt would show it to a
    // user.
    QHelpEvent help(QEvent::ToolTip, QPoint(600, stripY), marked.mapToGlobal(QPoint(600, stripY)));
    QApplication::sendEvent(&marked, &help);
    ASSERT_TRUE(QToolTip::isVisible());
    QTextDocument shown;
    shown.setHtml(QToolTip::text());
    // If the shown text could be taken for rich text, it is compared as rendered plain text;
    // either way the user must see the raw error, so tags such as <b> and <img> appear as written
    // instead of being rendered.
    EXPECT_EQ(Qt::mightBeRichText(QToolTip::text()) ? shown.toPlainText() : QToolTip::text(),
              "The Git state could not be read. " + *value.gitError);
    QToolTip::hideText();

    // With the error cleared, the same point in the Git tile has no tooltip.
    value.gitError.reset();
    bv::VibeProjectCard read(value, {}, {});
    read.resize(640, read.heightForWidth(640));
    EXPECT_TRUE(read.toolTipAt(QPoint(600, stripY)).isEmpty());
}
