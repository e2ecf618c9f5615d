#pragma once

#include "ai/model/AICleanupTally.h"
#include "ai/model/AIHealthReport.h"
#include "ai/monitor/AIToolLocations.h"
#include "ai/monitor/DirectoryMeasurer.h"
#include "ai/monitor/InstalledEditorProbe.h"
#include "ai/monitor/SystemSampler.h"
#include "ai/scanners/AISessionScanner.h"
#include "ai/scanners/VibeProjectScanner.h"
#include "deletion/FileDeleter.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace brimvale {

/// The AI tool health monitor: measures the local data of twelve AI coding tools through fixed tables of
/// home-relative places, samples the machine and the tools' processes, compares sizes with the previous
/// scan, analyses the Codex and Claude Code sessions and the development projects, and derives findings.
///
/// Threads: every method blocks and runs on a worker thread, never the main thread. `scan` and the
/// clean-ups run one at a time (a second call waits for the first); the other methods keep no state and
/// may run at any time (a scan itself measures places on a few helper threads and samples the machine and
/// the processes beside them). Cancellation: a `scan` whose stop token fires returns no report and leaves the
/// stored size baselines untouched, unless it came after the last check (then the report is finished).
/// Progress callbacks are called on the scanning threads, one text at a time, and must return at once.
class AIHealthMonitor
{
public:
    using Progress = std::function<void(const QString&)>;
    /// Previous sizes by the path of the place, as the last completed scan stored them.
    using Baselines = QHash<QString, std::int64_t>;
    /// The places the inventory measured, and the places inside them measured in the same walks, by
    /// standardised path.
    using MeasuredPlaces = std::map<std::string, DirectoryMetrics>;

    /// The user-defaults key of the size baselines. Stable: it must not change.
    static constexpr auto baselineKey = "aiHealthArtifactSizeBaseline.v1";

    /// Everything outside the monitor that it reads. Tests replace any of it.
    struct Environment
    {
        std::filesystem::path home; ///< the real home folder
        SystemPlaces system;
        InstallationPlaces installation;
        UserDefaults* defaults = nullptr; ///< not owned; holds the baselines and the project roots
        std::function<QDateTime()> now;
        /// Measures a place, and the places inside it asked for (see `measurePlace`).
        std::function<PlaceMeasurement(const std::filesystem::path&, const std::vector<std::string>&,
                                       std::stop_token)>
            measure;
        /// The user's processes, with their processor use measured or not (see `processRecords`).
        std::function<std::vector<ProcessRecord>(ProcessorShare)> processes;
        /// The running applications whose files the deletion service refuses during a clean-up.
        FileDeleter::RunningApplicationsSource runningApplications;

        /// This user on this machine.
        static Environment current();
    };

    explicit AIHealthMonitor(Environment environment = Environment::current());
    AIHealthMonitor(const AIHealthMonitor&) = delete;
    AIHealthMonitor& operator=(const AIHealthMonitor&) = delete;

    /// The project scanner the monitor searches with; the screen adds project folders through it.
    VibeProjectScanner& vibeProjectScanner() { return m_projectScanner; }
    const Environment& environment() const { return m_environment; }

    /// One health scan: measures every existing place of the inventory and the editors' extension
    /// folders, samples the machine and the processes, analyses the sessions, finds the Safe Clean and
    /// Full Clean candidates, discovers the projects and derives the findings; then stores the new size
    /// baselines and returns the report with its lists in display order. Nothing when cancelled.
    std::optional<AIHealthReport> scan(bool hasFullDiskAccess, const Progress& progress,
                                       std::stop_token stop = {});

    // The steps of a scan.

    DirectoryMetrics measureDirectory(const std::filesystem::path& place, std::stop_token stop = {}) const;
    /// The stored baselines; entries that are not numbers are left out, a value that is no dictionary is
    /// none.
    Baselines loadSizeBaselines() const;
    /// Replaces the stored baselines whole with the sizes of `artifacts`.
    void saveSizeBaselines(const std::vector<AIArtifact>& artifacts) const;
    /// Measures the folders of the extension tools in the editors' extensions folders and then in their
    /// globalStorage folders (matched by the extension's name, whatever its publisher), except places
    /// already in `inventoriedPaths` (standardised paths, which this grows), in discovery order.
    std::vector<AIArtifact> inventoryExtensions(const Baselines& baselines,
                                                std::set<std::string>& inventoriedPaths,
                                                const Progress& progress, std::stop_token stop = {}) const;
    SystemHealthSnapshot systemSnapshot() const;
    /// The processes of the AI tools, in process order.
    std::vector<AIProcessSample> processSamples() const;
    /// The tools with a running process, and the extension tools while an editor that hosts them runs.
    std::set<AIToolKind> runningTools() const;
    InstallationCheck isAppInstalled(AIToolKind tool) const;
    std::vector<AIHealthFinding> evaluateFindings(const std::vector<AIArtifact>& artifacts,
                                                  const std::vector<AIProcessSample>& processes,
                                                  const SystemHealthSnapshot& system,
                                                  const AISessionAnalysis& sessions) const;
    /// The Safe Clean places where Safe Clean would move something, in table order, each at its
    /// `placeInsideHome` (a place leading out of the home folder is left out), sized and counted by what
    /// it would move (`DirectoryMetrics::cleanableSize`; a mount's own trash inside is left out, so a place
    /// that a clean-up emptied is offered no more); a place in `measured` is not measured again.
    std::vector<AICleanupCandidate> findSafeCleanupCandidates(const std::set<AIToolKind>& runningTools,
                                                              const Progress& progress,
                                                              std::stop_token stop = {},
                                                              const MeasuredPlaces& measured = {}) const;
    /// The data roots of the editors that neither run nor are installed, by editor: each root that holds
    /// something, at its `placeInsideHome` (a root leading out of the home folder is left out), with its
    /// size on disk; a place in `measured` is not measured again. When `heldBack` is given, it receives
    /// the same of the editors that are not installed but run: held back, never offered, so that the
    /// review can count them.
    std::vector<AIFullCleanupCandidate>
    findFullCleanupCandidates(const std::set<AIToolKind>& runningTools, const Progress& progress,
                              std::stop_token stop = {}, const MeasuredPlaces& measured = {},
                              std::vector<AIFullCleanupCandidate>* heldBack = nullptr) const;

    // The clean-ups. Both trust nothing in what they are given: they check it again against the tables,
    // the running tools and the disk, and hand what passes to a new deletion service per Safe Clean
    // candidate and per Full Clean root (Trash only, the home folder the only allowed root, running
    // applications protected), so each such call that is given an item adds one history operation. A stop
    // request ends the run before the next candidate or root; what moved stays moved and is counted.

    /// Safe Clean: empties each candidate's folder (its immediate entries move, the folder stays) or moves
    /// the candidate file, unless its tool runs now (then the tool is in `skippedTools`). A candidate
    /// whose path is not a Safe Clean place of the home folder, or is a link, or cannot be read or listed
    /// goes to `notMoved` untouched, and so does each entry the deletion service did not move. A candidate
    /// counts once in `movedCount` when any of it moved, as the review counted it (not once per entry);
    /// its scan-time size is counted when at least one entry moved and none failed.
    AICleanupTally performSafeCleanup(const std::vector<AICleanupCandidate>& candidates,
                                      const Progress& progress, std::stop_token stop = {});
    /// Full Clean: moves each candidate's data roots, one at a time, while its editor neither runs nor is
    /// installed (checked before the candidate and again before each root; a hit puts the editor in
    /// `skippedTools` and leaves its remaining roots alone). A root that is gone is passed over silently;
    /// one that is not the editor's own Full Clean root, is or passes through a link, or lies outside the
    /// home folder goes to `notMoved` untouched, and so does a root the deletion service did not move.
    AICleanupTally performFullCleanup(const std::vector<AIFullCleanupCandidate>& candidates,
                                      const Progress& progress, std::stop_token stop = {});
    /// Whether `root` lies strictly inside `standardizedHome` and, with its links resolved, at the same
    /// place inside `resolvedHome` (the home with its links resolved): false for the home itself, for a
    /// root that cannot be resolved, and for one that is, or passes below the home through, a link.
    static bool isInsideHome(const std::filesystem::path& root, const std::filesystem::path& standardizedHome,
                             const std::filesystem::path& resolvedHome);
    /// Where `place` lies once every link on its path is resolved, spelled from the standardised `home`
    /// (the home folder followed by the place's path below the home with its links resolved); the
    /// standardised place itself when no link lies below the home. Nothing when it cannot be resolved (it
    /// is gone, or a link leads nowhere) or resolves to the home folder or outside it. The candidates are
    /// offered, and the clean-ups act, at this place: a link into a dotfiles folder is followed to its data,
    /// while a place that leads out of the home folder is none of the clean-ups' business.
    static std::optional<std::filesystem::path> placeInsideHome(const std::filesystem::path& place,
                                                                const std::filesystem::path& home);

    // The orders of the report's lists.

    static bool artifactOrder(const AIArtifact& a, const AIArtifact& b);
    static bool processOrder(const AIProcessSample& a, const AIProcessSample& b);
    static bool safeCandidateOrder(const AICleanupCandidate& a, const AICleanupCandidate& b);
    static bool fullCandidateOrder(const AIFullCleanupCandidate& a, const AIFullCleanupCandidate& b);
    static bool findingOrder(const AIHealthFinding& a, const AIHealthFinding& b);

private:
    Environment m_environment;
    VibeProjectScanner m_projectScanner;
    AISessionScanner m_sessionScanner;
    std::mutex m_runMutex; ///< one scan or clean-up at a time
};

} // namespace brimvale
