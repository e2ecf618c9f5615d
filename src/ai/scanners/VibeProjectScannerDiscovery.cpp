/*
 * Finds project folders under search roots and turns them into analysed, ordered projects.
 * discoverProjects merges the stored and default roots, walks each one with discoverCandidates and
 * keeps one candidate per path. discoverCandidates tests each folder it enters through
 * candidateOf. The candidates are then sorted by path, analysed on a worker pool with
 * analyzeProject, and ordered with projectOrder. A folder is a candidate when it holds a project
 * file; marker files found in it confirm it as AI-made, and its lower-cased entry names give its
 * stacks through detectStacks. A stop token is checked between folders and projects, and a
 * cancelled run returns partial results.
 */
#include "ai/model/LocalizedCompare.h"
#include "ai/model/PathText.h"
#include "ai/scanners/FileFacts.h"
#include "ai/scanners/SessionStoreWalk.h"
#include "ai/scanners/VibeProjectScanner.h"
#include "base/CountText.h"
#include "base/HomeDirectory.h"
#include "base/NormalizedSelection.h"
#include "base/WorkerPool.h"

#include <QLocale>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>

namespace brimvale {
namespace {

// Entries whose presence makes a folder a project (compared lower-cased).
const std::set<std::string>& indicatorNames()
{
    // All names are written in lower case because they are matched against lower-cased entry
    // names, so "Cargo.toml" and "CARGO.TOML" both count.
    static const std::set<std::string> names = {
        ".git",         "package.json",     "pyproject.toml",  "requirements.txt",
        "setup.py",     "package.swift",    "cargo.toml",      "go.mod",
        "pubspec.yaml", "gemfile",          "composer.json",   "pom.xml",
        "build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts",
        "foundry.toml", "index.html"};
    return names;
}

bool isFolder(int parentFd, const DirectoryEntryName& entry)
{
    // When the listing reports a type, only DT_DIR counts, so an entry reported as a symbolic link
    // is not a folder. When the type is unknown, the entry is stat'ed relative to parentFd, and a
    // failed stat counts as no folder.
    if (entry.type != DT_UNKNOWN)
        return entry.type == DT_DIR;
    FileStat stat;
    return !statAt(parentFd, entry.name.c_str(), stat) && stat.isDirectory;
}

// Makes the folder open at `fd`, whose entries are `entries`, a candidate when it is one.
std::optional<VibeProjectScanner::ProjectCandidate>
candidateOf(const std::vector<VibeProjectScanner::MarkerDefinition>& markerDefinitions, int fd,
            const std::filesystem::path& folder, const std::vector<DirectoryEntryName>& entries)
{
    std::set<std::string> lowerNames;
    bool hasProjectFile = false;
    for (const auto& entry : entries) {
        auto lower = asciiLowerCased(entry.name);
        // Any entry ending in ".xcodeproj" makes the folder a project on its own; the fixed
        // indicator names are only searched when none is found.
        if (fileNameExtension(lower) == "xcodeproj")
            hasProjectFile = true;
        lowerNames.insert(std::move(lower));
    }
    if (!hasProjectFile)
        hasProjectFile = std::any_of(indicatorNames().begin(), indicatorNames().end(),
                                     [&](const std::string& name) { return lowerNames.count(name) > 0; });
    if (!hasProjectFile)
        return std::nullopt;

    VibeProjectScanner::ProjectCandidate candidate;
    candidate.url = folder;
    std::set<QString> markers;
    for (const auto& definition : markerDefinitions) {
        for (const auto& relativePath : definition.relativePaths) {
            // A marker can only exist when its first component is listed; only those are looked up, as the
            // file system spells names (so a case-insensitive volume still answers as it would).
            const auto first = asciiLowerCased(relativePath.substr(0, relativePath.find('/')));
            struct stat info
            {};
            // Flag 0 makes fstatat follow links, so a marker that is a link to an existing target
            // still counts. A failed stat simply skips that path.
            if (!lowerNames.count(first) || ::fstatat(fd, relativePath.c_str(), &info, 0) != 0)
                continue;
            candidate.tools.insert(definition.tool);
            markers.insert(QString::fromStdString(relativePath));
        }
    }
    // A project file alone gives projectCandidate; any marker found upgrades the folder to
    // confirmedAI.
    candidate.detection =
        candidate.tools.empty() ? VibeProjectDetection::projectCandidate : VibeProjectDetection::confirmedAI;
    candidate.markers = VibeProjectScanner::sortedStringArray(markers);
    candidate.stacks = VibeProjectScanner::detectStacks(lowerNames);
    return candidate;
}

void sortByPath(std::vector<VibeProjectScanner::ProjectCandidate>& candidates)
{
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return localizedCaseInsensitiveCompare(pathText(a.url), pathText(b.url)) < 0;
    });
}

} // namespace

std::set<VibeProjectStack> VibeProjectScanner::detectStacks(const std::set<std::string>& names)
{
    // `names` must already be lower-cased, because lookups are exact. One folder can get several
    // stacks, for example both node and python.
    const auto any = [&names](std::initializer_list<const char*> wanted) {
        return std::any_of(wanted.begin(), wanted.end(),
                           [&names](const char* name) { return names.count(name) > 0; });
    };
    const auto anyName = [&names](auto test) { return std::any_of(names.begin(), names.end(), test); };
    std::set<VibeProjectStack> stacks;
    if (any({"package.json", "pnpm-lock.yaml", "yarn.lock", "bun.lock", "bun.lockb"}))
        stacks.insert(VibeProjectStack::node);
    if (any({"pyproject.toml", "requirements.txt", "setup.py", "pipfile"}))
        stacks.insert(VibeProjectStack::python);
    if (any({"package.swift"}) || anyName([](const std::string& n) { return n.ends_with(".xcodeproj"); }))
        stacks.insert(VibeProjectStack::swift);
    if (any({"cargo.toml"}))
        stacks.insert(VibeProjectStack::rust);
    if (any({"go.mod"}))
        stacks.insert(VibeProjectStack::go);
    if (any({"pubspec.yaml"}))
        stacks.insert(VibeProjectStack::flutter);
    if (any({"gemfile"}))
        stacks.insert(VibeProjectStack::ruby);
    if (any({"composer.json"}))
        stacks.insert(VibeProjectStack::php);
    if (any({"pom.xml", "build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts"}))
        stacks.insert(VibeProjectStack::java);
    if (any({"foundry.toml"}) ||
        anyName([](const std::string& n) { return n.starts_with("hardhat.config."); }))
        stacks.insert(VibeProjectStack::solidity);
    return stacks;
}

std::optional<VibeProjectScanner::ProjectCandidate>
VibeProjectScanner::analyzeCandidate(const std::filesystem::path& folder) const
{
    // Returns nothing when the folder cannot be opened or listed, or when it holds no project
    // file.
    const auto path = standardizedPath(folder);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const DirectoryHandle handle(fd);
    std::error_code error;
    const auto entries = handle.listEntries(error);
    if (error)
        return std::nullopt;
    return candidateOf(m_markerDefinitions, handle.fd(), path, entries);
}

std::vector<VibeProjectScanner::ProjectCandidate>
VibeProjectScanner::discoverCandidates(const std::filesystem::path& root, const Progress& progress,
                                       std::stop_token stop) const
{
    const auto rootPath = standardizedPath(root);
    // When the root itself is a project, it is the only candidate, and nothing below it is walked.
    if (auto candidate = analyzeCandidate(rootPath))
        return {std::move(*candidate)};

    struct Folder
    {
        DirectoryHandle handle;
        std::filesystem::path path;
        std::vector<DirectoryEntryName> entries;
        std::size_t next = 0;
    };
    // The walk is depth-first with an explicit stack. Each Folder keeps its open handle, its
    // listed entries and a cursor `next`, so a folder resumes where it left off once its children
    // are popped.
    std::vector<Folder> stack;
    {
        const int fd = ::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return {};
        DirectoryHandle handle(fd);
        std::error_code error;
        auto entries = handle.listEntries(error);
        if (error)
            return {};
        stack.push_back({std::move(handle), rootPath, std::move(entries), 0});
    }
    const QString rootName = lastComponentText(rootPath);
    std::vector<ProjectCandidate> candidates;
    std::int64_t examined = 0;
    while (!stack.empty()) {
        // The reference is taken anew on each pass, because the push_back at the end of the loop
        // can reallocate `stack`.
        Folder& folder = stack.back();
        if (folder.next == folder.entries.size()) {
            stack.pop_back();
            continue;
        }
        // Stopping keeps the candidates found so far and returns them.
        if (stop.stop_requested())
            break;
        const DirectoryEntryName& entry = folder.entries[folder.next++];
        // Links are never entered, and files are no folders; neither counts.
        if (!isFolder(folder.handle.fd(), entry))
            continue;
        // Only folders are counted, including ones skipped later for depth or name. With a limit
        // of 1000, the 1001st folder ends the walk.
        if (++examined > m_limits.maximumFoldersPerRoot)
            break;
        if (examined % m_limits.progressInterval == 0 && progress)
            progress(QStringLiteral("Searching ") + rootName + QStringLiteral(": ") +
                     countText(examined, QStringLiteral("folder"), QStringLiteral("folders")) +
                     QStringLiteral(" \u00b7 ") +
                     countText(static_cast<std::int64_t>(candidates.size()), QStringLiteral("project"),
                               QStringLiteral("projects")));
        // An entry of the root has depth 1. With maximumDepth 3, folders three levels down are
        // still opened and listed, while deeper ones are counted but skipped.
        const auto depth = static_cast<int>(stack.size()); // of `entry` below the root
        if (depth > m_limits.maximumDepth)
            continue;
        const auto lower = asciiLowerCased(entry.name);
        if (lower.starts_with('.') || discoverySkipNames().count(lower))
            continue;
        std::error_code error;
        auto handle = DirectoryHandle::openAt(folder.handle.fd(), entry.name.c_str(), error);
        if (error)
            continue;
        auto entries = handle.listEntries(error);
        if (error)
            continue;
        auto path = folder.path / entry.name;
        // A folder that is a candidate is never descended into, so projects nested inside a
        // project are not reported separately.
        if (auto candidate = candidateOf(m_markerDefinitions, handle.fd(), path, entries)) {
            candidates.push_back(std::move(*candidate));
            if (candidates.size() == m_limits.maximumCandidates)
                break;
            continue;
        }
        stack.push_back({std::move(handle), std::move(path), std::move(entries), 0}); // `folder` moves
    }
    return candidates;
}

bool VibeProjectScanner::projectOrder(const VibeProject& a, const VibeProject& b)
{
    // confirmedAI sorts before projectCandidate. After that come higher severity, then larger
    // size, then the last path component in locale order, case-insensitively.
    if (a.detection != b.detection)
        return a.detection == VibeProjectDetection::confirmedAI;
    if (a.highestSeverity() != b.highestSeverity())
        return a.highestSeverity() > b.highestSeverity();
    if (a.size != b.size)
        return a.size > b.size;
    return localizedCaseInsensitiveCompare(lastComponentText(a.url), lastComponentText(b.url)) < 0;
}

std::vector<VibeProject> VibeProjectScanner::discoverProjects(bool includeDownloads, const Progress& progress,
                                                              std::stop_token stop)
{
    const auto home = realHomeDirectory();
    const auto loaded = loadRootFolders();
    std::vector<std::filesystem::path> roots;
    for (const auto& root : loaded)
        roots.push_back(root.url);
    for (auto& root : defaultRootFolders(home, includeDownloads))
        roots.push_back(std::move(root));
    roots = uniqueSortedRoots(roots);
    // The destructor calls stopScopedAccess for the loaded roots on every return path, including
    // cancellation.
    struct StopAccess
    {
        const std::vector<ScopedRoot>& roots;
        ~StopAccess() { stopScopedAccess(roots); }
    } stopAccess{loaded};

    // Texts can come from several analysing threads; the caller's callback gets them one at a time.
    std::mutex progressMutex;
    const auto report = [&](const QString& text) {
        if (!progress)
            return;
        const std::lock_guard lock(progressMutex);
        progress(text);
    };

    std::vector<ProjectCandidate> candidates;
    std::unordered_map<std::string, std::size_t> indexOfPath;
    for (const auto& root : roots) {
        // A stop between roots discards every candidate found so far.
        if (stop.stop_requested())
            return {};
        report(QStringLiteral("Discovering vibe projects in ") + lastComponentText(root));
        for (auto& candidate : discoverCandidates(root, report, stop)) {
            // Keyed by the exact path bytes, so overlapping roots that find the same folder
            // replace it in place. The folder keeps its first position but takes the later
            // candidate.
            const auto [found, added] = indexOfPath.try_emplace(candidate.url.native(), candidates.size());
            if (added)
                candidates.push_back(std::move(candidate));
            else
                candidates[found->second] = std::move(candidate);
            if (candidates.size() == m_limits.maximumCandidates)
                break;
        }
        if (candidates.size() == m_limits.maximumCandidates)
            break;
    }
    sortByPath(candidates);

    WorkerPool analysers(m_limits.analysisThreads);
    auto analysed =
        analysers.map(candidates, [&](const ProjectCandidate& candidate) -> std::optional<VibeProject> {
            if (stop.stop_requested())
                return std::nullopt;
            report(QStringLiteral("Analyzing vibe project: ") + lastComponentText(candidate.url));
            return analyzeProject(candidate, stop);
        });
    std::vector<VibeProject> projects;
    for (auto& project : analysed) {
        if (!project) // cancelled: what was analysed before, unsorted
            return projects;
        projects.push_back(std::move(*project));
    }
    // If stopping happened after every analysis returned, the complete list is returned unsorted.
    if (stop.stop_requested())
        return projects;
    std::stable_sort(projects.begin(), projects.end(), projectOrder);
    return projects;
}

} // namespace brimvale
