// brimvale-bench projects: project discovery and analysis as a health scan runs them.
//
//   projects [--home DIR] [--root DIR]... [--downloads]
//
// Discovers the projects under the default roots of DIR (the real home folder when not given) and every
// --root folder (added as the user adds roots, in a temporary settings folder), analyses them and prints
// per project its path, detection, size (and what removing it alone frees), file count, generated folders
// (their size together and what removing them alone frees), Git state ("gitState": "none", "clean",
// "changes" or "unreadable") and the titles of its insights ("insightTitles", most severe first), then the
// two totals as AI Tool
// Health shows them, "footprintBytes" (Project Footprint) and "generatedBytes" (Generated Data), each file
// once as "du -sB1 -c" of the folders together counts it, and {"seconds", "peakRssKiB"}.

#include "AIBenchSupport.h"
#include "ai/model/PathText.h"
#include "ai/scanners/VibeProjectScanner.h"
#include "base/HomeDirectory.h"

#include <QJsonArray>

namespace brimvale::bench {

namespace {

QString gitState(const VibeProject& project)
{
    if (!project.isGitRepository)
        return QStringLiteral("none");
    if (!project.trackedChangeCount)
        return QStringLiteral("unreadable");
    return *project.trackedChangeCount == 0 ? QStringLiteral("clean") : QStringLiteral("changes");
}

int projects(const std::vector<std::string>& args)
{
    std::filesystem::path home = realHomeDirectory();
    std::vector<std::filesystem::path> roots;
    bool downloads = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--home")
            home = std::filesystem::absolute(optionValue(args, i));
        else if (args[i] == "--root")
            roots.push_back(std::filesystem::absolute(optionValue(args, i)));
        else if (args[i] == "--downloads")
            downloads = true;
        else
            throw std::invalid_argument("unknown option " + args[i]);
    }
    const TemporaryEnvironment environment;
    ::setenv("HOME", home.c_str(), 1); // the scanner's default roots lie in the home folder
    VibeProjectScanner scanner(UserDefaults::standard());
    scanner.addRootFolders(roots);

    const auto started = std::chrono::steady_clock::now();
    const auto found = scanner.discoverProjects(downloads, {});
    const double seconds = secondsSince(started);

    QJsonArray list;
    qint64 bytes = 0;
    for (const auto& project : found) {
        QJsonArray artifacts;
        for (const auto& artifact : project.buildArtifacts)
            artifacts.append(QJsonObject{{"path", pathText(artifact.url)},
                                         {"kind", toRaw(artifact.kind)},
                                         {"bytes", static_cast<qint64>(artifact.size)},
                                         {"freesBytes", static_cast<qint64>(artifact.freesBytes())}});
        QJsonObject entry{{"path", pathText(project.url)},
                          {"detection", toRaw(project.detection)},
                          {"bytes", static_cast<qint64>(project.size)},
                          {"freesBytes", static_cast<qint64>(project.freesBytes())},
                          {"files", static_cast<qint64>(project.fileCount)},
                          {"artifacts", artifacts},
                          {"generatedBytes", static_cast<qint64>(project.generatedBytes())},
                          {"generatedFreesBytes", static_cast<qint64>(project.generatedFreesBytes())},
                          {"git", project.isGitRepository},
                          {"gitState", gitState(project)},
                          {"insights", static_cast<qint64>(project.insights.size())}};
        if (project.trackedChangeCount)
            entry.insert("trackedChanges", static_cast<qint64>(*project.trackedChangeCount));
        if (project.gitError)
            entry.insert("gitError", *project.gitError);
        QJsonArray titles;
        for (const auto& insight : project.insights)
            titles.append(insight.title);
        entry.insert("insightTitles", titles);
        list.append(entry);
        bytes += project.size;
    }
    print({{"projects", list},
           {"count", static_cast<qint64>(found.size())},
           {"bytes", bytes},
           {"footprintBytes", static_cast<qint64>(VibeProject::footprint(found))},
           {"generatedBytes", static_cast<qint64>(VibeProject::generatedFootprint(found))},
           {"seconds", seconds},
           {"peakRssKiB", peakRssKiB()}});
    return 0;
}

const CommandRegistration registration{
    {"projects", "projects [--home DIR] [--root DIR]... [--downloads]", Needs::coreApplication,
     [](int, char**, const std::vector<std::string>& args) { return projects(args); }}};

} // namespace

} // namespace brimvale::bench
