/*
 * Holds the model's published state, the health scan and folder addition. The clean-ups and the
 * archive are in AIHealthViewModelFlows.cpp. Each setter goes through `assign`, which emits
 * `stateChanged` only on a real change. The constructor's `stateChanged` handler turns the five
 * run flags into `activityChanged`. `startScan` numbers the run from the shared counter, and
 * `runScan` hands the engine to a worker. The worker's result or failure comes back to
 * `scanEnded`, which drops outcomes of any run that is no longer the newest scan.
 */
#include "ai/ui/AIHealthViewModel.h"

#include "ai/ui/AIHealthMessages.h"
#include "ai/ui/MonitorAIHealthEngine.h"
#include "ai/ui/ProjectArchiverEngine.h"

#include <QPointer>

namespace brimvale {
namespace {

const QString cancelledScanMessage =
    QStringLiteral("The AI tool health scan was cancelled before it completed.");

} // namespace

AIHealthViewModel::AIHealthViewModel(QObject* parent)
    : AIHealthViewModel(std::make_shared<MonitorAIHealthEngine>(), std::make_shared<ProjectArchiverEngine>(),
                        parent)
{}

AIHealthViewModel::AIHealthViewModel(std::shared_ptr<AIHealthEngine> engine,
                                     std::shared_ptr<AIHealthArchiveEngine> archiver, QObject* parent)
    : QObject(parent), m_engine(std::move(engine)), m_archiver(std::move(archiver))
{
    connect(this, &AIHealthViewModel::stateChanged, this, [this] {
        // One bit per run flag, so the mask changes exactly when a flag does: a scan alone gives
        // 1, Safe Clean alone 2, an archive copy alone 16.
        const int activity = int(m_isScanning) | int(m_isCleaning) << 1 | int(m_isFullCleaning) << 2 |
                             int(m_isPreparingArchive) << 3 | int(m_isArchivingProject) << 4;
        // `exchange` stores the new mask and returns the old one, so the many `stateChanged`
        // emissions from text changes fire `activityChanged` only when a flag actually flipped.
        if (std::exchange(m_activity, activity) != activity)
            Q_EMIT activityChanged();
    });
}

AIHealthViewModel::~AIHealthViewModel()
{
    // The workers keep the engines alive until they return; they find the model gone and deliver nothing.
    for (const auto& task : {scanTask, m_cleanupTask, m_archiveTask}) {
        if (task)
            task->cancel();
    }
    // Stopping scoped access does nothing on Linux; there is nothing left to tell the screen.
    m_archiveDestinationScopeURL.reset();
}

// --- Published state ------------------------------------------------------------------------------------

void AIHealthViewModel::setReport(AIHealthReport report)
{
    // Reports are not compared, so every replacement is announced, first as `reportChanged`, then
    // as `stateChanged`.
    m_report = std::move(report);
    Q_EMIT reportChanged();
    Q_EMIT stateChanged();
}

void AIHealthViewModel::setScanning(bool scanning)
{
    // The early return keeps `cancelScan` followed by a late `scanEnded` from announcing the same
    // `false` twice.
    if (m_isScanning == scanning)
        return;
    m_isScanning = scanning;
    Q_EMIT isScanningChanged(scanning);
    Q_EMIT stateChanged();
}

void AIHealthViewModel::setShowSafeCleanupConfirmation(bool show)
{
    // The sheet lists the snapshot, and the clean-up acts on it: what the user saw is what is cleaned.
    if (show && !m_showSafeCleanupConfirmation) {
        // The snapshot is taken only when the sheet goes from closed to open, so setting `true`
        // again while it is open keeps what the user is reading.
        m_reviewedSafe = safeCandidates();
        m_heldBackSafe.clear();
        if (m_report) {
            for (const auto& candidate : m_report->cleanupCandidates) {
                // Blocked candidates are absent from `safeCandidates`, so they are gathered here
                // from the full list for the sheet's held-back section.
                if (candidate.isBlockedByRunningTool)
                    m_heldBackSafe.push_back(candidate);
            }
        }
    }
    assign(m_showSafeCleanupConfirmation, show);
}

void AIHealthViewModel::setShowFullCleanupConfirmation(bool show)
{
    if (show && !m_showFullCleanupConfirmation) {
        m_reviewedFull = fullCleanupCandidates();
        m_heldBackFull =
            m_report ? m_report->heldBackFullCleanupCandidates : std::vector<AIFullCleanupCandidate>{};
    }
    assign(m_showFullCleanupConfirmation, show);
}

void AIHealthViewModel::setShowFinalFullCleanupConfirmation(bool show)
{
    assign(m_showFinalFullCleanupConfirmation, show);
}

void AIHealthViewModel::setCleanupResultMessage(std::optional<QString> message, bool movedAnything)
{
    // The flag is stored before the message so that any `stateChanged` emitted by `assign` already
    // sees it.
    m_cleanupMovedAnything = movedAnything;
    assign(m_cleanupResultMessage, std::move(message));
}

void AIHealthViewModel::setFullCleanupResultMessage(std::optional<QString> message, bool movedAnything)
{
    m_fullCleanupMovedAnything = movedAnything;
    assign(m_fullCleanupResultMessage, std::move(message));
}

void AIHealthViewModel::setArchiveResultMessage(std::optional<QString> message)
{
    assign(m_archiveResultMessage, std::move(message));
}

void AIHealthViewModel::setArchiveError(std::optional<QString> message)
{
    assign(m_archiveError, std::move(message));
}

void AIHealthViewModel::setError(std::optional<QString> message)
{
    assign(m_error, std::move(message));
}

bool AIHealthViewModel::isBusy() const
{
    return m_isScanning || m_isCleaning || m_isFullCleaning || m_isPreparingArchive || m_isArchivingProject;
}

std::vector<AICleanupCandidate> AIHealthViewModel::safeCandidates() const
{
    return m_report ? m_report->safeCleanupCandidates() : std::vector<AICleanupCandidate>{};
}

std::vector<AIFullCleanupCandidate> AIHealthViewModel::fullCleanupCandidates() const
{
    return m_report ? m_report->fullCleanupCandidates : std::vector<AIFullCleanupCandidate>{};
}

// Example: scan 7 is running and `m_scanGeneration` is 7, so this is true; after `cancelScan`
// clears `isScanning` it is false, and scan 7's late progress is dropped.
bool AIHealthViewModel::isCurrent(RunKind kind, std::uint64_t generation) const
{
    switch (kind) {
    case RunKind::scan:
        return m_isScanning && m_scanGeneration == generation;
    case RunKind::cleanup:
        return (m_isCleaning || m_isFullCleaning) && m_cleanupGeneration == generation;
    case RunKind::archive:
        // A copy asked to stop keeps "Stopping after the current file" until it ends.
        return (m_isPreparingArchive || m_isArchivingProject) && m_archiveGeneration == generation &&
               !(m_archiveTask && m_archiveTask->isCancelled());
    }
    return false;
}

AIHealthEngine::StatusProgress AIHealthViewModel::statusHandler(QString AIHealthViewModel::*field,
                                                                RunKind kind, std::uint64_t generation)
{
    // Called on the worker; the text is applied on the main thread, only while the run that reports it is
    // still the newest of its kind.
    return [guard = QPointer<QObject>(this), model = this, field, kind, generation](const QString& text) {
        postToMainThread(guard, [model, field, kind, generation, text] {
            // The check runs at delivery on the main thread, not when the worker reported, so a
            // run superseded in between writes nothing.
            if (model->isCurrent(kind, generation))
                model->assign(model->*field, text);
        });
    };
}

// --- The health scan ------------------------------------------------------------------------------------

void AIHealthViewModel::scanIfNeeded(bool hasFullDiskAccess)
{
    // Nothing happens once a report exists or while a scan runs, so showing the screen repeatedly
    // starts at most one scan.
    if (!m_report && !m_isScanning)
        startScan(hasFullDiskAccess);
}

void AIHealthViewModel::startScan(bool hasFullDiskAccess)
{
    // The busy check comes first, so a refused call leaves `lastHasFullDiskAccess` as the previous
    // scan set it.
    if (isBusy())
        return;
    m_lastHasFullDiskAccess = hasFullDiskAccess;
    // All three kinds share one counter, so numbers never repeat across kinds: scan 1, clean-up 2,
    // scan 3.
    const std::uint64_t generation = ++m_lastGeneration;
    m_scanGeneration = generation;
    setScanning(true);
    assign(m_currentStep, QStringLiteral("Preparing AI tool health scan"));
    assign(m_error, std::optional<QString>());
    runScan(generation, hasFullDiskAccess);
}

void AIHealthViewModel::runScan(std::uint64_t generation, bool hasFullDiskAccess)
{
    // The handle exists only after `Task::run` returns, so the callbacks share this slot, which is
    // filled just below. `scanEnded` then sees its own run's handle even after `scanTask` points
    // to a newer one.
    auto holder = std::make_shared<std::shared_ptr<TaskHandle>>();
    auto progress = statusHandler(&AIHealthViewModel::m_currentStep, RunKind::scan, generation);
    scanTask = Task::run(
        this,
        [engine = m_engine, hasFullDiskAccess, progress](std::stop_token stop) {
            return engine->scan(hasFullDiskAccess, progress, stop);
        },
        [this, generation, holder](std::optional<AIHealthReport> report) {
            scanEnded(generation, *holder, std::move(report));
        },
        [this, generation, holder](const std::exception_ptr&) {
            // A failure reaches `scanEnded` without a report, which shows the cancellation text
            // unless the task itself was cancelled.
            scanEnded(generation, *holder, std::nullopt);
        });
    *holder = scanTask;
}

void AIHealthViewModel::scanEnded(std::uint64_t generation, const std::shared_ptr<TaskHandle>& task,
                                  std::optional<AIHealthReport> report)
{
    // A newer scan owns the flags now; this one's outcome is stale whatever it holds.
    if (generation != m_scanGeneration)
        return;
    // A cancelled run changes neither report nor error. Its flags are still cleared, because
    // `m_scanGeneration` still names it when no newer scan has started.
    if (!task->isCancelled()) {
        if (report)
            setReport(std::move(*report));
        else
            assign(m_error, std::optional<QString>(cancelledScanMessage));
    }
    setScanning(false);
    assign(m_currentStep, QString());
}

void AIHealthViewModel::cancelScan()
{
    // The screen is updated at once instead of waiting for the worker to notice the stop. The
    // worker's later `scanEnded` finds the task cancelled and changes nothing visible.
    if (scanTask)
        scanTask->cancel();
    scanTask.reset();
    setScanning(false);
    assign(m_currentStep, QString());
}

void AIHealthViewModel::addProjectFolders(const std::vector<std::filesystem::path>& folders,
                                          bool hasFullDiskAccess)
{
    // Both refusals happen before any task is created, so nothing reaches the engine.
    if (folders.empty() || isBusy())
        return;
    // Never cancelled: the roots are stored even when the screen goes away meanwhile.
    Task::run(
        this, [engine = m_engine, folders](std::stop_token) { return engine->addProjectFolders(folders); },
        [this, hasFullDiskAccess](std::int64_t accepted) {
            // The rescan uses the flag given to this call. `startScan` still refuses if another
            // run began while the folders were being added.
            if (accepted >= 1)
                startScan(hasFullDiskAccess);
        },
        [](const std::exception_ptr&) {});
}

} // namespace brimvale
