#include "ai/scanners/FileFacts.h"
#include "ai/scanners/SessionTranscript.h"
#include "ai/scanners/TreeWalk.h"
#include "ai/scanners/VibeProjectScanner.h"
#include "base/BrimvaleError.h"
#include "base/FileHelpers.h"
#include "base/NormalizedSelection.h"
#include "platform/DiskUsage.h"
#include "services/BoundedProcess.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <climits>
#include <sys/stat.h>

namespace brimvale {
namespace {

constexpr std::int64_t commandOutputCap = 4 * 1024 * 1024;
constexpr std::chrono::seconds commandTimeLimit(20);

// The agent worktree folders, relative to a project, in the order they are listed.
constexpr std::array<std::string_view, 2> worktreePaths = {".claude/worktrees", ".codex/worktrees"};

std::optional<VibeProjectArtifactKind> artifactKind(const std::string& lowerName)
{
    if (VibeProjectScanner::dependencyDirectoryNames().count(lowerName))
        return VibeProjectArtifactKind::dependencies;
    if (VibeProjectScanner::buildDirectoryNames().count(lowerName))
        return VibeProjectArtifactKind::buildOutput;
    if (VibeProjectScanner::cacheDirectoryNames().count(lowerName))
        return VibeProjectArtifactKind::cache;
    return std::nullopt;
}

bool isSourceExcluded(const std::string& lowerName)
{
    return lowerName == ".git" || artifactKind(lowerName).has_value();
}

// The allocated bytes of a subtree, counted the way "du -sB1" counts (`DiskUsageCount`): every item once, a
// folder's own blocks included, an item with several hard links once, and nothing when part of it could
// not be read (where the tool fails).
struct UsageCount
{
    DiskUsageCount usage;
    bool failed = false;

    void add(const FileStat& stat) { usage.add(stat); }
    std::optional<std::int64_t> total() const
    {
        return failed ? std::nullopt : std::optional<std::int64_t>(usage.bytes());
    }
};

// One walk of a project: its size, its source metrics (at most 50,000 items outside generated folders)
// and its generated folders, each measured as its own subtree.
class ProjectVisitor
{
public:
    ProjectVisitor(std::filesystem::path folder, std::int64_t maximumSourceItems)
        : m_folder(std::move(folder)), m_maximumSourceItems(maximumSourceItems)
    {}

    bool enter(const TreeEntry& entry)
    {
        if (entry.stat)
            m_total.add(*entry.stat);
        if (m_artifact && entry.depth > m_artifactDepth && entry.stat)
            m_artifact->add(*entry.stat);
        if (entry.depth == 0)
            return true;
        countSource(entry);
        findArtifact(entry);
        return true;
    }

    void leave(const TreeEntry& entry)
    {
        if (entry.depth == m_excludedDepth)
            m_excludedDepth = INT_MAX;
        if (m_artifact && entry.depth == m_artifactDepth)
            closeArtifact();
    }

    void failed(int depth)
    {
        m_total.failed = true;
        if (m_artifact && depth >= m_artifactDepth)
            m_artifact->failed = true;
    }

    VibeProjectScanner::ProjectMeasurement result()
    {
        if (m_artifact)
            closeArtifact();
        VibeProjectScanner::ProjectMeasurement measured;
        measured.size = m_total.total();
        if (measured.size)
            measured.share = m_total.usage.shareForOtherSets(0);
        measured.metrics = m_metrics;
        for (auto* list : {&m_worktrees, &m_walked}) {
            for (auto& [relative, artifact] : *list) {
                artifact.url = standardizedPath(m_folder / relative);
                measured.buildArtifacts.push_back(std::move(artifact));
            }
        }
        std::stable_sort(measured.buildArtifacts.begin(), measured.buildArtifacts.end(),
                         [](const auto& a, const auto& b) { return a.size > b.size; });
        return measured;
    }

private:
    void countSource(const TreeEntry& entry)
    {
        if (m_sourceDone || entry.depth > m_excludedDepth)
            return;
        if (++m_visited > m_maximumSourceItems) {
            m_sourceDone = true;
            return;
        }
        if (!entry.stat || entry.stat->isSymbolicLink)
            return;
        if (entry.stat->isDirectory && isSourceExcluded(asciiLowerCased(entry.name))) {
            m_excludedDepth = entry.depth; // neither dated nor entered
            return;
        }
        if (entry.stat->isRegularFile)
            ++m_metrics.fileCount;
        if (entry.stat->modified) {
            const auto date = dateOfFileTime(*entry.stat->modified);
            if (!m_metrics.lastModified || date > *m_metrics.lastModified)
                m_metrics.lastModified = date;
        }
    }

    // Folders the artifact search reaches: at most three levels down, through folders that are neither
    // hidden nor generated themselves; the agent worktrees by their fixed paths.
    void findArtifact(const TreeEntry& entry)
    {
        const auto depth = static_cast<std::size_t>(entry.depth);
        m_enterable.resize(depth + 1);
        m_enterable[depth] = false;
        if (!entry.stat)
            return;
        if (std::find(worktreePaths.begin(), worktreePaths.end(), entry.relativePath) !=
            worktreePaths.end()) {
            // A link there counts when what it names exists; it is measured by its own blocks, as the tool
            // measures a link it is given.
            struct stat target
            {};
            if (!m_artifact && (!entry.stat->isSymbolicLink ||
                                ::stat((m_folder / entry.relativePath).c_str(), &target) == 0))
                openArtifact(entry, VibeProjectArtifactKind::agentWorktrees, m_worktrees);
            return;
        }
        const bool reached = depth == 1 || m_enterable[depth - 1];
        if (!reached || depth > 3 || !entry.stat->isDirectory || m_artifact)
            return;
        const auto lower = asciiLowerCased(entry.name);
        if (const auto kind = artifactKind(lower)) {
            openArtifact(entry, *kind, m_walked);
            return;
        }
        m_enterable[depth] = !lower.starts_with('.');
    }

    void openArtifact(const TreeEntry& entry, VibeProjectArtifactKind kind,
                      std::vector<std::pair<std::string, VibeProjectBuildArtifact>>& list)
    {
        list.push_back({std::string(entry.relativePath), VibeProjectBuildArtifact{{}, 0, kind}});
        m_artifactSlot = &list.back().second;
        m_artifact.emplace();
        m_artifact->add(*entry.stat);
        m_artifactDepth = entry.depth;
        if (!entry.stat->isDirectory)
            closeArtifact();
    }

    void closeArtifact()
    {
        m_artifactSlot->size = m_artifact->total().value_or(0);
        // Its files with names elsewhere (a package store's links) stay while those names do: removing the
        // folder alone frees less, and the generated folders of several projects count each such file once.
        if (m_artifact->total()) {
            auto share = m_artifact->usage.shareForOtherSets(0);
            if (share.freedBytes != m_artifactSlot->size || !share.sharedFiles.empty()) {
                m_artifactSlot->freedBytes =
                    std::clamp<std::int64_t>(share.freedBytes, 0, m_artifactSlot->size);
                m_artifactSlot->sharedFiles = std::move(share.sharedFiles);
            }
        }
        m_artifact.reset();
        m_artifactDepth = INT_MAX;
    }

    std::filesystem::path m_folder;
    std::int64_t m_maximumSourceItems;
    UsageCount m_total;
    VibeProjectScanner::SourceMetrics m_metrics;
    std::int64_t m_visited = 0;
    bool m_sourceDone = false;
    int m_excludedDepth = INT_MAX;
    std::vector<bool> m_enterable{true};
    std::optional<UsageCount> m_artifact;
    int m_artifactDepth = INT_MAX;
    VibeProjectBuildArtifact* m_artifactSlot = nullptr;
    std::vector<std::pair<std::string, VibeProjectBuildArtifact>> m_worktrees;
    std::vector<std::pair<std::string, VibeProjectBuildArtifact>> m_walked;
};

// Git run so that nothing in the repository can make it run a program or take a lock: its hooks, its
// file-system monitor and the content filters its own settings define are switched off, optional locks
// are not taken (so the index is never rewritten), and it never asks for anything. The path is the value
// of "-C", never a word of a shell. When git fails, `failure` (if given) receives why: git's own last words
// where it said any, with its exit status.
std::optional<QString> runGit(const std::filesystem::path& project, const std::vector<std::string>& command,
                              const std::vector<std::string>& extraSettings = {}, QString* failure = nullptr)
{
    std::vector<std::string> arguments = {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null"};
    for (const auto& setting : extraSettings) {
        arguments.push_back("-c");
        arguments.push_back(setting);
    }
    arguments.insert(arguments.end(), {"--no-optional-locks", "-C", project.native()});
    arguments.insert(arguments.end(), command.begin(), command.end());
    // Only the project's own repository is read: a ".git" that is none must not let git go up and report
    // on a repository around the project (a home folder kept in Git, say).
    const std::string ceiling = "GIT_CEILING_DIRECTORIES=" + project.parent_path().native();
    try {
        return BoundedProcess::run(
            "/usr/bin/git", arguments, commandTimeLimit, commandOutputCap, {},
            {"GIT_OPTIONAL_LOCKS=0", "GIT_TERMINAL_PROMPT=0", "GIT_CONFIG_NOSYSTEM=1", "LC_ALL=C", ceiling});
    } catch (const BoundedProcess::Failure& error) {
        if (failure)
            *failure = error.errorLine().isEmpty()
                           ? error.message()
                           : error.errorLine() + QStringLiteral(" (exit status %1)").arg(error.status());
        return std::nullopt;
    } catch (const BrimvaleError& error) {
        if (failure)
            *failure = error.message();
        return std::nullopt;
    } catch (const std::exception& error) {
        if (failure)
            *failure = QString::fromLocal8Bit(error.what());
        return std::nullopt;
    }
}

// Whether the repository's own settings files may define a content filter: they name one, or include
// other files, or they are not the plain files of a repository's own folder (a linked work tree keeps its
// settings elsewhere). Asking git costs a program run, so it is asked only then.
bool mayDefineFilters(const std::filesystem::path& project)
{
    const auto gitFolder = project / ".git";
    struct stat info
    {};
    if (::lstat(gitFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return true;
    for (const char* name : {"config", "config.worktree"}) {
        QFile file(QFile::decodeName(QByteArray::fromStdString((gitFolder / name).native())));
        if (!file.exists())
            continue;
        if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024)
            return true;
        const QByteArray text = file.readAll().toLower();
        if (text.contains("filter") || text.contains("include"))
            return true;
    }
    return false;
}

// Settings that switch off every content filter the repository's own configuration defines (a filter is a
// program git would run on the files it compares).
std::vector<std::string> filterOverrides(const std::filesystem::path& project)
{
    std::vector<std::string> settings;
    if (!mayDefineFilters(project))
        return settings;
    const auto listed = runGit(project, {"config", "--null", "--show-scope", "--name-only", "--includes",
                                         "--get-regexp", "^filter\\."});
    if (!listed)
        return settings;
    const QStringList fields = listed->split(QChar(0), Qt::SkipEmptyParts);
    std::set<std::string> drivers;
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        const QString& scope = fields[i];
        const QString& name = fields[i + 1]; // filter.<driver>.<key>
        if (scope == QLatin1String("global") || scope == QLatin1String("system"))
            continue;
        const auto lastDot = name.lastIndexOf(QLatin1Char('.'));
        if (lastDot > 7)
            drivers.insert(name.mid(7, lastDot - 7).toStdString());
    }
    for (const auto& driver : drivers) {
        for (const char* key : {"clean", "smudge", "process"})
            settings.push_back("filter." + driver + "." + key + "=");
    }
    return settings;
}

} // namespace

VibeProjectScanner::ProjectMeasurement VibeProjectScanner::measureProject(const std::filesystem::path& folder,
                                                                          std::stop_token stop) const
{
    ProjectVisitor visitor(standardizedPath(folder), m_limits.maximumSourceItems);
    walkTree(folder, visitor, stop);
    return visitor.result();
}

VibeProject VibeProjectScanner::analyzeProject(const ProjectCandidate& candidate, std::stop_token stop) const
{
    VibeProject project;
    project.url = candidate.url;
    project.detection = candidate.detection;
    project.tools = candidate.tools;
    project.markers = candidate.markers;
    project.stacks = candidate.stacks;

    auto measured = measureProject(candidate.url, stop);
    project.size = measured.size.value_or(0);
    // Files with names elsewhere (a package store's links) stay while those names do: what removing the
    // project alone frees is less, and a footprint of several projects counts each such file once.
    if (measured.share &&
        (measured.share->freedBytes != project.size || !measured.share->sharedFiles.empty())) {
        project.freedBytes = std::clamp<std::int64_t>(measured.share->freedBytes, 0, project.size);
        project.sharedFiles = std::move(measured.share->sharedFiles);
    }
    project.fileCount = measured.metrics.fileCount;
    project.lastModified = measured.metrics.lastModified;
    project.buildArtifacts = std::move(measured.buildArtifacts);

    struct stat info
    {};
    project.isGitRepository = ::stat((candidate.url / ".git").c_str(), &info) == 0;
    if (project.isGitRepository && !stop.stop_requested()) {
        // One run gives both: the header names the branch ("(detached)" for none), and every other line
        // is one changed tracked file. Submodules are compared by their commits only, so that git never
        // runs inside one (whose own settings were not looked at).
        QString failure;
        const auto status = runGit(
            candidate.url,
            {"status", "--porcelain=v2", "--branch", "--untracked-files=no", "--ignore-submodules=dirty"},
            filterOverrides(candidate.url), &failure);
        // A failed run (a ".git" that is no repository, one git refuses to read) tells nothing of the
        // changes: it is said so, never taken for a clean tree.
        if (!status && !stop.stop_requested())
            project.gitError = QStringLiteral("git status failed: ") +
                               (failure.isEmpty() ? QStringLiteral("it gave no reason.") : failure);
        if (status) {
            std::int64_t changes = 0;
            for (const auto& line : status->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                if (!line.startsWith(QLatin1Char('#')))
                    ++changes;
                else if (line.startsWith(QLatin1String("# branch.head ")))
                    if (const QString branch = line.mid(14).trimmed();
                        !branch.isEmpty() && branch != QLatin1String("(detached)"))
                        project.gitBranch = branch;
            }
            project.trackedChangeCount = changes;
        }
    }
    project.insights =
        makeInsights(project.detection, project.tools, project.size, project.buildArtifacts,
                     project.isGitRepository, project.trackedChangeCount, !project.stacks.empty());
    return project;
}

} // namespace brimvale
