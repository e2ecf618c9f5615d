// The flows of the AI Tool Health model that change files or write copies: Safe Clean, Full Clean and the
// verified project archive.

#include "ai/ui/AIHealthMessages.h"
#include "ai/ui/AIHealthViewModel.h"
#include "base/NormalizedSelection.h"

#include <QLocale>
#include <QPointer>
#include <algorithm>
#include <set>

namespace brimvale {
namespace {

// What a clean-up task hands back: the tally, and the report of the re-scan that followed unless the run
// was cancelled first.
struct CleanupOutcome
{
    AICleanupTally tally;
    std::optional<AIHealthReport> report;
    bool cancelled = false;
};

bool stillOffered(const std::vector<AICleanupCandidate>& reviewed,
                  const std::vector<AICleanupCandidate>& current)
{
    return std::all_of(reviewed.begin(), reviewed.end(), [&current](const AICleanupCandidate& candidate) {
        return std::any_of(current.begin(), current.end(), [&candidate](const AICleanupCandidate& other) {
            return other.id() == candidate.id();
        });
    });
}

bool stillOffered(const std::vector<AIFullCleanupCandidate>& reviewed,
                  const std::vector<AIFullCleanupCandidate>& current)
{
    return std::all_of(reviewed.begin(), reviewed.end(), [&current](const AIFullCleanupCandidate& candidate) {
        const auto same = std::find_if(current.begin(), current.end(), [&candidate](const auto& other) {
            return other.tool == candidate.tool;
        });
        if (same == current.end())
            return false;
        return std::all_of(
            candidate.locations.begin(), candidate.locations.end(), [&same](const auto& location) {
                return std::any_of(same->locations.begin(), same->locations.end(),
                                   [&location](const auto& other) { return other.url == location.url; });
            });
    });
}

} // namespace

// --- Safe Clean and Full Clean --------------------------------------------------------------------------

void AIHealthViewModel::startSafeCleanup()
{
    startCleanup(CleanupKind::safe);
}

void AIHealthViewModel::confirmFullCleanupFirstStep()
{
    assign(m_showFullCleanupConfirmation, false);
    // The final confirmation opens once the review sheet is gone: on the next turn of the event loop, and
    // not at all when the model is gone by then.
    QMetaObject::invokeMethod(
        this, [this] { setShowFinalFullCleanupConfirmation(true); }, Qt::QueuedConnection);
}

void AIHealthViewModel::startFullCleanup()
{
    startCleanup(CleanupKind::full);
}

void AIHealthViewModel::startCleanup(CleanupKind kind)
{
    const bool safe = kind == CleanupKind::safe;
    if (safe ? m_reviewedSafe.empty() : m_reviewedFull.empty())
        return;
    if (isBusy())
        return;
    if (safe) {
        assign(m_showSafeCleanupConfirmation, false);
    } else {
        assign(m_showFullCleanupConfirmation, false);
        assign(m_showFinalFullCleanupConfirmation, false);
    }
    // The reviewed items are used once. A report that no longer offers every one of them (a scan finished
    // while the confirmations were open) makes the review stale: nothing runs.
    const auto reviewedSafe = safe ? std::exchange(m_reviewedSafe, {}) : std::vector<AICleanupCandidate>{};
    const auto reviewedFull =
        safe ? std::vector<AIFullCleanupCandidate>{} : std::exchange(m_reviewedFull, {});
    // What the review held back for a tool that ran at the scan never reaches the run, and is counted
    // with what the run leaves out for a tool running now: the review said so of both.
    const auto heldBackSafe = std::exchange(m_heldBackSafe, {});
    const auto heldBackFull = std::exchange(m_heldBackFull, {});
    std::set<AIToolKind> heldBackTools;
    std::int64_t heldBackCount = 0;
    if (safe) {
        for (const auto& candidate : heldBackSafe) {
            heldBackTools.insert(candidate.tool);
            ++heldBackCount;
        }
    } else {
        for (const auto& candidate : heldBackFull) {
            heldBackTools.insert(candidate.tool);
            heldBackCount += static_cast<std::int64_t>(candidate.locations.size());
        }
    }
    const bool current = safe ? stillOffered(reviewedSafe, safeCandidates())
                              : stillOffered(reviewedFull, fullCleanupCandidates());
    if (!current) {
        if (safe)
            setCleanupResultMessage(aihealthmessages::reviewOutdatedMessage());
        else
            setFullCleanupResultMessage(aihealthmessages::reviewOutdatedMessage());
        return;
    }

    const std::uint64_t generation = ++m_lastGeneration;
    m_cleanupGeneration = generation;
    QString AIHealthViewModel::*status =
        safe ? &AIHealthViewModel::m_cleanupStatus : &AIHealthViewModel::m_fullCleanupStatus;
    if (safe) {
        assign(m_isCleaning, true);
        assign(m_cleanupStatus, QStringLiteral("Preparing safe cleanup"));
    } else {
        assign(m_isFullCleaning, true);
        assign(m_fullCleanupStatus, QStringLiteral("Re-checking installed apps and active processes"));
    }
    assign(m_error, std::optional<QString>());

    auto progress = statusHandler(status, RunKind::cleanup, generation);
    m_cleanupTask = Task::run(
        this,
        [engine = m_engine, safe, reviewedSafe, reviewedFull, heldBackTools, heldBackCount,
         hasFullDiskAccess = m_lastHasFullDiskAccess, progress](std::stop_token stop) {
            CleanupOutcome outcome;
            outcome.tally = safe ? engine->performSafeCleanup(reviewedSafe, progress, stop)
                                 : engine->performFullCleanup(reviewedFull, progress, stop);
            outcome.tally.skippedTools.insert(heldBackTools.begin(), heldBackTools.end());
            outcome.tally.leftOutCount += heldBackCount;
            if (stop.stop_requested()) {
                outcome.cancelled = true;
                return outcome;
            }
            // The re-scan reports into the clean-up's status; the scan's own flags stay untouched.
            progress(QStringLiteral("Refreshing AI tool health report"));
            // What the clean-up moved is reported whatever the re-scan does (Disk Space, the banner and the
            // history follow the tally): a re-scan that fails keeps the old report and becomes a note.
            try {
                outcome.report = engine->scan(hasFullDiskAccess, progress, stop);
            } catch (...) {
                const auto failure = std::current_exception();
                if (isCancellation(failure))
                    outcome.cancelled = true;
                else
                    outcome.tally.notes.push_back(errorMessage(failure));
            }
            return outcome;
        },
        [this, kind, generation](CleanupOutcome outcome) {
            cleanupEnded(kind, generation, outcome.tally, std::move(outcome.report), outcome.cancelled);
        },
        [this, kind, generation](const std::exception_ptr& failure) {
            // The engine reports per-item failures in its tally, and what it moved before an error ends its
            // run; anything thrown past it is shown as a note.
            AICleanupTally tally;
            tally.notes.push_back(errorMessage(failure));
            cleanupEnded(kind, generation, tally, std::nullopt, isCancellation(failure));
        });
}

void AIHealthViewModel::cleanupEnded(CleanupKind kind, std::uint64_t generation, const AICleanupTally& tally,
                                     std::optional<AIHealthReport> report, bool cancelled)
{
    if (generation != m_cleanupGeneration)
        return;
    const bool safe = kind == CleanupKind::safe;
    if (!cancelled) {
        // A re-scan without a report keeps the old one and says nothing: the clean-up's text still stands.
        if (report)
            setReport(std::move(*report));
        if (safe)
            setCleanupResultMessage(aihealthmessages::makeSafeCleanupMessage(tally), tally.movedCount > 0);
        else
            setFullCleanupResultMessage(aihealthmessages::makeFullCleanupMessage(tally),
                                        tally.movedCount > 0);
    }
    if (!tally.operations.empty())
        Q_EMIT cleanupFinished(tally.operations, tally.leftOutCount);
    if (safe) {
        assign(m_isCleaning, false);
        assign(m_cleanupStatus, QString());
    } else {
        assign(m_isFullCleaning, false);
        assign(m_fullCleanupStatus, QString());
    }
    // A cancelled clean-up leaves its finished task named until the next one replaces it.
    if (!cancelled)
        m_cleanupTask.reset();
}

// --- The project archive --------------------------------------------------------------------------------

void AIHealthViewModel::prepareProjectArchive(const VibeProject& project,
                                              const std::filesystem::path& destinationFolder)
{
    if (isBusy())
        return;
    releaseArchiveDestination();
    // Holding the destination is bookkeeping on Linux (folders need no access grant), so it always
    // succeeds.
    const std::filesystem::path destination = standardizedPath(destinationFolder);
    m_archiveDestinationScopeURL = destination;

    const std::uint64_t generation = ++m_lastGeneration;
    m_archiveGeneration = generation;
    assign(m_isPreparingArchive, true);
    assign(m_archiveStatus, QStringLiteral("Inspecting ") + pathText(project.url.filename()));
    assign(m_archiveProgress, 0.0);
    assign(m_archiveError, std::optional<QString>());
    setArchivePlan(std::nullopt);
    assign(m_lastArchiveURL, std::optional<std::filesystem::path>());

    auto progress = statusHandler(&AIHealthViewModel::m_archiveStatus, RunKind::archive, generation);
    auto holder = std::make_shared<std::shared_ptr<TaskHandle>>();
    m_archiveTask = Task::run(
        this,
        [archiver = m_archiver, project, destination, progress](std::stop_token stop) {
            return archiver->preparePlan(project, destination, progress, stop);
        },
        [this, generation, holder](ProjectArchivePlan plan) {
            planEnded(generation, *holder, std::move(plan), nullptr);
        },
        [this, generation, holder](const std::exception_ptr& failure) {
            planEnded(generation, *holder, std::nullopt, failure);
        });
    *holder = m_archiveTask;
}

void AIHealthViewModel::planEnded(std::uint64_t generation, const std::shared_ptr<TaskHandle>& task,
                                  std::optional<ProjectArchivePlan> plan, std::exception_ptr failure)
{
    if (generation != m_archiveGeneration)
        return;
    if (plan && !task->isCancelled()) {
        setArchivePlan(std::move(plan));
        assign(m_showProjectArchiveConfirmation, true);
        assign(m_isPreparingArchive, false);
        assign(m_archiveStatus, QString());
        m_archiveTask.reset();
        return;
    }
    if (failure && !isCancellation(failure))
        setArchiveError(errorMessage(failure));
    resetArchivePreparation();
}

void AIHealthViewModel::resetArchivePreparation()
{
    assign(m_isPreparingArchive, false);
    assign(m_archiveStatus, QString());
    m_archiveTask.reset();
    if (!m_archivePlan)
        releaseArchiveDestination();
}

void AIHealthViewModel::startProjectArchive()
{
    if (!m_archivePlan)
        return;
    if (isBusy()) {
        // The confirmation closes either way and its dismissal drops the plan: say why nothing happened.
        setArchiveError(aihealthmessages::archiveBusyMessage());
        return;
    }
    const std::uint64_t generation = ++m_lastGeneration;
    m_archiveGeneration = generation;
    assign(m_showProjectArchiveConfirmation, false);
    assign(m_isArchivingProject, true);
    assign(m_archiveStatus, QStringLiteral("Creating verified archive copy"));
    assign(m_archiveProgress, 0.0);
    assign(m_archiveError, std::optional<QString>());

    auto status = statusHandler(&AIHealthViewModel::m_archiveStatus, RunKind::archive, generation);
    AIHealthArchiveEngine::ArchiveProgress progress = [guard = QPointer<QObject>(this), model = this, status,
                                                       generation](const QString& text, double fraction) {
        status(text);
        postToMainThread(guard, [model, generation, fraction] {
            if (model->isCurrent(RunKind::archive, generation))
                model->assign(model->m_archiveProgress, fraction);
        });
    };
    m_archiveTask = Task::run(
        this,
        [archiver = m_archiver, plan = *m_archivePlan, progress](std::stop_token stop) {
            return archiver->archive(plan, progress, stop);
        },
        [this, generation](ProjectArchiveResult result) {
            archiveEnded(generation, std::move(result), nullptr);
        },
        [this, generation](const std::exception_ptr& failure) {
            archiveEnded(generation, std::nullopt, failure);
        });
}

void AIHealthViewModel::archiveEnded(std::uint64_t generation, std::optional<ProjectArchiveResult> result,
                                     std::exception_ptr failure)
{
    if (generation != m_archiveGeneration)
        return;
    if (result) {
        // A copy that completed is reported even when Cancel came too late to stop it: the archive exists.
        assign(m_lastArchiveURL, std::optional(result->destinationURL));
        setArchiveResultMessage(aihealthmessages::archiveResultMessage(*result, QLocale()));
        finishProjectArchive(true);
        return;
    }
    setArchiveError(aihealthmessages::archiveFailureMessage(
        isCancellation(failure) ? std::nullopt : std::optional(errorMessage(failure))));
    finishProjectArchive(false);
}

void AIHealthViewModel::finishProjectArchive(bool succeeded)
{
    assign(m_isArchivingProject, false);
    assign(m_archiveStatus, QString());
    assign(m_archiveProgress, succeeded ? 1.0 : 0.0);
    setArchivePlan(std::nullopt);
    m_archiveTask.reset();
    releaseArchiveDestination();
}

void AIHealthViewModel::cancelArchivePlan()
{
    assign(m_showProjectArchiveConfirmation, false);
    setArchivePlan(std::nullopt);
    assign(m_archiveStatus, QString());
    releaseArchiveDestination();
}

void AIHealthViewModel::cancelArchive()
{
    if (!m_isArchivingProject)
        return;
    if (m_archiveTask)
        m_archiveTask->cancel();
    assign(m_archiveStatus, QStringLiteral("Stopping after the current file"));
}

void AIHealthViewModel::setArchivePlan(std::optional<ProjectArchivePlan> plan)
{
    // Plans have no equality; each one is new (it carries its own identifier).
    if (!plan && !m_archivePlan)
        return;
    m_archivePlan = std::move(plan);
    Q_EMIT stateChanged();
}

void AIHealthViewModel::releaseArchiveDestination()
{
    // Stopping scoped access does nothing on Linux; forgetting the folder is what matters.
    if (m_archiveDestinationScopeURL) {
        m_archiveDestinationScopeURL.reset();
        Q_EMIT stateChanged();
    }
}

} // namespace brimvale
