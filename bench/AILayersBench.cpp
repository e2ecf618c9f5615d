// brimvale-bench ai-layers: the AI Tool Health report's sessions and projects layers on large inputs.
//
//   ai-layers [--sessions N] [--session-projects P] [--projects Q] [--repeat R]
//
// Generates N sessions in P projects (5,000 in 200 unless given; the largest project holds a tenth of them)
// and Q projects (150) and shows each layer offscreen at 1100 × 800. Times, in milliseconds, the median of R
// runs (10):
//   sessionsShownMs   making the sessions layer until it is laid out and painted;
//   expandLargestMs   expanding the largest project card until the layer is laid out and painted again
//                     (rowsBuilt says how many of its rows were made: those on screen);
//   projectsShownMs   making the projects layer until it is laid out and painted;
//   searchKeystrokeMs one more character typed into the search field until the list is refiltered, laid out
//                     and painted (the query grows "p", "pr", ..., then starts again).
// Prints one JSON object.

#include "AIBenchSupport.h"
#include "ai/ui/AISessionProjectCard.h"
#include "ai/ui/AISessionsView.h"
#include "ai/ui/VibeProjectsView.h"

#include <QApplication>
#include <QJsonObject>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

namespace brimvale::bench {
namespace {

using Clock = std::chrono::steady_clock;

double timed(const std::function<void()>& work)
{
    const auto started = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

/// Lays `widget` out and paints what is on screen, as the event loop would before the next frame.
void settle(QWidget& widget)
{
    QApplication::processEvents();
    widget.repaint();
}

AISessionAnalysis sessionAnalysis(int sessionCount, int projectCount)
{
    AISessionAnalysis analysis;
    const int largest = sessionCount / 10;
    int remaining = sessionCount - largest;
    for (int p = 0; p < projectCount; ++p) {
        const int count = p == 0 ? largest : remaining / (projectCount - p);
        if (p > 0)
            remaining -= count;
        AISessionProjectSummary project;
        project.projectURL = std::filesystem::path("/home/user/Developer") / ("project-" + std::to_string(p));
        for (int s = 0; s < count; ++s) {
            AISessionRecord record;
            record.tool = s % 3 == 0 ? AIToolKind::codex : AIToolKind::claudeCode;
            record.sessionID = QStringLiteral("%1-%2-4d0e-9c1a").arg(p, 4, 10, QLatin1Char('0')).arg(s);
            record.fileURL = *project.projectURL / ("session-" + std::to_string(s) + ".jsonl");
            record.size = std::int64_t{count - s} * 1'000'000;
            record.title = QStringLiteral("Session %1 of project %2").arg(s).arg(p);
            record.role = s % 4 == 1 ? AISessionRole::subagent : AISessionRole::primary;
            record.messageCount = s * 3;
            record.modifiedAt = QDateTime::currentDateTimeUtc().addSecs(-60 * s);
            project.sessions.push_back(std::move(record));
        }
        analysis.projects.push_back(std::move(project));
    }
    return analysis;
}

std::vector<VibeProject> projects(int count)
{
    std::vector<VibeProject> list;
    for (int i = 0; i < count; ++i) {
        VibeProject project;
        project.url = std::filesystem::path("/home/user/Projects") / ("project-" + std::to_string(i));
        project.detection =
            i % 3 == 0 ? VibeProjectDetection::projectCandidate : VibeProjectDetection::confirmedAI;
        if (i % 3 != 0)
            project.tools = {AIToolKind::claudeCode, AIToolKind::codex,
                             allToolKinds[static_cast<std::size_t>(i) % 12]};
        project.stacks = {allProjectStacks[static_cast<std::size_t>(i) % allProjectStacks.size()]};
        project.markers = {QStringLiteral("CLAUDE.md"), QStringLiteral("AGENTS.md")};
        project.size = std::int64_t{i + 1} * 50'000'000;
        project.fileCount = i * 37;
        project.buildArtifacts = {{project.url / "node_modules", 40'000'000},
                                  {project.url / "dist", 2'000'000}};
        project.isGitRepository = i % 2 == 0;
        project.gitBranch = QStringLiteral("main");
        project.trackedChangeCount = i % 5;
        project.insights = {{AIHealthSeverity::warning, QStringLiteral("Large dependency folders"),
                             QStringLiteral("node_modules holds 40 MB.")}};
        list.push_back(std::move(project));
    }
    return list;
}

int aiLayers(int argc, char* argv[], const std::vector<std::string>& args)
{
    std::int64_t sessions = 5'000;
    std::int64_t sessionProjects = 200;
    std::int64_t projectCount = 150;
    std::int64_t repeat = 10;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--sessions")
            sessions = optionNumber(args, i);
        else if (args[i] == "--session-projects")
            sessionProjects = optionNumber(args, i);
        else if (args[i] == "--projects")
            projectCount = optionNumber(args, i);
        else if (args[i] == "--repeat")
            repeat = optionNumber(args, i);
        else
            throw std::invalid_argument("unknown option " + args[i]);
    }
    TemporaryEnvironment environment;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    const AISessionAnalysis analysis =
        sessionAnalysis(static_cast<int>(sessions), static_cast<int>(sessionProjects));
    const std::vector<VibeProject> projectList = projects(static_cast<int>(projectCount));
    std::vector<double> sessionsShown;
    std::vector<double> expanded;
    std::vector<double> projectsShown;
    std::vector<double> keystrokes;
    int rowsBuilt = 0;
    for (std::int64_t run = 0; run < repeat; ++run) {
        std::unique_ptr<AISessionsView> sessionsView;
        sessionsShown.push_back(timed([&] {
            sessionsView = std::make_unique<AISessionsView>(analysis);
            sessionsView->resize(1100, 800);
            sessionsView->show();
            settle(*sessionsView);
        }));
        AISessionProjectCard* largest = sessionsView->projectCards().front();
        expanded.push_back(timed([&] {
            largest->setExpanded(true);
            settle(*sessionsView);
        }));
        rowsBuilt = largest->rowList()->builtRowCount();
        sessionsView.reset();

        std::unique_ptr<VibeProjectsView> projectsView;
        projectsShown.push_back(timed([&] {
            projectsView = std::make_unique<VibeProjectsView>(
                projectList, [] {}, [](const VibeProject&) {});
            projectsView->resize(1100, 800);
            projectsView->show();
            settle(*projectsView);
        }));
        const QString query = QStringLiteral("project-1");
        for (int length = 1; length <= query.size(); ++length) {
            keystrokes.push_back(timed([&] {
                projectsView->searchField()->setText(query.left(length));
                settle(*projectsView);
            }));
        }
    }

    QJsonObject result;
    result.insert(QStringLiteral("sessions"), static_cast<qint64>(sessions));
    result.insert(QStringLiteral("sessionProjects"), static_cast<qint64>(sessionProjects));
    result.insert(QStringLiteral("largestProjectSessions"),
                  static_cast<qint64>(analysis.projects.front().sessions.size()));
    result.insert(QStringLiteral("projects"), static_cast<qint64>(projectCount));
    result.insert(QStringLiteral("sessionsShownMs"), median(sessionsShown));
    result.insert(QStringLiteral("expandLargestMs"), median(expanded));
    result.insert(QStringLiteral("rowsBuilt"), rowsBuilt);
    result.insert(QStringLiteral("projectsShownMs"), median(projectsShown));
    result.insert(QStringLiteral("searchKeystrokeMs"), median(keystrokes));
    result.insert(QStringLiteral("searchKeystrokeMaxMs"),
                  *std::max_element(keystrokes.begin(), keystrokes.end()));
    print(result);
    return 0;
}

const CommandRegistration registration{
    {"ai-layers", "ai-layers [--sessions N] [--session-projects P] [--projects Q] [--repeat R]",
     Needs::widgetApplication, aiLayers}};

} // namespace
} // namespace brimvale::bench
