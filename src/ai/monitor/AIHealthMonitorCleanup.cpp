// The monitor's two clean-ups, Safe Clean and Full Clean: the checks they repeat at the moment of acting
// and their calls of the deletion service, which alone moves anything.

#include "ai/model/PathText.h"
#include "ai/monitor/AIHealthMonitor.h"
#include "base/BrimvaleError.h"
#include "base/NormalizedSelection.h"
#include "platform/FileStat.h"
#include "platform/Trash.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>

namespace brimvale {
namespace {

// The path with its links resolved, or nothing when some part of it cannot be resolved.
std::optional<std::string> resolvedPath(const std::filesystem::path& path)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return std::nullopt;
    return std::string(buffer);
}

// A deletion run of `items` through a deleter of its own, as both clean-ups make it: to the Trash, the home
// folder the only allowed root, no content checks, running applications protected, progress ignored.
FileDeleter::DeletionResult moveToTrash(const AIHealthMonitor::Environment& environment,
                                        const std::vector<std::filesystem::path>& items,
                                        const std::filesystem::path& allowedRoot, const QString& source,
                                        const std::stop_token& stop)
{
    FileDeleter deleter(&CleanupHistoryStore::shared(), environment.runningApplications
                                                            ? environment.runningApplications
                                                            : &RunningApplication::runningApplications);
    return deleter.deleteItems(items, /*permanent=*/false, {allowedRoot}, {}, source,
                               /*protectRunningApplications=*/true, {}, stop);
}

// Folds one deletion run's notes, failures and record into the tally (the caller counts what moved); true
// when the run moved something and failed nothing.
bool fold(AICleanupTally& tally, const FileDeleter::DeletionResult& result)
{
    if (result.historyError)
        tally.notes.push_back(*result.historyError);
    for (const auto& failure : result.failedDeletions)
        tally.notMoved.push_back(pathText(failure.url));
    if (!result.operation.items.empty())
        tally.operations.push_back(result.operation);
    return !result.successfulDeletions.empty() && result.failedDeletions.empty();
}

void report(const AIHealthMonitor::Progress& progress, const QString& text)
{
    if (progress)
        progress(text);
}

} // namespace

AICleanupTally AIHealthMonitor::performSafeCleanup(const std::vector<AICleanupCandidate>& candidates,
                                                   const Progress& progress, std::stop_token stop)
{
    const std::lock_guard run(m_runMutex);
    const auto& home = m_environment.home;
    // The Safe Clean places as they lie now, their links resolved inside the home folder: a candidate is
    // acted on at that place, whatever path it came with.
    std::set<std::string> allowlist;
    for (const auto& row : aiSafeCleanLocations()) {
        if (const auto place = placeInsideHome(home / row.relativePath, home))
            allowlist.insert(place->native());
    }
    const auto running = runningTools();

    AICleanupTally tally;
    // An error thrown midway ends the run as a stop request does: what moved stays moved and is counted,
    // and the error becomes a note.
    try {
        for (const auto& candidate : candidates) {
            if (stop.stop_requested())
                break;
            if (running.count(candidate.tool)) {
                tally.skippedTools.insert(candidate.tool);
                ++tally.leftOutCount;
                continue;
            }
            const auto given = standardizedPath(candidate.url);
            const auto place = placeInsideHome(given, home);
            if (!place || !allowlist.count(place->native())) {
                tally.notMoved.push_back(pathText(given));
                ++tally.leftOutCount;
                continue;
            }
            const auto& url = *place;
            FileStat info;
            if (statPath(url, info) || info.isSymbolicLink) { // replaced by a link since it was resolved
                tally.notMoved.push_back(pathText(given));
                ++tally.leftOutCount;
                continue;
            }
            report(progress, QStringLiteral("Moving ") + displayName(candidate.tool) + QLatin1Char(' ') +
                                 displayName(candidate.kind).toLower() + QStringLiteral(" to Trash"));

            std::vector<std::filesystem::path> items;
            if (info.isDirectory) {
                // The folder stays: the tool expects to find it. Hidden entries go too; nothing below is
                // entered, the deletion service takes each entry whole.
                std::error_code error;
                const auto folder = DirectoryHandle::open(url, error);
                const auto names = error ? std::vector<std::string>() : folder.listNames(error);
                if (error) {
                    tally.notMoved.push_back(pathText(given));
                    ++tally.leftOutCount;
                    continue;
                }
                for (const auto& name : names) {
                    if (!Trash::isVolumeTrash(folder.fd(), name))
                        items.push_back(url / name);
                }
            } else {
                items.push_back(url);
            }
            // Called for an empty folder too: it records nothing, and the empty folder counts no bytes.
            const auto result =
                moveToTrash(m_environment, items, home,
                            displayName(candidate.tool) + QStringLiteral(" cache cleanup"), stop);
            // One item of the review, however many entries its folder held: the result counts what moved
            // as the review counted it.
            if (!result.successfulDeletions.empty())
                ++tally.movedCount;
            // What emptying it frees, not its size: names of its files elsewhere keep their blocks.
            if (fold(tally, result))
                tally.movedBytes += candidate.freesBytes();
        }
    } catch (const BrimvaleError& failure) {
        tally.notes.push_back(failure.message());
    }
    return tally;
}

AICleanupTally AIHealthMonitor::performFullCleanup(const std::vector<AIFullCleanupCandidate>& candidates,
                                                   const Progress& progress, std::stop_token stop)
{
    const std::lock_guard run(m_runMutex);
    const auto home = standardizedPath(m_environment.home);
    const auto resolvedHome = resolvedPath(home);
    // The roots are fixed places below the home folder, whatever the environment says, each an editor's,
    // as they lie now with their links resolved inside the home folder. A place that two editors' roots
    // lead to is neither's.
    std::map<std::string, std::optional<AIToolKind>> allowlist;
    for (const auto& row : aiFullCleanLocations()) {
        const auto place = placeInsideHome(home / row.relativePath, home);
        if (!place)
            continue;
        const auto [entry, added] = allowlist.emplace(place->native(), row.tool);
        if (!added && entry->second != row.tool)
            entry->second.reset();
    }
    // Sampled anew before each candidate and each root: an editor started or installed meanwhile is left
    // alone from then on.
    const auto protectedNow = [this](AIToolKind tool) {
        return runningTools().count(tool) > 0 || isAppInstalled(tool).installed;
    };

    AICleanupTally tally;
    // An error thrown midway (a process list that cannot be read, say) ends the run as in Safe Clean.
    try {
        for (const auto& candidate : candidates) {
            if (stop.stop_requested())
                return tally;
            if (protectedNow(candidate.tool)) {
                tally.skippedTools.insert(candidate.tool);
                tally.leftOutCount += static_cast<std::int64_t>(candidate.locations.size());
                continue;
            }
            for (std::size_t index = 0; index < candidate.locations.size(); ++index) {
                const auto& location = candidate.locations[index];
                if (stop.stop_requested())
                    return tally;
                if (protectedNow(candidate.tool)) {
                    tally.skippedTools.insert(candidate.tool);
                    // The roots already moved stay moved; this one and the rest are left out.
                    tally.leftOutCount += static_cast<std::int64_t>(candidate.locations.size() - index);
                    break;
                }
                if (stop.stop_requested()) // the sampling takes a moment; a stop meanwhile ends the run here
                    return tally;
                const auto given = standardizedPath(location.url);
                // Looked at without following links first: a root that is gone has nothing to move and is no
                // refusal.
                FileStat info;
                if (const auto error = statPath(given, info)) {
                    if (error != std::errc::no_such_file_or_directory) {
                        tally.notMoved.push_back(pathText(given));
                        ++tally.leftOutCount;
                    }
                    continue;
                }
                const auto place = placeInsideHome(given, home);
                const auto allowed = place ? allowlist.find(place->native()) : allowlist.end();
                if (location.tool != candidate.tool || allowed == allowlist.end() ||
                    allowed->second != candidate.tool) {
                    tally.notMoved.push_back(pathText(given));
                    ++tally.leftOutCount;
                    continue;
                }
                // The resolved place holds no link below the home folder unless one was put there meanwhile.
                const auto& root = *place;
                if (statPath(root, info) || info.isSymbolicLink || !resolvedHome ||
                    !isInsideHome(root, home, *resolvedHome)) {
                    tally.notMoved.push_back(pathText(given));
                    ++tally.leftOutCount;
                    continue;
                }
                report(progress, QStringLiteral("Moving all ") + displayName(candidate.tool) +
                                     QStringLiteral(" local data to Trash"));
                const auto result =
                    moveToTrash(m_environment, {root}, home,
                                displayName(candidate.tool) + QStringLiteral(" full cleanup"), stop);
                fold(tally, result);
                tally.movedCount += static_cast<std::int64_t>(result.successfulDeletions.size());
                if (!result.successfulDeletions.empty())
                    tally.movedBytes += location.freesBytes();
            }
        }
    } catch (const BrimvaleError& failure) {
        tally.notes.push_back(failure.message());
    }
    return tally;
}

std::optional<std::filesystem::path> AIHealthMonitor::placeInsideHome(const std::filesystem::path& place,
                                                                      const std::filesystem::path& home)
{
    const auto standardizedHome = standardizedPath(home);
    const auto resolvedHome = resolvedPath(standardizedHome);
    const auto resolved = resolvedPath(standardizedPath(place));
    if (!resolvedHome || !resolved)
        return std::nullopt;
    const std::string& base = *resolvedHome;
    if (resolved->size() <= base.size() + 1 || !resolved->starts_with(base) ||
        (*resolved)[base.size()] != '/')
        return std::nullopt;
    return standardizedHome / resolved->substr(base.size() + 1);
}

bool AIHealthMonitor::isInsideHome(const std::filesystem::path& root,
                                   const std::filesystem::path& standardizedHome,
                                   const std::filesystem::path& resolvedHome)
{
    const std::string homePath = standardizedPath(standardizedHome).native();
    const std::string rootPath = standardizedPath(root).native();
    // The home folder itself is not inside it.
    if (rootPath.size() <= homePath.size() + 1 || !rootPath.starts_with(homePath) ||
        rootPath[homePath.size()] != '/')
        return false;
    const std::string rest = rootPath.substr(homePath.size());
    // Any link between the home folder and the root, the root included, moves its resolved path away from
    // the same place below the resolved home.
    const auto resolved = resolvedPath(rootPath);
    return resolved && *resolved == standardizedPath(resolvedHome).native() + rest;
}

} // namespace brimvale
