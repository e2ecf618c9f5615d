// brimvale-bench sessions: the session analysis of a home folder.
//
//   sessions [--home DIR]
//
// Analyses the Codex and Claude Code session stores under DIR (the real home folder when not given) as a
// health scan does and prints the grouping as JSON: per project its path, session count, bytes and
// severity, then totals, {"seconds", "peakRssKiB"}. Session titles are the tools' data and are not printed.

#include "AIBenchSupport.h"
#include "ai/model/PathText.h"
#include "ai/scanners/AISessionScanner.h"
#include "base/HomeDirectory.h"

#include <QJsonArray>

namespace brimvale::bench {

namespace {

int sessions(const std::vector<std::string>& args)
{
    std::filesystem::path home = realHomeDirectory();
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--home")
            home = std::filesystem::absolute(optionValue(args, i));
        else
            throw std::invalid_argument("unknown option " + args[i]);
    }
    const TemporaryEnvironment environment(/*keepHome=*/true);

    AISessionScanner scanner;
    const auto started = std::chrono::steady_clock::now();
    const AISessionAnalysis analysis = scanner.analyzeSessions(home, {});
    const double seconds = secondsSince(started);

    QJsonArray projects;
    for (const auto& project : analysis.projects) {
        projects.append(QJsonObject{{"path", pathText(*project.projectURL)},
                                    {"sessions", static_cast<qint64>(project.sessions.size())},
                                    {"agentSessions", static_cast<qint64>(project.agentSessionCount())},
                                    {"bytes", static_cast<qint64>(project.totalSize())},
                                    {"severity", toRaw(project.severity())}});
    }
    qint64 codex = 0;
    qint64 claude = 0;
    analysis.forEachSession(
        [&](const AISessionRecord& session) { ++(session.tool == AIToolKind::codex ? codex : claude); });
    print({{"projects", projects},
           {"unmappedSessions", static_cast<qint64>(analysis.unmappedSessions.size())},
           {"codexSessions", codex},
           {"claudeSessions", claude},
           {"agentSessions", static_cast<qint64>(analysis.agentSessionCount())},
           {"archivedBytes", static_cast<qint64>(analysis.archivedSize())},
           {"seconds", seconds},
           {"peakRssKiB", peakRssKiB()}});
    return 0;
}

const CommandRegistration registration{
    {"sessions", "sessions [--home DIR]", Needs::coreApplication,
     [](int, char**, const std::vector<std::string>& args) { return sessions(args); }}};

} // namespace

} // namespace brimvale::bench
