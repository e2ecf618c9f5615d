#pragma once

#include "ai/model/VibeProject.h"
#include "base/WorkerPool.h"
#include "platform/DiskUsage.h"
#include "platform/UserDefaults.h"

#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace brimvale {

/// Finds development projects under common folders of the home folder and folders the user added, tells
/// which AI coding tools left their marks in each, measures them and reads their Git state. It only reads:
/// nothing in a project is created, changed or removed, and Git runs hardened so that a repository's own
/// settings cannot make it run a program or rewrite its index.
///
/// Threads: `discoverProjects` and the other scanning methods block and run on a worker thread; inside a
/// run a few helper threads analyse projects side by side. `addRootFolders` may be called from any thread,
/// also while a discovery runs (which has read its roots already). Cancellation: the stop token is looked
/// at before every root, every folder of a walk and every project; a cancelled discovery returns the
/// projects analysed so far, unsorted, and its caller discards them.
class VibeProjectScanner
{
public:
    using Progress = std::function<void(const QString&)>;

    /// A tool and the paths, relative to a project folder, whose existence reveals it.
    struct MarkerDefinition
    {
        AIToolKind tool;
        std::vector<std::string> relativePaths;
    };

    /// A root folder to search. There are no security scopes on this system, so access never starts.
    struct ScopedRoot
    {
        std::filesystem::path url; ///< standardised
        bool didStartSecurityScope = false;
    };

    /// A folder that looks like a project, before it is measured.
    struct ProjectCandidate
    {
        std::filesystem::path url; ///< standardised
        VibeProjectDetection detection = VibeProjectDetection::projectCandidate;
        std::set<AIToolKind> tools;
        std::vector<QString> markers; ///< as spelled in the marker table, sorted
        std::set<VibeProjectStack> stacks;
    };

    /// Regular files counted and the newest change seen outside generated folders.
    struct SourceMetrics
    {
        std::int64_t fileCount = 0;
        std::optional<QDateTime> lastModified;
    };

    /// What one walk of a project folder measures.
    struct ProjectMeasurement
    {
        /// Allocated bytes of the whole folder, its own blocks too, hard links once, as "du -sB1" gives
        /// them; absent when part
        /// of the folder could not be read (where the tool would fail).
        std::optional<std::int64_t> size;
        /// What removing the folder alone frees, and its files with names outside it (hard links, as a
        /// package store links into projects), each once; absent as `size` is.
        std::optional<DiskUsageShare> share;
        SourceMetrics metrics;
        /// Agent worktrees, then dependency, build and cache folders at most three levels down, largest
        /// first (equal sizes in the order found); each sized like the folder, 0 when it could not be.
        std::vector<VibeProjectBuildArtifact> buildArtifacts;
    };

    /// The user-defaults keys of the added roots. Stable: they must not change.
    static constexpr auto rootPathsKey = "vibeProjectRootPaths";
    static constexpr auto rootBookmarksKey = "vibeProjectRootBookmarks";

    /// The bounds of a discovery and of a project's source metrics.
    struct Limits
    {
        int maximumDepth = 7;                        ///< folders examined, in components below the root
        std::int64_t maximumFoldersPerRoot = 50'000; ///< the next one ends a root's walk
        std::size_t maximumCandidates = 150;         ///< per root and over all roots
        std::int64_t progressInterval = 500;         ///< folders between two progress texts
        std::int64_t maximumSourceItems = 50'000;    ///< items the source metrics examine
        unsigned analysisThreads = WorkerPool::defaultThreadCount(); ///< projects analysed at once
    };

    /// `defaults` (not owned) holds the added roots; it must outlive the scanner. Tests may narrow the
    /// limits.
    explicit VibeProjectScanner(UserDefaults& defaults = UserDefaults::standard());
    VibeProjectScanner(UserDefaults& defaults, Limits limits);

    const Limits& limits() const { return m_limits; }

    const std::vector<MarkerDefinition>& markerDefinitions() const { return m_markerDefinitions; }
    static const std::set<std::string>& dependencyDirectoryNames();
    static const std::set<std::string>& buildDirectoryNames();
    static const std::set<std::string>& cacheDirectoryNames();
    static const std::set<std::string>& discoverySkipNames();

    // Root folders.

    /// Stores the folders that exist, are folders, are neither "/" nor the home folder nor on a file system
    /// of the kernel (/proc, /sys) and are not stored yet (compared by standardised path); returns how many.
    /// Writes both keys on every call, the stored paths that could be read kept. A stored path list that
    /// could not be read whole (of another kind, or with an element that is not a text) is first kept
    /// unchanged under `UserDefaults::unreadableKey`, or a numbered copy beside it when that holds an earlier
    /// one (UserDefaults::keepValueAside).
    int addRootFolders(const std::vector<std::filesystem::path>& folders);
    /// The stored roots that are folders now, sorted by path: every stored text of the list (an element of
    /// another kind does not spoil the others), except those that are not absolute, are "/" or lie on a
    /// file system of the kernel. Writes nothing.
    std::vector<ScopedRoot> loadRootFolders() const;
    /// The common project folders under `home` that exist, their names matched in any letter case as the
    /// disk spells them ("projects", "developer", "code", "sites", "workspaces", "desktop/projects",
    /// "documents/projects", and with `includeDownloads` "downloads/projects": "~/code", "~/Code" and
    /// "~/Documents/Projects" alike), one per folder on disk (told apart by device and inode, the later
    /// name winning), sorted by path.
    std::vector<std::filesystem::path> defaultRootFolders(const std::filesystem::path& home,
                                                          bool includeDownloads) const;
    /// One root per folder: standardised, equal paths and paths to the same folder on disk counted once
    /// (the later wins), sorted by path.
    static std::vector<std::filesystem::path>
    uniqueSortedRoots(const std::vector<std::filesystem::path>& roots);
    /// Nothing was started, so nothing is stopped; kept so that every run ends the same way.
    static void stopScopedAccess(const std::vector<ScopedRoot>& roots);
    /// The strings in plain ascending order.
    static std::vector<QString> sortedStringArray(const std::set<QString>& strings);

    // Discovery.

    /// Searches the stored and the default roots and returns the analysed projects in display order.
    std::vector<VibeProject> discoverProjects(bool includeDownloads, const Progress& progress,
                                              std::stop_token stop = {});
    /// The candidates of one root, in walk order: the root alone when it is a project itself.
    std::vector<ProjectCandidate> discoverCandidates(const std::filesystem::path& root,
                                                     const Progress& progress,
                                                     std::stop_token stop = {}) const;
    /// The folder as a candidate, or nothing when none of its entries marks a project.
    std::optional<ProjectCandidate> analyzeCandidate(const std::filesystem::path& folder) const;
    static std::set<VibeProjectStack> detectStacks(const std::set<std::string>& lowerCaseNames);
    /// AI-confirmed first, then the higher severity, the larger size, the folder name (case-insensitive).
    static bool projectOrder(const VibeProject& a, const VibeProject& b);

    // Analysis.

    /// Measures the candidate, reads its Git state and attaches its insights. Never fails.
    VibeProject analyzeProject(const ProjectCandidate& candidate, std::stop_token stop = {}) const;
    /// One walk of the folder gives its size, source metrics and generated folders. A cancelled walk keeps
    /// the metrics gathered so far.
    ProjectMeasurement measureProject(const std::filesystem::path& folder, std::stop_token stop = {}) const;

    // Insights.

    /// The project's insights, sorted by `insightOrder`; never empty. `hasManifest` tells whether a
    /// recognised project manifest (one that names a stack) was found: only then do the texts speak of one.
    /// A repository without a `trackedChangeCount` is one git could not read: that is said, never taken for
    /// a clean tree. The generated folders count each file once (`VibeProject::generatedBytes`).
    static std::vector<VibeProjectInsight>
    makeInsights(VibeProjectDetection detection, const std::set<AIToolKind>& tools, std::int64_t size,
                 const std::vector<VibeProjectBuildArtifact>& buildArtifacts, bool isGitRepository,
                 std::optional<std::int64_t> trackedChangeCount, bool hasManifest);
    /// The more severe first; equal severities by title, case-insensitively.
    static bool insightOrder(const VibeProjectInsight& a, const VibeProjectInsight& b);

private:
    UserDefaults& m_defaults; ///< not owned
    Limits m_limits;
    std::vector<MarkerDefinition> m_markerDefinitions;
};

} // namespace brimvale
