/*
 * Builds small domain values for the AI health UI tests: single clean-up candidates, a report
 * holding only candidates, an archive plan, a project and a full overview report. Reports get a
 * fixed UTC scan time and duration so anything rendered from them is repeatable. overviewReport
 * starts from cleanupReport and the candidate builders, then fills every other section with paths
 * under the given home folder.
 */
#include "AIHealthFixtures.h"

#include <QTimeZone>

namespace brimvale::test::aifixtures {

AICleanupCandidate safeCandidate(AIToolKind tool, const std::filesystem::path& url, std::int64_t size,
                                 bool blocked)
{
    AICleanupCandidate candidate;
    candidate.tool = tool;
    candidate.url = url;
    candidate.size = size;
    candidate.kind = AIArtifactKind::cache;
    // The reason is built from the tool's display name, so Cursor gives "Re-creatable Cursor
    // cache". The review row then appends " (folder contents only)".
    candidate.reason = QStringLiteral("Re-creatable ") + displayName(tool) + QStringLiteral(" cache");
    // Defaults to false; overviewReport passes true for its Cursor cache so one candidate is
    // blocked.
    candidate.isBlockedByRunningTool = blocked;
    return candidate;
}

AIFullCleanupCandidate fullCandidate(AIToolKind tool,
                                     const std::vector<std::pair<std::filesystem::path, std::int64_t>>& roots)
{
    AIFullCleanupCandidate candidate;
    candidate.tool = tool;
    for (const auto& [url, size] : roots)
        candidate.locations.push_back({tool, url, size, 1});
    return candidate;
}

AIHealthReport cleanupReport(std::vector<AICleanupCandidate> safe, std::vector<AIFullCleanupCandidate> full)
{
    AIHealthReport report;
    // A fixed UTC instant and duration so scan-time text does not depend on the clock or time
    // zone.
    report.scannedAt = QDateTime(QDate(2025, 3, 4), QTime(15, 7, 12), QTimeZone::utc());
    report.scanDuration = 2.46;
    report.cleanupCandidates = std::move(safe);
    report.fullCleanupCandidates = std::move(full);
    return report;
}

ProjectArchivePlan archivePlan(const std::filesystem::path& destination)
{
    ProjectArchivePlan plan;
    plan.projectName = QStringLiteral("demo");
    plan.destinationURL = destination;
    // The estimates agree: copy 1,200,000 plus reduction 7,800,000 equals source 9,000,000. The
    // file count 12,345 appears as "12,345 files" in the confirmation texts.
    plan.estimatedCopySize = 1'200'000;
    plan.estimatedSourceSize = 9'000'000;
    plan.estimatedReduction = 7'800'000;
    plan.fileCount = 12'345;
    plan.excludedFolderCount = 3;
    return plan;
}

VibeProject project(const std::filesystem::path& url)
{
    // Only the path is set; every other project field keeps its default.
    VibeProject value;
    value.url = url;
    return value;
}

AIHealthReport overviewReport(const std::filesystem::path& home)
{
    // Two safe candidates, the Cursor one blocked, and one Windsurf full candidate with two roots.
    AIHealthReport report =
        cleanupReport({safeCandidate(AIToolKind::claudeCode, home / ".claude/cache", 734'003'200),
                       safeCandidate(AIToolKind::cursor, home / ".config/Cursor/Cache", 210'000'000, true)},
                      {fullCandidate(AIToolKind::windsurf, {{home / ".windsurf", 1'900'000'000},
                                                            {home / ".codeium", 52'000'000}})});

    // The texts are decoded as UTF-8 because some contain a typographic apostrophe.
    const auto finding = [](AIHealthSeverity severity, AIHealthFindingCategory category, const char* title,
                            const char* evidence, const char* recommendation) {
        AIHealthFinding value;
        value.severity = severity;
        value.category = category;
        value.title = QString::fromUtf8(title);
        value.evidence = QString::fromUtf8(evidence);
        value.recommendation = QString::fromUtf8(recommendation);
        return value;
    };
    // One finding for each severity: critical, warning and info.
    report.findings = {
        finding(AIHealthSeverity::critical, AIHealthFindingCategory::storage,
                "The computer’s disk is almost full",
                "Only 9.8 GB (3.9%) is available on the computer’s disk.",
                "Free space before running more agents; Safe Clean can move caches to Trash."),
        finding(AIHealthSeverity::warning, AIHealthFindingCategory::artifactGrowth,
                "Claude Code data grew quickly", "~/.claude grew by 2.1 GB since the last scan.",
                "Review large session transcripts."),
        finding(AIHealthSeverity::info, AIHealthFindingCategory::process, "Codex is running",
                "1 process sampled at 12.5% CPU.", "No action needed."),
    };
    // Only the warning finding points at a folder, the Claude data that grew.
    report.findings[1].relatedURL = home / ".claude";

    AIArtifact claude;
    claude.tool = AIToolKind::claudeCode;
    claude.url = home / ".claude";
    claude.kind = AIArtifactKind::sessions;
    claude.size = 4'200'000'000;
    claude.fileCount = 12'345;
    // The Claude artifact doubled from its previous size, while the Cursor cache below shrank from
    // 260,000,000 to 210,000,000.
    claude.previousSize = 2'100'000'000;
    AIArtifact cursor;
    cursor.tool = AIToolKind::cursor;
    cursor.url = home / ".config/Cursor/Cache";
    cursor.kind = AIArtifactKind::cache;
    cursor.size = 210'000'000;
    cursor.fileCount = 1;
    cursor.previousSize = 260'000'000;
    AIArtifact codex;
    codex.tool = AIToolKind::codex;
    codex.url = home / ".codex/config.toml";
    codex.kind = AIArtifactKind::configuration;
    codex.size = 4096;
    codex.fileCount = 1;
    report.artifacts = {claude, cursor, codex};

    AIProcessSample process;
    process.pid = 4242;
    process.tool = AIToolKind::codex;
    process.displayName = QStringLiteral("codex");
    // Above 100 percent, so the display must accept CPU use beyond one core's worth.
    process.cpuPercentage = 123.45;
    process.residentMemory = 512'000'000;
    process.elapsedTime = QStringLiteral("01:02:03");
    report.processes = {process};

    AISessionRecord session;
    session.tool = AIToolKind::claudeCode;
    session.sessionID = QStringLiteral("0a1b2c3d4e5f");
    session.fileURL = home / ".claude/projects/demo/0a1b2c3d.jsonl";
    session.size = 300'000'000;
    AISessionProjectSummary summary;
    summary.projectURL = home / "dev/demo";
    summary.sessions = {session};
    report.sessionAnalysis.projects = {summary};

    VibeProject demo;
    demo.url = home / "dev/demo";
    demo.detection = VibeProjectDetection::confirmedAI;
    demo.tools = {AIToolKind::claudeCode};
    report.vibeProjects = {demo};

    // 9,800,000,000 free of 250,000,000,000 is about 3.9%, matching the critical finding's
    // evidence text.
    report.system.diskTotal = 250'000'000'000;
    report.system.diskAvailable = 9'800'000'000;
    report.system.physicalMemory = 17'179'869'184;
    report.system.memoryAvailablePercentage = 31.4;
    report.system.thermalState = QStringLiteral("Nominal");
    report.system.smartStatus = QStringLiteral("Verified");
    return report;
}

} // namespace brimvale::test::aifixtures
