/*
 * Checks the values an AIHealthReport and a VibeProject compute from their plain fields: a total
 * artifact size that counts nested places once, severity counts, Safe Clean and Full Clean sizes,
 * the set of detected tools, and the identifier strings each item builds. Each test fills fields
 * of a default-constructed report and reads the computed members straight away. Later field
 * changes are expected to show up in the next read, as the growing cleanup list shows.
 */
#include "ai/model/AIHealthReport.h"

#include <gtest/gtest.h>

using namespace brimvale;

namespace {

AIArtifact artifact(const char* path, std::int64_t size, AIToolKind tool = AIToolKind::claudeCode)
{
    AIArtifact made;
    made.tool = tool;
    made.url = path;
    made.size = size;
    return made;
}

} // namespace

// A size is dropped when its place lies under another listed place, whatever order the two come
// in. In the last case the expected 36 is 30 + 5 + 1, so none of those three is treated as nested
// under another.
TEST(AIHealthReport, TotalArtifactSizeCountsNestedLocationsOnce)
{
    struct Case
    {
        std::vector<AIArtifact> artifacts;
        std::int64_t expected;
    };
    const Case cases[] = {
        {{}, 0},
        {{artifact("/u/a", 100), artifact("/u/a/b", 40)}, 100},
        // The deeper one listed first is still the one skipped.
        {{artifact("/u/a/b", 40), artifact("/u/a", 100)}, 100},
        // "/u/ab" does not lie under "/u/a".
        {{artifact("/u/a", 100), artifact("/u/ab", 40)}, 140},
        // Equal once standardised: the first in report order counts.
        {{artifact("/u/a", 100), artifact("/u/./a", 30)}, 100},
        {{artifact("/u/x/../a", 30), artifact("/u/a/c", 5), artifact("/u/b", 1)}, 36},
    };
    // Each case gets a fresh report so that no artifacts carry over from the case before.
    for (const auto& c : cases) {
        AIHealthReport report;
        report.artifacts = c.artifacts;
        EXPECT_EQ(report.totalArtifactSize(), c.expected);
    }
}

TEST(AIHealthReport, DerivedCountsAndSets)
{
    // An empty report reads as info severity with zero counts. So the lowest severity is also the
    // value used when there are no findings.
    AIHealthReport report;
    EXPECT_EQ(report.highestSeverity(), AIHealthSeverity::info);
    EXPECT_EQ(report.criticalCount(), 0);
    EXPECT_EQ(report.warningCount(), 0);
    EXPECT_TRUE(report.detectedTools().empty());

    // A candidate blocked by a running tool adds nothing to the Safe Clean size and is left out of
    // the safe list, though it stays in cleanupCandidates.
    AICleanupCandidate blocked;
    blocked.size = 5;
    blocked.isBlockedByRunningTool = true;
    report.cleanupCandidates = {blocked};
    EXPECT_EQ(report.safeCleanupSize(), 0);
    EXPECT_TRUE(report.safeCleanupCandidates().empty());
    // This is a copy of the blocked candidate with the block cleared, so it has the same size of
    // 5. Its id is expected as "safe-clean:" followed by the tool name and the path.
    AICleanupCandidate free = blocked;
    free.isBlockedByRunningTool = false;
    free.url = "/h/.codex/cache";
    free.tool = AIToolKind::codex;
    report.cleanupCandidates.push_back(free);
    EXPECT_EQ(report.safeCleanupSize(), 5);
    ASSERT_EQ(report.safeCleanupCandidates().size(), 1u);
    EXPECT_EQ(report.safeCleanupCandidates().front().id(), "safe-clean:codex:/h/.codex/cache");

    report.fullCleanupCandidates = {
        {AIToolKind::zed, {{AIToolKind::zed, "/h/.config/zed", 3, 1}}},
        {AIToolKind::cursor,
         {{AIToolKind::cursor, "/h/.cursor", 4, 1}, {AIToolKind::cursor, "/h/.cursor.json", 6, 1}}}};
    // The Full Clean size is every location's size summed across all candidates: 3 + 4 + 6 = 13.
    EXPECT_EQ(report.fullCleanupSize(), 13);
    // A Full Clean candidate's id carries only the tool. Each location's id adds the path after
    // it.
    EXPECT_EQ(report.fullCleanupCandidates[1].id(), "full-clean:cursor");
    EXPECT_EQ(report.fullCleanupCandidates[0].locations[0].id(), "full-clean:zed:/h/.config/zed");

    AIHealthFinding warning;
    warning.severity = AIHealthSeverity::warning;
    AIHealthFinding critical;
    critical.severity = AIHealthSeverity::critical;
    // For the findings warning, critical, warning, the highest is critical and the counts are one
    // critical and two warnings. The repeated warning is counted twice.
    report.findings = {warning, critical, warning};
    EXPECT_EQ(report.highestSeverity(), AIHealthSeverity::critical);
    EXPECT_EQ(report.criticalCount(), 1);
    EXPECT_EQ(report.warningCount(), 2);
    EXPECT_NE(report.findings[0].id, report.findings[1].id);

    report.artifacts = {artifact("/h/.claude", 1)};
    AIProcessSample process;
    process.tool = AIToolKind::aider;
    report.processes = {process};
    AISessionRecord session;
    session.tool = AIToolKind::codex;
    report.sessionAnalysis.unmappedSessions = {session};
    VibeProject project;
    project.tools = {AIToolKind::kiro, AIToolKind::zed};
    report.vibeProjects = {project};
    // The detected tools are the union of the tools from artifacts, processes, unmapped sessions
    // and vibe projects. A std::set holds each tool once, whichever sources name it.
    EXPECT_EQ(report.detectedTools(),
              (std::set<AIToolKind>{AIToolKind::claudeCode, AIToolKind::aider, AIToolKind::codex,
                                    AIToolKind::kiro, AIToolKind::zed}));
    EXPECT_EQ(report.artifacts[0].id(), "claude_code:/h/.claude");
}

TEST(VibeProject, HighestSeverityAndIdentifiers)
{
    VibeProject project;
    project.url = "/w/app";
    // A project with no insights reads as info. With insights it takes the highest of their
    // severities.
    EXPECT_EQ(project.highestSeverity(), AIHealthSeverity::info);
    project.insights = {{AIHealthSeverity::info, "a", "b"}, {AIHealthSeverity::warning, "c", "d"}};
    EXPECT_EQ(project.highestSeverity(), AIHealthSeverity::warning);
    EXPECT_EQ(project.insights[1].id(), "1:c:d");
    // A project's id is its url, unchanged.
    EXPECT_EQ(project.id(), "/w/app");
}
