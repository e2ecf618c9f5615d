#pragma once

#include "ai/model/AIHealthReport.h"
#include "ai/model/ProjectArchivePlan.h"
#include "ai/model/VibeProject.h"
#include "ai/ui/AIHealthArchiveEngine.h"
#include "ai/ui/AIHealthEngine.h"
#include "base/Task.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace brimvale {

/// The model of the AI Tool Health screen: the last health report, the health scan, Safe Clean, Full Clean
/// (after two confirmations) and the verified project archive, with every status, result and error text
/// the screen shows.
///
/// Busy rule: the five long runs (scan, Safe Clean, Full Clean, archive plan, archive copy) exclude one
/// another. `startScan`, `addProjectFolders`, `startSafeCleanup`, `startFullCleanup`,
/// `prepareProjectArchive` and `startProjectArchive` return at once, changing nothing, while any runs
/// (`startProjectArchive` says so in `archiveError`, since its plan would otherwise vanish unexplained).
///
/// Every run carries a generation number: only the end (and the progress) of the newest run of its kind
/// touches the published state, so a cancelled scan that ends late never clears a newer scan's flags.
/// The clean-ups act on what the user reviewed: opening a review sheet takes a snapshot of the candidates,
/// and a clean-up started later acts only on that snapshot, and on nothing at all (with a message) when a
/// newer report no longer holds every reviewed item.
///
/// Failures never reach the caller: what the user must see is an optional text (`error`, the two clean-up
/// results, `archiveResultMessage`, `archiveError`) that the screen shows and clears.
///
/// Threading: a main-thread object; every method and field belongs to the main thread. The engines run on
/// worker threads; results and progress come back through the event loop, only while the model exists.
/// Destroying the model cancels every run it holds.
class AIHealthViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)

public:
    /// The model with the application's engines.
    explicit AIHealthViewModel(QObject* parent = nullptr);
    /// The model with the given engines (tests pass fakes). Neither may be null.
    AIHealthViewModel(std::shared_ptr<AIHealthEngine> engine, std::shared_ptr<AIHealthArchiveEngine> archiver,
                      QObject* parent = nullptr);
    ~AIHealthViewModel() override;

    // Published state.

    const std::optional<AIHealthReport>& report() const { return m_report; }
    bool isScanning() const { return m_isScanning; }
    const QString& currentStep() const { return m_currentStep; }
    bool isCleaning() const { return m_isCleaning; }
    const QString& cleanupStatus() const { return m_cleanupStatus; }
    bool isFullCleaning() const { return m_isFullCleaning; }
    const QString& fullCleanupStatus() const { return m_fullCleanupStatus; }
    bool showSafeCleanupConfirmation() const { return m_showSafeCleanupConfirmation; }
    bool showFullCleanupConfirmation() const { return m_showFullCleanupConfirmation; }
    bool showFinalFullCleanupConfirmation() const { return m_showFinalFullCleanupConfirmation; }
    const std::optional<QString>& cleanupResultMessage() const { return m_cleanupResultMessage; }
    const std::optional<QString>& fullCleanupResultMessage() const { return m_fullCleanupResultMessage; }
    /// Whether the clean-up whose result message is shown moved anything to the Trash.
    bool cleanupMovedAnything() const { return m_cleanupMovedAnything; }
    bool fullCleanupMovedAnything() const { return m_fullCleanupMovedAnything; }
    bool isPreparingArchive() const { return m_isPreparingArchive; }
    bool isArchivingProject() const { return m_isArchivingProject; }
    const QString& archiveStatus() const { return m_archiveStatus; }
    double archiveProgress() const { return m_archiveProgress; }
    const std::optional<ProjectArchivePlan>& archivePlan() const { return m_archivePlan; }
    bool showProjectArchiveConfirmation() const { return m_showProjectArchiveConfirmation; }
    const std::optional<QString>& archiveResultMessage() const { return m_archiveResultMessage; }
    const std::optional<QString>& archiveError() const { return m_archiveError; }
    const std::optional<std::filesystem::path>& lastArchiveURL() const { return m_lastArchiveURL; }
    const std::optional<QString>& error() const { return m_error; }

    /// Opening a review sheet (true) takes the snapshot of the candidates it lists; closing it keeps the
    /// snapshot for the confirmations that follow.
    void setShowSafeCleanupConfirmation(bool show);
    void setShowFullCleanupConfirmation(bool show);
    void setShowFinalFullCleanupConfirmation(bool show);
    // The screen clears the texts when the user dismisses their alerts.
    void setCleanupResultMessage(std::optional<QString> message, bool movedAnything = false);
    void setFullCleanupResultMessage(std::optional<QString> message, bool movedAnything = false);
    void setArchiveResultMessage(std::optional<QString> message);
    void setArchiveError(std::optional<QString> message);
    void setError(std::optional<QString> message);

    /// Whether any of the five runs is under way.
    bool isBusy() const;
    /// The report's Safe Clean candidates that no running tool blocks; empty without a report.
    std::vector<AICleanupCandidate> safeCandidates() const;
    /// The report's Full Clean candidates; empty without a report.
    std::vector<AIFullCleanupCandidate> fullCleanupCandidates() const;
    /// What the open (or last opened) review sheet lists: the snapshot taken when it opened.
    const std::vector<AICleanupCandidate>& reviewedSafeCandidates() const { return m_reviewedSafe; }
    const std::vector<AIFullCleanupCandidate>& reviewedFullCandidates() const { return m_reviewedFull; }
    /// What the same sheet shows as held back, because its tool ran at the scan: never cleaned by the run,
    /// counted among the items left out in the review and the result.
    const std::vector<AICleanupCandidate>& heldBackSafeCandidates() const { return m_heldBackSafe; }
    const std::vector<AIFullCleanupCandidate>& heldBackFullCandidates() const { return m_heldBackFull; }

    /// The Full Disk Access flag of the last `startScan`; the re-scans after the clean-ups use it.
    bool lastHasFullDiskAccess() const { return m_lastHasFullDiskAccess; }
    /// The archive destination whose access the model holds (Linux grants folders no scoped access, so
    /// holding it is bookkeeping only).
    const std::optional<std::filesystem::path>& archiveDestinationScopeURL() const
    {
        return m_archiveDestinationScopeURL;
    }

    /// The current (or last) health scan; cancelling it ends the scan without a message.
    std::shared_ptr<TaskHandle> scanTask;
    const std::shared_ptr<TaskHandle>& cleanupTask() const { return m_cleanupTask; }
    const std::shared_ptr<TaskHandle>& archiveTask() const { return m_archiveTask; }

    /// Stands in for a scan (the main window's tests): sets `isScanning` without starting anything.
    void setScanning(bool scanning);

    // The health scan.

    /// Starts a scan when there is no report and none runs (the screen calls it whenever it is shown).
    void scanIfNeeded(bool hasFullDiskAccess);
    /// Starts a scan unless busy: the previous report stays shown until the new one replaces it.
    void startScan(bool hasFullDiskAccess);
    /// Cancels the scan at once: `isScanning` false, `currentStep` empty, report and error untouched.
    void cancelScan();
    /// Hands `folders` to the project scanner (never cancelled) and scans when it accepted at least one.
    /// Nothing for an empty list or while busy.
    void addProjectFolders(const std::vector<std::filesystem::path>& folders, bool hasFullDiskAccess);

    // The clean-ups.

    /// Safe Clean of the reviewed candidates, then a re-scan and the result text.
    void startSafeCleanup();
    /// Closes the Full Clean review and raises the final confirmation on the next turn of the event loop.
    void confirmFullCleanupFirstStep();
    /// Full Clean of the reviewed candidates, then a re-scan and the result text.
    void startFullCleanup();

    // The project archive.

    /// Prepares the plan of archiving `project` into `destinationFolder`; the confirmation follows.
    void prepareProjectArchive(const VibeProject& project, const std::filesystem::path& destinationFolder);
    /// Makes the confirmed copy. While busy it says so in `archiveError` and starts nothing.
    void startProjectArchive();
    /// Drops the plan awaiting confirmation and releases the destination.
    void cancelArchivePlan();
    /// Asks the running copy to stop after the current file ("Stopping after the current file").
    void cancelArchive();

Q_SIGNALS:
    /// Any published value changed.
    void stateChanged();
    /// The report was replaced.
    void reportChanged();
    void isScanningChanged(bool scanning);
    /// One of the five run flags changed (what the toolbar shows follows them).
    void activityChanged();
    /// A Safe Clean or Full Clean ended (also when cancelled) after running the deletion service;
    /// `operations` are the history records of all its runs, in order; `leftOutCount` the reviewed items
    /// that reached no run (their tool ran, or they failed a check), which no record holds.
    void cleanupFinished(const std::vector<brimvale::CleanupOperation>& operations,
                         std::int64_t leftOutCount = 0);

private:
    enum class CleanupKind
    {
        safe,
        full,
    };
    enum class RunKind
    {
        scan,
        cleanup,
        archive,
    };

    // AIHealthViewModel.cpp: state, scan, folders.
    /// Sets a published value and announces the change, if it is one.
    template <typename T> void assign(T& field, T value)
    {
        if (field == value)
            return;
        field = std::move(value);
        Q_EMIT stateChanged();
    }
    void setReport(AIHealthReport report);
    void runScan(std::uint64_t generation, bool hasFullDiskAccess);
    void scanEnded(std::uint64_t generation, const std::shared_ptr<TaskHandle>& task,
                   std::optional<AIHealthReport> report);
    /// Whether the run `generation` of `kind` is the newest of its kind and still running.
    bool isCurrent(RunKind kind, std::uint64_t generation) const;
    /// A progress handler for the workers that writes `field` while that run is current.
    AIHealthEngine::StatusProgress statusHandler(QString AIHealthViewModel::*field, RunKind kind,
                                                 std::uint64_t generation);

    // AIHealthViewModelFlows.cpp: clean-ups and archive.
    void startCleanup(CleanupKind kind);
    void cleanupEnded(CleanupKind kind, std::uint64_t generation, const AICleanupTally& tally,
                      std::optional<AIHealthReport> report, bool cancelled);
    void planEnded(std::uint64_t generation, const std::shared_ptr<TaskHandle>& task,
                   std::optional<ProjectArchivePlan> plan, std::exception_ptr failure);
    void archiveEnded(std::uint64_t generation, std::optional<ProjectArchiveResult> result,
                      std::exception_ptr failure);
    void setArchivePlan(std::optional<ProjectArchivePlan> plan);
    void resetArchivePreparation();
    void finishProjectArchive(bool succeeded);
    void releaseArchiveDestination();

    std::shared_ptr<AIHealthEngine> m_engine;
    std::shared_ptr<AIHealthArchiveEngine> m_archiver;

    std::optional<AIHealthReport> m_report;
    bool m_isScanning = false;
    QString m_currentStep;
    bool m_isCleaning = false;
    QString m_cleanupStatus;
    bool m_isFullCleaning = false;
    QString m_fullCleanupStatus;
    bool m_showSafeCleanupConfirmation = false;
    bool m_showFullCleanupConfirmation = false;
    bool m_showFinalFullCleanupConfirmation = false;
    std::optional<QString> m_cleanupResultMessage;
    std::optional<QString> m_fullCleanupResultMessage;
    bool m_cleanupMovedAnything = false;
    bool m_fullCleanupMovedAnything = false;
    bool m_isPreparingArchive = false;
    bool m_isArchivingProject = false;
    QString m_archiveStatus;
    double m_archiveProgress = 0.0;
    std::optional<ProjectArchivePlan> m_archivePlan;
    bool m_showProjectArchiveConfirmation = false;
    std::optional<QString> m_archiveResultMessage;
    std::optional<QString> m_archiveError;
    std::optional<std::filesystem::path> m_lastArchiveURL;
    std::optional<QString> m_error;

    std::shared_ptr<TaskHandle> m_cleanupTask;
    std::shared_ptr<TaskHandle> m_archiveTask;
    std::optional<std::filesystem::path> m_archiveDestinationScopeURL;
    bool m_lastHasFullDiskAccess = false;

    std::vector<AICleanupCandidate> m_reviewedSafe;
    std::vector<AIFullCleanupCandidate> m_reviewedFull;
    std::vector<AICleanupCandidate> m_heldBackSafe;
    std::vector<AIFullCleanupCandidate> m_heldBackFull;

    /// The five run flags as last announced, one bit each.
    int m_activity = 0;

    // The newest run of each kind; 0 before the first. One counter numbers them all.
    std::uint64_t m_lastGeneration = 0;
    std::uint64_t m_scanGeneration = 0;
    std::uint64_t m_cleanupGeneration = 0;
    std::uint64_t m_archiveGeneration = 0;
};

} // namespace brimvale
