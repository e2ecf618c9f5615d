// brimvale-bench ai-clean: Safe Clean or Full Clean of a home folder, as the AI Tool Health screen runs it.
//
//   ai-clean safe|full [--home DIR]
//
// Runs one health scan of DIR and hands its candidates to the clean-up (Safe Clean: those no running tool
// blocks; Full Clean: all), then prints the tally {"movedCount", "movedBytes", "notMoved", "skippedTools",
// "notes"}, the number of candidates, and {"scanSeconds", "seconds", "peakRssKiB"}. Items move to the
// Trash of DIR's own data folder (DIR/.local/share/Trash) and the runs are recorded in its history there;
// the settings live in a temporary folder. Without --home it cleans the real home folder, into the real
// Trash and history, exactly as the screen would.

#include "AIBenchSupport.h"
#include "ai/model/PathText.h"
#include "ai/monitor/AIHealthMonitor.h"
#include "base/HomeDirectory.h"

#include <QJsonArray>
#include <memory>

namespace brimvale::bench {
namespace {

int aiClean(const std::vector<std::string>& args)
{
    if (args.size() < 2 || (args[1] != "safe" && args[1] != "full"))
        throw std::invalid_argument("ai-clean needs safe or full");
    const bool safe = args[1] == "safe";
    std::optional<std::filesystem::path> home;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--home")
            home = std::filesystem::absolute(optionValue(args, i));
        else
            throw std::invalid_argument("unknown option " + args[i]);
    }
    std::unique_ptr<TemporaryEnvironment> temporary;
    if (home) {
        temporary = std::make_unique<TemporaryEnvironment>();
        ::setenv("HOME", home->c_str(), 1);
        // The Trash and the history of the folder's own data folder, so what moves can be put back.
        ::setenv("XDG_DATA_HOME", (*home / ".local/share").c_str(), 1);
    }
    auto environment = AIHealthMonitor::Environment::current();
    environment.home = home ? *home : realHomeDirectory();
    AIHealthMonitor monitor(environment);

    const auto scanStarted = std::chrono::steady_clock::now();
    const auto report = monitor.scan(false, {});
    const double scanSeconds = secondsSince(scanStarted);
    if (!report)
        throw std::runtime_error("the scan returned no report");

    std::int64_t candidates = 0;
    const auto started = std::chrono::steady_clock::now();
    AICleanupTally tally;
    if (safe) {
        std::vector<AICleanupCandidate> unblocked;
        for (const auto& candidate : report->cleanupCandidates)
            if (!candidate.isBlockedByRunningTool)
                unblocked.push_back(candidate);
        candidates = static_cast<std::int64_t>(unblocked.size());
        tally = monitor.performSafeCleanup(unblocked, {});
    } else {
        candidates = static_cast<std::int64_t>(report->fullCleanupCandidates.size());
        tally = monitor.performFullCleanup(report->fullCleanupCandidates, {});
    }
    const double seconds = secondsSince(started);

    QJsonArray notMoved;
    for (const auto& line : tally.notMoved)
        notMoved.append(line);
    QJsonArray skipped;
    for (const auto tool : tally.skippedTools)
        skipped.append(toRaw(tool));
    QJsonArray notes;
    for (const auto& line : tally.notes)
        notes.append(line);
    print({{"cleanup", QString::fromStdString(args[1])},
           {"home", pathText(environment.home)},
           {"candidates", static_cast<qint64>(candidates)},
           {"movedCount", static_cast<qint64>(tally.movedCount)},
           {"movedBytes", static_cast<qint64>(tally.movedBytes)},
           {"notMoved", notMoved},
           {"skippedTools", skipped},
           {"notes", notes},
           {"scanSeconds", scanSeconds},
           {"seconds", seconds},
           {"peakRssKiB", peakRssKiB()}});
    return 0;
}

const CommandRegistration registration{
    {"ai-clean", "ai-clean safe|full [--home DIR]", Needs::coreApplication,
     [](int, char**, const std::vector<std::string>& args) { return aiClean(args); }}};

} // namespace
} // namespace brimvale::bench
