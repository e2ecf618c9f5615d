// brimvale-bench ai-scan and system-sample: the AI tool health scan, and the machine's state.
//
//   ai-scan [--home DIR] [--downloads]
//   system-sample
//   ai-home DIR --files N [--seed S]
//
// ai-scan runs one health scan of DIR (the real home folder when not given; settings in a temporary
// folder) and prints the report's figures: per place its tool, path, size, files and flags, the
// processes, candidates, session and project counts and the findings' titles, then
// {"seconds", "peakRssKiB"}. system-sample prints one snapshot of this machine and the samples of the
// AI tools' processes that run now. ai-home makes a home folder holding every place of the inventory, the
// Safe Clean places and a few editor extensions, with N small files (0 to 8 KiB) spread over them in
// nested folders, and prints the places it made.

#include "AIBenchSupport.h"
#include "ai/model/PathText.h"
#include "ai/monitor/AIHealthMonitor.h"
#include "base/HomeDirectory.h"

#include <QFile>
#include <QJsonArray>
#include <fcntl.h>
#include <random>
#include <system_error>
#include <unistd.h>

namespace brimvale::bench {
namespace {

// The two optional figures become JSON null when absent, so every key is present in each snapshot.
QJsonObject snapshotJson(const SystemHealthSnapshot& system)
{
    QJsonObject object{{"diskTotal", static_cast<qint64>(system.diskTotal)},
                       {"diskAvailable", static_cast<qint64>(system.diskAvailable)},
                       {"physicalMemory", static_cast<qint64>(system.physicalMemory)},
                       {"thermalState", system.thermalState}};
    object.insert("memoryAvailablePercentage", system.memoryAvailablePercentage
                                                   ? QJsonValue(*system.memoryAvailablePercentage)
                                                   : QJsonValue());
    object.insert("smartStatus", system.smartStatus ? QJsonValue(*system.smartStatus) : QJsonValue());
    return object;
}

// One object per sample, in the order given; ai-scan and system-sample both print through it.
QJsonArray processesJson(const std::vector<AIProcessSample>& processes)
{
    QJsonArray list;
    for (const auto& process : processes)
        list.append(QJsonObject{{"pid", process.pid},
                                {"tool", toRaw(process.tool)},
                                {"name", process.displayName},
                                {"cpu", process.cpuPercentage},
                                {"residentMemory", static_cast<qint64>(process.residentMemory)},
                                {"elapsed", process.elapsedTime}});
    return list;
}

// All options are parsed before anything else, so an unknown option throws before the environment
// changes; when --home is repeated the last one wins.
int aiScan(const std::vector<std::string>& args)
{
    std::filesystem::path home = realHomeDirectory();
    bool downloads = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--home")
            home = std::filesystem::absolute(optionValue(args, i));
        else if (args[i] == "--downloads")
            downloads = true;
        else
            throw std::invalid_argument("unknown option " + args[i]);
    }
    // Lives until the function returns, so the whole scan runs inside the temporary environment.
    const TemporaryEnvironment environment;
    ::setenv("HOME", home.c_str(), 1); // the project roots lie in the home folder
    // Only home is overridden; every other field keeps what current() returned for this process.
    auto monitorEnvironment = AIHealthMonitor::Environment::current();
    monitorEnvironment.home = home;
    AIHealthMonitor monitor(monitorEnvironment);

    // Only the scan is timed, not the JSON built from its report.
    const auto started = std::chrono::steady_clock::now();
    // The --downloads flag is passed straight to scan as its first argument.
    const auto report = monitor.scan(downloads, {});
    const double seconds = secondsSince(started);
    // A null report ends the command with an exception instead of printing partial figures.
    if (!report)
        throw std::runtime_error("the scan returned no report");

    QJsonArray artifacts;
    for (const auto& artifact : report->artifacts) {
        QJsonObject object{{"tool", toRaw(artifact.tool)},
                           {"path", pathText(artifact.url)},
                           {"kind", toRaw(artifact.kind)},
                           {"bytes", static_cast<qint64>(artifact.size)},
                           {"files", static_cast<qint64>(artifact.fileCount)},
                           {"readable", artifact.isReadable},
                           {"truncated", artifact.wasTruncated}};
        // previousBytes appears only when the report carries an earlier size for the place.
        if (artifact.previousSize)
            object.insert("previousBytes", static_cast<qint64>(*artifact.previousSize));
        artifacts.append(object);
    }
    // Every Safe Clean candidate is listed, blocked ones included, with blocked saying whether a
    // running tool holds it.
    QJsonArray safe;
    for (const auto& candidate : report->cleanupCandidates)
        safe.append(QJsonObject{{"tool", toRaw(candidate.tool)},
                                {"path", pathText(candidate.url)},
                                {"kind", toRaw(candidate.kind)},
                                {"bytes", static_cast<qint64>(candidate.size)},
                                {"files", static_cast<qint64>(candidate.fileCount)},
                                {"blocked", candidate.isBlockedByRunningTool}});
    QJsonArray full;
    // A Full Clean candidate is printed as its tool with its roots, each root giving its own path,
    // bytes and files.
    for (const auto& candidate : report->fullCleanupCandidates) {
        QJsonArray roots;
        for (const auto& location : candidate.locations)
            roots.append(QJsonObject{{"path", pathText(location.url)},
                                     {"bytes", static_cast<qint64>(location.size)},
                                     {"files", static_cast<qint64>(location.fileCount)}});
        full.append(QJsonObject{{"tool", toRaw(candidate.tool)}, {"roots", roots}});
    }
    // Titles and numbers only: a finding's evidence may quote a session's title, which is outside data.
    QJsonArray findings;
    // severity is printed as the enum's integer value, category through toRaw.
    for (const auto& finding : report->findings)
        findings.append(QJsonObject{{"severity", static_cast<int>(finding.severity)},
                                    {"category", toRaw(finding.category)},
                                    {"title", finding.title}});
    // The totals come from the report's own methods rather than from summing the arrays built
    // above.
    print({{"artifacts", artifacts},
           {"totalArtifactBytes", static_cast<qint64>(report->totalArtifactSize())},
           {"processes", processesJson(report->processes)},
           {"safeCleanupCandidates", safe},
           {"safeCleanupBytes", static_cast<qint64>(report->safeCleanupSize())},
           {"fullCleanupCandidates", full},
           {"sessions", static_cast<qint64>(report->sessionAnalysis.allSessions().size())},
           {"projects", static_cast<qint64>(report->vibeProjects.size())},
           {"findings", findings},
           {"system", snapshotJson(report->system)},
           {"seconds", seconds},
           {"peakRssKiB", peakRssKiB()}});
    return 0;
}

// Uses a default monitor with no temporary environment and no scan; seconds covers the snapshot
// and the process sampling together.
int systemSample(const std::vector<std::string>& args)
{
    if (args.size() > 1)
        throw std::invalid_argument("system-sample takes no options");
    const AIHealthMonitor monitor;
    const auto started = std::chrono::steady_clock::now();
    const auto system = monitor.systemSnapshot();
    const auto processes = monitor.processSamples();
    print({{"system", snapshotJson(system)},
           {"processes", processesJson(processes)},
           {"seconds", secondsSince(started)},
           {"peakRssKiB", peakRssKiB()}});
    return 0;
}

// DIR must come first; --files is required and -1 marks it unset, so --files 0 is accepted and
// writes only the inventory's .json files. A negative --seed wraps when cast to unsigned.
int aiHome(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        throw std::invalid_argument("ai-home needs a folder");
    const std::filesystem::path home = std::filesystem::absolute(args[1]);
    std::int64_t files = -1;
    std::uint64_t seed = 1;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--files")
            files = optionNumber(args, i);
        else if (args[i] == "--seed")
            seed = static_cast<std::uint64_t>(optionNumber(args, i));
        else
            throw std::invalid_argument("unknown option " + args[i]);
    }
    if (files < 0)
        throw std::invalid_argument("ai-home needs --files");

    std::vector<std::string> folders;
    QJsonArray places;
    // Each inventory row is listed in places; a row ending in .json is one 2,000-byte file written
    // now, and any other row joins the folders that the random files fill.
    for (const auto& row : aiToolLocations()) {
        places.append(QString::fromStdString(row.relativePath));
        if (row.relativePath.ends_with(".json")) {
            std::filesystem::create_directories((home / row.relativePath).parent_path());
            writeBytes(home / row.relativePath, 2'000);
        } else
            folders.push_back(row.relativePath);
    }
    // Safe Clean places and the three editor extension folders join the pool but not places, so
    // the printed list holds the inventory rows only.
    for (const auto& row : aiSafeCleanLocations())
        folders.push_back(row.relativePath);
    for (const char* extension :
         {".vscode/extensions/github.copilot-1.300.0", ".vscode/extensions/continue.continue-1.0.1",
          ".cursor/extensions/marrowfen.claude-dev-3.20.0"})
        folders.emplace_back(extension);
    // A fixed seed gives the same layout and sizes on every run, since mt19937_64 is fully
    // determined by its seed.
    std::mt19937_64 random(seed);
    for (std::int64_t i = 0; i < files; ++i) {
        // The pool always holds the three extension folders, so the modulo never divides by zero.
        const auto& folder = folders[random() % folders.size()];
        // Each file lands two levels down, at one of 40 × 8 subfolder pairs under its folder, e.g.
        // FOLDER/d17/d3/f42; a folder of the pool exists only where a file was placed in it.
        const auto file = home / folder / ("d" + std::to_string(random() % 40)) /
                          ("d" + std::to_string(random() % 8)) / ("f" + std::to_string(i));
        std::filesystem::create_directories(file.parent_path());
        // Sizes run from 0 to 8,192 bytes inclusive.
        writeBytes(file, random() % 8'193);
    }
    // Prints the absolute path, decoded from its native bytes by Qt's file name rules.
    print({{"path", QFile::decodeName(QByteArray::fromStdString(home.native()))},
           {"files", static_cast<qint64>(files)},
           {"places", places}});
    return 0;
}

// Each registration adds its command to the shared table while this file's globals are
// constructed.
const CommandRegistration homeRegistration{
    {"ai-home", "ai-home DIR --files N [--seed S]", Needs::coreApplication,
     [](int, char**, const std::vector<std::string>& args) { return aiHome(args); }}};
const CommandRegistration scanRegistration{
    {"ai-scan", "ai-scan [--home DIR] [--downloads]", Needs::coreApplication,
     [](int, char**, const std::vector<std::string>& args) { return aiScan(args); }}};
const CommandRegistration sampleRegistration{
    {"system-sample", "system-sample", Needs::coreApplication,
     [](int, char**, const std::vector<std::string>& args) { return systemSample(args); }}};

} // namespace
} // namespace brimvale::bench
