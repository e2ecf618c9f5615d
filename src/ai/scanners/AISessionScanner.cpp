/*
 * Groups the Codex and Claude Code session records into per-project summaries, and maps a
 * transcript's working folder to its project folder. analyzeSessions clears both project caches
 * and runs the two tool scans. It files each record's index under its standardised project folder,
 * sorts each group with sessionOrder, then sorts the groups by summed size and name.
 * normalizedProjectURL fills the two caches that the scans consult for each record, so one
 * analysis must finish before the next starts.
 */
#include "ai/scanners/AISessionScanner.h"

#include "ai/model/LocalizedCompare.h"
#include "base/NormalizedSelection.h"
#include "ai/scanners/FileFacts.h"

#include <QFile>
#include <algorithm>
#include <sys/stat.h>

namespace brimvale {
namespace {

// The component of `file` at `level` below `root` (0: the one right below it), comparing only counts: the
// files given come from the walk of that root.
std::optional<std::filesystem::path> componentBelow(const std::filesystem::path& file,
                                                    const std::filesystem::path& root, std::ptrdiff_t level)
{
    // Both paths are standardised so the root's component count lines up with the start of the
    // file's components; only counts are compared. Example: root "/h/p" has three components ("/",
    // "h", "p"), so for "/h/p/A/S/subagents/F" level 0 skips three and gives "A", and level 1
    // skips four and gives "S".
    const auto standardizedRoot = standardizedPath(root);
    const auto standardized = standardizedPath(file);
    auto component = standardized.begin();
    for (auto skip = std::distance(standardizedRoot.begin(), standardizedRoot.end()) + level; skip > 0;
         --skip) {
        if (component == standardized.end())
            return std::nullopt;
        ++component;
    }
    if (component == standardized.end())
        return std::nullopt;
    return *component;
}


} // namespace

// Two undated records of equal size compare equal both ways, so the stable sorts keep their scan
// order.
bool AISessionScanner::sessionOrder(const AISessionRecord& a, const AISessionRecord& b)
{
    if (a.size != b.size)
        return a.size > b.size;
    // When b is undated, a goes first exactly when a has a date; when b is dated, an undated a
    // never goes first.
    if (!b.modifiedAt)
        return a.modifiedAt.has_value();
    return a.modifiedAt && *a.modifiedAt > *b.modifiedAt;
}

AISessionAnalysis AISessionScanner::analyzeSessions(const std::filesystem::path& home,
                                                    const Progress& progress, std::stop_token stop)
{
    // Cleared first so that a folder whose ".git" appeared or vanished since the last analysis is
    // looked up again.
    m_normalizedProjectCache.clear();
    m_projectOfText.clear();
    const auto report = [&progress](const char* text) {
        if (progress)
            progress(QString::fromLatin1(text));
    };

    report("Mapping Codex sessions to projects");
    std::vector<AISessionRecord> records = scanCodexSessions(home, stop);
    // A cancelled analysis drops the partial records and returns the empty analysis instead of a
    // partial grouping.
    if (stop.stop_requested())
        return {};
    report("Mapping Claude sessions to projects");
    auto claude = scanClaudeSessions(home, stop);
    if (stop.stop_requested())
        return {};
    records.insert(records.end(), std::make_move_iterator(claude.begin()),
                   std::make_move_iterator(claude.end()));

    // Group record indexes by standardised project folder, in list order; sort the indexes, then move
    // each record once into its place.
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::size_t> unmapped;
    std::unordered_map<std::string, std::size_t> groupOfProject;
    // Each index lands in exactly one group or in `unmapped`, so takeSorted moves every record
    // exactly once; groups are numbered in order of first appearance.
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!records[i].projectURL) {
            unmapped.push_back(i);
            continue;
        }
        const auto [found, added] =
            groupOfProject.try_emplace(standardizedPath(*records[i].projectURL).native(), groups.size());
        if (added)
            groups.emplace_back();
        groups[found->second].push_back(i);
    }
    // Indexes are sorted rather than records, so each record is moved only once; the moved-from
    // entries left in `records` are not read again.
    const auto takeSorted = [&records](std::vector<std::size_t>& indexes) {
        std::stable_sort(indexes.begin(), indexes.end(), [&records](std::size_t a, std::size_t b) {
            return sessionOrder(records[a], records[b]);
        });
        std::vector<AISessionRecord> sessions;
        sessions.reserve(indexes.size());
        for (const auto index : indexes)
            sessions.push_back(std::move(records[index]));
        return sessions;
    };

    // The summaries with their totals and names, worked out once rather than once per comparison.
    struct Keyed
    {
        std::int64_t total;
        QString name;
        AISessionProjectSummary summary;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(groups.size());
    for (auto& group : groups) {
        // The group's first record in list order gives the folder, as it stored it.
        AISessionProjectSummary summary{records[group.front()].projectURL, {}};
        // takeSorted empties the group's records, so the folder had to be copied from
        // records[group.front()] in the initialiser above before this call.
        summary.sessions = takeSorted(group);
        const auto total = summary.totalSize();
        auto name = summary.displayName();
        keyed.push_back({total, std::move(name), std::move(summary)});
    }
    // Equal totals fall back to locale-aware, case-insensitive name order; full ties keep
    // first-appearance order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.total != b.total)
            return a.total > b.total;
        return localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });

    AISessionAnalysis analysis;
    analysis.projects.reserve(keyed.size());
    for (auto& entry : keyed)
        analysis.projects.push_back(std::move(entry.summary));
    analysis.unmappedSessions = takeSorted(unmapped);
    return analysis;
}

std::optional<std::filesystem::path>
AISessionScanner::normalizedProjectURL(const std::optional<QString>& workingDirectory)
{
    // Relative folders are never resolved: they would be resolved against this process's folder.
    if (!workingDirectory || !workingDirectory->startsWith(QLatin1Char('/')))
        return std::nullopt;
    // A hit on the exact text skips standardising; a miss can still hit the standardised-path
    // cache when another spelling of the same folder was seen.
    if (const auto known = m_projectOfText.constFind(*workingDirectory); known != m_projectOfText.constEnd())
        return *known;
    const std::filesystem::path folder = standardizedPath(QFile::encodeName(*workingDirectory).toStdString());
    const std::string key = folder.native();
    if (const auto cached = m_normalizedProjectCache.find(key); cached != m_normalizedProjectCache.end()) {
        m_projectOfText.insert(*workingDirectory, cached->second);
        return cached->second;
    }

    std::filesystem::path answer = folder;
    std::filesystem::path candidate = folder;
    // The folder itself and at most 17 enclosing folders.
    for (int examined = 0; examined < 18; ++examined) {
        if (pathExists(candidate / ".git")) {
            answer = candidate;
            break;
        }
        const auto parent = candidate.parent_path();
        // parent_path of "/" is "/", so either test ends the climb at the root.
        if (parent == candidate || candidate == "/")
            break;
        candidate = parent;
    }
    // Both caches get the answer, so a repeat of this text, or another spelling of the same
    // folder, is a look-up.
    m_normalizedProjectCache.emplace(key, answer);
    m_projectOfText.insert(*workingDirectory, answer);
    return answer;
}

std::optional<std::filesystem::path>
AISessionScanner::claudeProjectFolder(const std::filesystem::path& file,
                                      const std::filesystem::path& projectsRoot)
{
    const auto component = componentBelow(file, projectsRoot, 0);
    if (!component)
        return std::nullopt;
    // Built from the standardised root, so the result has the same form as the standardised
    // transcript paths.
    return standardizedPath(projectsRoot) / *component;
}

std::optional<QString> AISessionScanner::claudeParentSessionID(const std::filesystem::path& file,
                                                               const std::filesystem::path& projectsRoot)
{
    const auto component = componentBelow(file, projectsRoot, 1);
    if (!component)
        return std::nullopt;
    // The component is decoded with Qt's local file-name encoding. The result is nothing when the
    // file lies fewer than two levels below the root.
    return QFile::decodeName(QByteArray::fromStdString(component->native()));
}

} // namespace brimvale
