/*
 * Builds the fixed session and project data shared by the sessions-layer and projects-layer UI
 * tests. session, sessionProject and project each fill one record and leave every other field at
 * its default. sessionAnalysis returns a hand-made set whose order and sizes the view tests index
 * into directly. largeSessionAnalysis generates bulk data for the lazy-row tests, and projects
 * builds five project records of differing detection and Git states.
 */
#include "AILayerFixtures.h"

#include <QDateTime>
#include <QTimeZone>

namespace brimvale::test::ailayers {

AISessionRecord session(AIToolKind tool, const std::filesystem::path& file, std::int64_t size,
                        AISessionRole role)
{
    AISessionRecord record;
    record.tool = tool;
    // The ID is a fixed prefix plus the hexadecimal hash of the file path, so it depends only on
    // the path: the same path gives the same ID within a run. Tests that need a particular ID
    // overwrite it afterwards.
    record.sessionID =
        QStringLiteral("0f3c9a7e-51b2-4d0e-9c1a-") + QString::number(qHash(QString::fromStdString(file)), 16);
    record.fileURL = file;
    record.size = size;
    record.role = role;
    return record;
}

AISessionProjectSummary sessionProject(const std::filesystem::path& folder,
                                       std::vector<AISessionRecord> sessions)
{
    AISessionProjectSummary project;
    project.projectURL = folder;
    project.sessions = std::move(sessions);
    return project;
}

AISessionAnalysis sessionAnalysis(const std::filesystem::path& home)
{
    const auto claude = home / ".claude/projects";
    const auto codex = home / ".codex/sessions/2025/03";
    // A fixed UTC moment, so modification times do not depend on the machine's time zone; the
    // other sessions are offset from it by whole hours or days.
    const QDateTime march(QDate(2025, 3, 4), QTime(15, 7), QTimeZone::utc());

    // 412 MiB is over the 256 MiB threshold the row and view tests use, so this session counts as
    // oversized and gets the orange size colour.
    auto main = session(AIToolKind::claudeCode, claude / "shop/5b1e.jsonl", 412 * MiB);
    main.title = QStringLiteral("Refactor checkout flow to the new payment API");
    main.modifiedAt = march;
    main.messageCount = 1284;
    main.sourceLabel = QStringLiteral("Claude Code CLI");
    auto agent =
        session(AIToolKind::claudeCode, claude / "shop/agent-7c2d.jsonl", 96 * MiB, AISessionRole::subagent);
    // The sub-agent and the sidechain both point at main through parentSessionID; the view test
    // expects the shop card to report them as two child agents.
    agent.parentSessionID = main.sessionID;
    agent.modifiedAt = march.addSecs(-3600);
    agent.messageCount = 211;
    auto sidechain =
        session(AIToolKind::claudeCode, claude / "shop/side-1a.jsonl", 12 * MiB, AISessionRole::sidechain);
    sidechain.parentSessionID = main.sessionID;
    sidechain.isArchived = true;
    auto codexMain = session(AIToolKind::codex, codex / "rollout-shop.jsonl", 38 * MiB);
    codexMain.title = QStringLiteral("Add integration tests for <b>refunds</b>");
    codexMain.modifiedAt = march.addDays(-2);
    codexMain.messageCount = 87;
    codexMain.sourceLabel = QStringLiteral("cli");

    // 1200 MiB is above 1 GiB, so this is the fixture's red-sized session.
    auto docs = session(AIToolKind::codex, codex / "rollout-docs.jsonl", 1200 * MiB);
    docs.title = QStringLiteral("Rewrite the API reference");
    docs.modifiedAt = march.addDays(-5);
    auto workflow =
        session(AIToolKind::claudeCode, claude / "docs/wf.jsonl", 3 * MiB, AISessionRole::workflow);

    auto tiny = session(AIToolKind::codex, codex / "rollout-scratch.jsonl", 420'000);
    // A whitespace-only title takes the fallback to the role name and short ID, and 420'000 bytes
    // keeps the session under the oversized threshold.
    tiny.title = QStringLiteral("   ");

    AISessionAnalysis analysis;
    // Order is significant: the view test takes projects[1] as shop and its sessions[2] as
    // codexMain, and the cards appear in this order with the unmapped group after them.
    analysis.projects = {
        sessionProject(home / "Developer/docs-site", {docs, workflow}),
        sessionProject(home / "Developer/shop", {main, agent, codexMain, sidechain}),
        sessionProject(home / "Code/scratch", {tiny}),
    };
    auto loose = session(AIToolKind::codex, codex / "rollout-loose.jsonl", 2 * MiB);
    loose.isArchived = true;
    analysis.unmappedSessions = {loose, session(AIToolKind::claudeCode, claude / "x/y.jsonl", 700'000)};
    return analysis;
}

AISessionAnalysis largeSessionAnalysis(const std::filesystem::path& home, int projectCount, int sessionCount)
{
    AISessionAnalysis analysis;
    // The first project takes a tenth of the sessions; the rest are spread evenly.
    const int largest = sessionCount / 10;
    int remaining = sessionCount - largest;
    for (int p = 0; p < projectCount; ++p) {
        // Each later project gets the remaining count divided by the projects still to fill, and
        // the last one takes whatever is left, so with two or more projects the counts sum to
        // sessionCount. For 3 projects and 1500 sessions: 150, then 1350/2 = 675, then 675. For
        // 200 and 5000: 500, then 4500/199 = 22, and so on.
        const int count = p == 0 ? largest : remaining / (projectCount - p);
        if (p > 0)
            remaining -= count;
        std::vector<AISessionRecord> sessions;
        sessions.reserve(static_cast<std::size_t>(count));
        for (int s = 0; s < count; ++s) {
            // Sizes fall from count * 100'000 bytes for the first session to 100'000 for the last.
            // Sessions with s = 0, 3, 6, ... are Codex, and those with s = 1, 5, 9, ... are
            // sub-agents.
            auto record = session(
                s % 3 == 0 ? AIToolKind::codex : AIToolKind::claudeCode,
                home / ".codex/sessions" / ("p" + std::to_string(p) + "-" + std::to_string(s) + ".jsonl"),
                (count - s) * 100'000, s % 4 == 1 ? AISessionRole::subagent : AISessionRole::primary);
            record.title = QStringLiteral("Session %1 of project %2").arg(s).arg(p);
            record.messageCount = s * 3;
            sessions.push_back(std::move(record));
        }
        analysis.projects.push_back(
            sessionProject(home / "Developer" / ("project-" + std::to_string(p)), std::move(sessions)));
    }
    return analysis;
}

VibeProject project(const std::filesystem::path& url, std::set<AIToolKind> tools,
                    std::set<VibeProjectStack> stacks)
{
    VibeProject value;
    value.url = url;
    // Any tool makes the project confirmed AI; with no tools it is only a candidate, which is how
    // app and tool below get that detection.
    value.detection =
        tools.empty() ? VibeProjectDetection::projectCandidate : VibeProjectDetection::confirmedAI;
    value.tools = std::move(tools);
    value.stacks = std::move(stacks);
    return value;
}

std::vector<VibeProject> projects(const std::filesystem::path& home)
{
    auto shop =
        project(home / "Developer/shop", {AIToolKind::claudeCode, AIToolKind::codex, AIToolKind::cursor},
                {VibeProjectStack::node, VibeProjectStack::python});
    shop.markers = {QStringLiteral("CLAUDE.md"), QStringLiteral(".claude"), QStringLiteral(".cursor/rules"),
                    QStringLiteral("AGENTS.md")};
    shop.size = 6'400'000'000;
    shop.fileCount = 18'432;
    shop.buildArtifacts = {{home / "Developer/shop/node_modules", 2'100'000'000},
                           {home / "Developer/shop/.next", 640'000'000},
                           {home / "Developer/shop/.venv", 420'000'000}};
    shop.isGitRepository = true;
    shop.gitBranch = QStringLiteral("feature/checkout");
    shop.trackedChangeCount = 14;
    // One insight per severity (critical, warning and info), so each severity's styling can be
    // checked on a single project.
    shop.insights = {{AIHealthSeverity::critical, QStringLiteral("Large dependency folders"),
                      QStringLiteral("node_modules alone holds 2.1 GB; archive or prune before copying.")},
                     {AIHealthSeverity::warning, QStringLiteral("Many uncommitted changes"),
                      QStringLiteral("14 tracked files changed since the last commit.")},
                     {AIHealthSeverity::info, QStringLiteral("Several AI tools configured"),
                      QStringLiteral("Claude Code, Codex and Cursor markers were found.")}};

    auto api = project(home / "Code/payments-api", {AIToolKind::githubCopilot, AIToolKind::aider},
                       {VibeProjectStack::go});
    api.markers = {QStringLiteral(".github/copilot-instructions.md"), QStringLiteral(".aider.conf.yml")};
    api.size = 380'000'000;
    api.fileCount = 2'214;
    api.isGitRepository = true;
    api.gitBranch = QStringLiteral("main");
    api.trackedChangeCount = 0;
    api.insights = {{AIHealthSeverity::warning, QStringLiteral("Agent worktrees left behind"),
                     QStringLiteral("Two worktrees under .claude/worktrees hold 120 MB.")}};

    auto docs = project(home / "Sites/docs", {AIToolKind::windsurf}, {VibeProjectStack::node});
    docs.markers = {QStringLiteral(".windsurfrules")};
    docs.size = 92'000'000;
    // Its node_modules are a package store's hard links: removing the project alone frees its own files.
    docs.freedBytes = 12'000'000;
    docs.sharedFiles = {{{1, 4242}, 80'000'000, 4, 1}};
    docs.buildArtifacts = {{home / "Sites/docs/node_modules", 84'000'000}};
    // The artifact frees 4 MB of its 84 MB and carries the project's shared-file entry, so project
    // and artifact report the same sharing.
    docs.buildArtifacts[0].freedBytes = 4'000'000;
    docs.buildArtifacts[0].sharedFiles = docs.sharedFiles;
    docs.fileCount = 640;
    docs.isGitRepository = true;
    // Marked as a repository yet given a Git error and no branch, beside shop's 14 changes and
    // api's zero.
    docs.gitError = QStringLiteral("git status failed: The command exited with status 128.");

    auto app = project(home / "Projects/ios-app", {}, {VibeProjectStack::swift});
    app.size = 1'250'000'000;
    app.fileCount = 3'900;
    app.buildArtifacts = {{home / "Projects/ios-app/.build", 880'000'000}};

    auto tool = project(home / "Projects/cli-tool", {}, {VibeProjectStack::rust});
    tool.size = 44'000'000;
    tool.fileCount = 120;
    tool.buildArtifacts = {{home / "Projects/cli-tool/target", 31'000'000}};
    return {shop, api, docs, app, tool};
}

} // namespace brimvale::test::ailayers
