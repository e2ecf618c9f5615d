/*
 * Turns a measured project's size, generated folders, Git state and AI tool markers into insights,
 * each a severity, a title and a detail text. makeInsights tests fixed thresholds in a fixed order
 * and adds at most one insight for each of these: footprint, generated data, agent worktrees, Git,
 * tool count, and a closing note. insightOrder is the comparator for the final sort.
 */
#include "ai/model/LocalizedCompare.h"
#include "ai/model/VibeProject.h"
#include "ai/scanners/VibeProjectScanner.h"
#include "base/ByteCountFormatter.h"
#include "base/CountText.h"

#include <algorithm>
#include <iterator>

namespace brimvale {
namespace {

// Binary units: MiB is 1,048,576 bytes and GiB is 1,073,741,824 bytes. Both are 64-bit, so
// products such as 20 * GiB (21,474,836,480) cannot overflow a 32-bit int.
constexpr std::int64_t MiB = 1024 * 1024;
constexpr std::int64_t GiB = 1024 * MiB;

} // namespace

// The larger severity value sorts first. Equal severities fall back to a localized,
// case-insensitive title comparison, so insights of the same level read alphabetically.
bool VibeProjectScanner::insightOrder(const VibeProjectInsight& a, const VibeProjectInsight& b)
{
    if (a.severity != b.severity)
        return a.severity > b.severity;
    return localizedCaseInsensitiveCompare(a.title, b.title) < 0;
}

std::vector<VibeProjectInsight> VibeProjectScanner::makeInsights(
    VibeProjectDetection detection, const std::set<AIToolKind>& tools, std::int64_t size,
    const std::vector<VibeProjectBuildArtifact>& buildArtifacts, bool isGitRepository,
    std::optional<std::int64_t> trackedChangeCount, bool hasManifest)
{
    // Each file once, as "du" of the folders together counts it: a file linked between two generated folders
    // of the project (a package store's links) is no more data for being in both.
    std::vector<VibeProjectBuildArtifact> worktreeArtifacts;
    // The worktrees are summed apart by the same once-per-file rule, but they also count in
    // `generated`. So 1 GiB of worktrees alone raises both the info-level generated insight and
    // the worktree warning.
    std::copy_if(
        buildArtifacts.begin(), buildArtifacts.end(), std::back_inserter(worktreeArtifacts),
        [](const auto& artifact) { return artifact.kind == VibeProjectArtifactKind::agentWorktrees; });
    const std::int64_t generated = VibeProject::generatedBytes(buildArtifacts);
    const std::int64_t worktrees = VibeProject::generatedBytes(worktreeArtifacts);
    std::vector<VibeProjectInsight> insights;
    // Titles go through fromLatin1, so they must stay plain Latin-1 literals.
    const auto add = [&insights](AIHealthSeverity severity, const char* title, QString detail) {
        insights.push_back({severity, QString::fromLatin1(title), std::move(detail)});
    };

    const QString footprint =
        QStringLiteral("This project uses ") + formatByteCount(size) + QStringLiteral(" on disk.");
    // Thresholds are inclusive: exactly 5 GiB warns, and 20 GiB or more is critical. For example,
    // 19.9 GiB is only a warning.
    if (size >= 20 * GiB)
        add(AIHealthSeverity::critical, "Very large project footprint", footprint);
    else if (size >= 5 * GiB)
        add(AIHealthSeverity::warning, "Large project footprint", footprint);

    // For example, 2 GiB of generated data warns, 600 MiB gives info, and under 512 MiB adds
    // nothing.
    if (generated >= 2 * GiB)
        add(AIHealthSeverity::warning, "Heavy dependencies and build data",
            formatByteCount(generated) +
                QStringLiteral(
                    " is held by recognized dependency, cache, build, or agent-worktree folders."));
    else if (generated >= 512 * MiB)
        add(AIHealthSeverity::info, "Generated data is significant",
            QStringLiteral("Recognized project-local generated data uses ") + formatByteCount(generated) +
                QLatin1Char('.'));

    if (worktrees >= GiB)
        add(AIHealthSeverity::warning, "AI agent worktrees need review",
            QStringLiteral("Claude/Codex worktrees use ") + formatByteCount(worktrees) +
                QStringLiteral("; verify that their tasks are complete before removing them."));

    // A count of 0 adds no Git insight, leaving room for the closing note. A count of 24 is info
    // and 25 is a warning; countText picks the singular or plural phrase.
    if (isGitRepository) {
        // Without a count git could not read the repository: nothing is known of uncommitted work, which is
        // no reason to call the project controlled.
        if (!trackedChangeCount)
            add(AIHealthSeverity::warning, "Git state could not be read",
                QStringLiteral("Git could not read the repository at the project's root, so uncommitted "
                               "changes cannot be checked."));
        else if (*trackedChangeCount >= 1)
            add(*trackedChangeCount > 24 ? AIHealthSeverity::warning : AIHealthSeverity::info,
                "Tracked changes are pending",
                countText(*trackedChangeCount, QStringLiteral("tracked file differs"),
                          QStringLiteral("tracked files differ")) +
                    QStringLiteral(" from the current Git commit."));
    } else {
        add(AIHealthSeverity::warning, "No Git protection detected",
            detection == VibeProjectDetection::confirmedAI
                ? QStringLiteral("The project has AI-tool markers but no repository metadata at its root.")
            : hasManifest
                ? QStringLiteral(
                      "A project manifest was detected, but no repository metadata exists at its root.")
                : QStringLiteral("No repository metadata exists at the project's root."));
    }

    // `tools` is a set, so each tool counts once. Three tools give "3 AI coding tool marker sets
    // coexist…".
    if (tools.size() >= 3)
        add(AIHealthSeverity::warning, "Multiple agent instruction systems",
            QString::number(tools.size()) +
                QStringLiteral(" AI coding tool marker sets coexist; review for conflicting instructions and "
                               "duplicated context."));
    else if (tools.size() == 2)
        add(AIHealthSeverity::info, "Shared between AI coding tools",
            QStringLiteral("Two AI tool marker sets were detected in this project."));

    // A folder can be a project by its repository or its web page alone: the manifest is named only when
    // there is one.
    if (detection == VibeProjectDetection::projectCandidate)
        add(AIHealthSeverity::info, "AI usage not confirmed",
            hasManifest ? QStringLiteral("A recognized project manifest was found, but no supported "
                                         "project-local AI tool marker is present.")
                        : QStringLiteral("No supported project-local AI tool marker is present."));
    else if (insights.empty())
        add(AIHealthSeverity::info, "Project footprint looks controlled",
            QStringLiteral("No configured storage, Git, or multi-agent thresholds were exceeded."));

    // At least one insight exists here, because a project candidate always gets one, and any other
    // project that has none gets the closing "controlled" insight.
    std::stable_sort(insights.begin(), insights.end(), insightOrder);
    return insights;
}

} // namespace brimvale
