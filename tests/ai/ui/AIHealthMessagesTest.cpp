/*
 * Checks the pure text builders for the AI health screen: joined tool names, clean-up result
 * texts, the archive confirmation and review rows. Expected sizes are built with formatByteCount,
 * so the tests do not fix its unit style. The archive message gets a fixed US English locale so
 * number grouping is known.
 */
#include "ai/ui/AIHealthMessages.h"

#include "AIHealthFixtures.h"
#include "base/ByteCountFormatter.h"

#include <gtest/gtest.h>

namespace bv = brimvale;
namespace fs = std::filesystem;
namespace messages = brimvale::aihealthmessages;
using bv::AIToolKind;

TEST(AIHealthMessages, JoinedToolNamesSortByCharacterCodes)
{
    // An empty set joins to an empty string, not a separator.
    EXPECT_EQ(messages::joinedToolNames({}), "");
    // Names are sorted before joining with ", ", whatever order the kinds are passed in.
    EXPECT_EQ(messages::joinedToolNames({AIToolKind::codex, AIToolKind::claudeCode}), "Claude Code, Codex");
    EXPECT_EQ(messages::joinedToolNames({AIToolKind::cursor, AIToolKind::cline}), "Cline, Cursor");
    // Upper case sorts before lower case: "GitHub Copilot" before "OpenCode" before "Zed".
    EXPECT_EQ(messages::joinedToolNames({AIToolKind::zed, AIToolKind::openCode, AIToolKind::githubCopilot}),
              "GitHub Copilot, OpenCode, Zed");
}

TEST(AIHealthMessages, CleanupResultTexts)
{
    struct Case
    {
        const char* name;
        bv::AICleanupTally tally;
        QString safe;
        QString full;
    };
    // Tallies with only moved items, only a skipped tool, and every field filled, so each
    // paragraph appears alone and together.
    bv::AICleanupTally moved;
    moved.movedCount = 3;
    moved.movedBytes = 1536;
    bv::AICleanupTally skipped;
    skipped.skippedTools = {AIToolKind::claudeCode};
    bv::AICleanupTally everything;
    everything.movedCount = 12'345; // counts in these texts are never grouped
    everything.movedBytes = 2'000'000;
    everything.skippedTools = {AIToolKind::codex, AIToolKind::claudeCode};
    everything.notMoved = {QStringLiteral("x"), QStringLiteral("y")};
    everything.notes = {QStringLiteral("History could not be saved."), QStringLiteral("Second note.")};
    const QString size1536 = bv::formatByteCount(1536);
    const QString size2M = bv::formatByteCount(2'000'000);
    // Paragraphs are separated by blank lines in a fixed order: moved, skipped or protected tools,
    // items not moved, then each note.
    const std::vector<Case> cases = {
        {"moved only", moved,
         "Moved 3 cache/log items, approximately " + size1536 +
             ", to Trash. Empty Trash when you are ready to reclaim the disk space.",
         "Moved 3 complete local data roots, approximately " + size1536 +
             ", to Trash. You can restore it from your file manager's Trash until Trash is emptied."},
        {"skipped running tool", skipped,
         "No cache or log items were moved.\n\nSkipped Claude Code because the tool is currently running.",
         "No full-clean data roots were moved.\n\nProtected Claude Code because the editor was running or "
         "had "
         "been reinstalled since the scan."},
        {"every paragraph", everything,
         "Moved 12,345 cache/log items, approximately " + size2M +
             ", to Trash. Empty Trash when you are ready to reclaim the disk space.\n\nSkipped Claude Code, "
             "Codex because the tool is currently running.\n\n2 items could not be moved due to "
             "permissions "
             "or active file use.\n\nHistory could not be saved.\n\nSecond note.",
         "Moved 12,345 complete local data roots, approximately " + size2M +
             ", to Trash. You can restore it from your file manager's Trash until Trash is emptied.\n\n"
             "Protected Claude Code, Codex because the editor was running or had been reinstalled since the "
             "scan.\n\n2 roots were protected because they failed the allowlist, path, permission, or "
             "file-use safety checks.\n\nHistory could not be saved.\n\nSecond note."},
    };
    // Each tally is fed to both builders, since the safe and full texts word the same counts
    // differently.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messages::makeSafeCleanupMessage(c.tally), c.safe);
        EXPECT_EQ(messages::makeFullCleanupMessage(c.tally), c.full);
    }

    // One of each reads in the singular.
    bv::AICleanupTally one;
    // A count of one must switch every phrase to the singular: "item", "root", "was" and "it".
    one.movedCount = 1;
    one.movedBytes = 1536;
    one.notMoved = {QStringLiteral("x")};
    EXPECT_EQ(
        messages::makeSafeCleanupMessage(one),
        "Moved 1 cache/log item, approximately " + size1536 +
            ", to Trash. Empty Trash when you are ready to reclaim the disk space.\n\n1 item could not be "
            "moved due to permissions or active file use.");
    EXPECT_TRUE(messages::makeFullCleanupMessage(one).startsWith("Moved 1 complete local data root, "));
    EXPECT_TRUE(messages::makeFullCleanupMessage(one).endsWith(
        "\n\n1 root was protected because it failed the allowlist, path, permission, or file-use safety "
        "checks."));
}

TEST(AIHealthMessages, ArchiveConfirmationMessage)
{
    // US English gives the comma grouping in "12,345 files".
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const fs::path home = "/home/tester";
    // Without a plan the message is a single fixed sentence.
    EXPECT_EQ(messages::archiveConfirmationMessage(std::nullopt, home, english),
              "Brimvale could not load the archive plan.");

    auto plan = bv::test::aifixtures::archivePlan(home / "Backups/demo-Brimvale-2025-03-04");
    // The project, copy and excluded lines are shared by every plan case below; the source notice
    // always follows the destination.
    const QString head = "Project: demo\n\nCopy: 12,345 files, approximately " +
                         bv::formatByteCount(1'200'000) +
                         "\n\nExcluded: 3 dependency, build, or cache folders";
    const QString tail = "\n\nThe source project will not be deleted or modified.";
    // A destination inside home is shortened to a tilde path.
    EXPECT_EQ(messages::archiveConfirmationMessage(plan, home, english),
              head + "\n\nEstimated reduction: " + bv::formatByteCount(7'800'000) +
                  "\n\nDestination: ~/Backups/demo-Brimvale-2025-03-04" + tail);

    // No reduction line under one byte (nothing excluded), or when the excluded folders could not be
    // measured, whatever the project's size; a destination outside home is written in full; two warnings
    // share the last paragraph.
    plan.estimatedReduction = 0;
    plan.destinationURL = "/media/disk/demo-Brimvale-2025-03-04";
    plan.warnings = {QStringLiteral("Large file: a.bin."), QStringLiteral("Symlink skipped: b.")};
    // Warnings follow the source notice as one "Review:" paragraph, joined by a space.
    EXPECT_EQ(messages::archiveConfirmationMessage(plan, home, english),
              head + "\n\nDestination: /media/disk/demo-Brimvale-2025-03-04" + tail +
                  "\n\nReview: Large file: a.bin. Symlink skipped: b.");
    plan.estimatedReduction = std::nullopt;
    EXPECT_FALSE(messages::archiveConfirmationMessage(plan, home, english).contains("Estimated reduction"));
    // Even one byte of reduction is enough for the line to show.
    plan.estimatedReduction = 1;
    plan.warnings.clear();
    plan.destinationURL = "/home/testerx/demo"; // a sibling that only begins like home
    // Starting with the home path's characters is not enough: the destination must lie under the
    // home folder to be shortened.
    EXPECT_EQ(messages::archiveConfirmationMessage(plan, home, english),
              head + "\n\nEstimated reduction: " + bv::formatByteCount(1) +
                  "\n\nDestination: /home/testerx/demo" + tail);
}

TEST(AIHealthMessages, ReviewRowsOfBothCleanups)
{
    using namespace bv::test::aifixtures;
    // A safe row copies the candidate's size, rates it Safe and marks it as emptying the folder
    // rather than moving it.
    const auto safe =
        messages::safeCleanupPreviewItems({safeCandidate(AIToolKind::cursor, "/h/.cache/x", 10)});
    ASSERT_EQ(safe.size(), 1u);
    EXPECT_EQ(safe[0].reason, "Re-creatable Cursor cache (folder contents only)");
    EXPECT_EQ(safe[0].risk, "Safe");
    EXPECT_EQ(safe[0].estimatedBytes, 10);
    EXPECT_FALSE(safe[0].keeper);
    EXPECT_TRUE(safe[0].contentsOnly) << "Safe Clean empties the folder and keeps it";

    // Full rows flatten every root of every candidate in order, so Windsurf's second root is row 1
    // and Zed's root is row 2.
    const auto full = messages::fullCleanupPreviewItems(
        {fullCandidate(AIToolKind::windsurf, {{"/h/.windsurf", 5}, {"/h/.codeium", 7}}),
         fullCandidate(AIToolKind::zed, {{"/h/.local/share/zed", 9}})});
    ASSERT_EQ(full.size(), 3u);
    EXPECT_EQ(full[1].url, fs::path("/h/.codeium"));
    EXPECT_EQ(full[1].reason, "All local data for Windsurf, including settings and session history");
    EXPECT_EQ(full[2].reason, "All local data for Zed, including settings and session history");
    EXPECT_EQ(full[2].risk, "Risky");
    EXPECT_FALSE(full[2].contentsOnly) << "Full Clean moves the root itself";

    // Evidence items are joined with "; " and the sentence ends with a period; with no evidence
    // the text reports no installation found.
    EXPECT_EQ(messages::installedEvidenceText(AIToolKind::kiro, {"kiro.desktop", "/opt/Kiro"}),
              "Kiro: installation evidence found: kiro.desktop; /opt/Kiro.");
    EXPECT_TRUE(
        messages::installedEvidenceText(AIToolKind::kiro, {}).startsWith("Kiro: no installation found"));
}
