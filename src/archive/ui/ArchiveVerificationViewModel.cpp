/*
 * Runs one archive verification at a time and publishes its progress text, report or error,
 * emitting `changed` after each update. startVerification clears the previous results and hands
 * the work to Task::run, keeping its handle in m_task, so isRunning is just whether a handle is
 * held. Progress callbacks are posted back through postToMainThread. The success and failure
 * callbacks store the outcome and then call finish, which drops the handle and emits both signals.
 */
#include "archive/ui/ArchiveVerificationViewModel.h"

#include "base/CountText.h"
#include "base/Task.h"

#include <QPointer>

namespace brimvale {

namespace {

ArchiveVerificationReport verifyWithNewVerifier(const std::filesystem::path& manifest,
                                                const ArchiveVerifier::Progress& progress,
                                                std::stop_token stop)
{
    return ArchiveVerifier().verify(manifest, progress, stop);
}

} // namespace

ArchiveVerificationViewModel::ArchiveVerificationViewModel(QObject* parent)
    : QObject(parent), m_verification(verifyWithNewVerifier)
{}

ArchiveVerificationViewModel::~ArchiveVerificationViewModel()
{
    cancelVerification();
}

QString ArchiveVerificationViewModel::summaryText(const ArchiveVerificationReport& report)
{
    if (report.failures.empty())
        return report.checkedFiles == 1
                   ? tr("1 recorded file verified")
                   : tr("All %1 recorded files verified").arg(groupedCount(report.checkedFiles));
    const auto failed = static_cast<std::int64_t>(report.failures.size());
    return tr("%1 missing or changed").arg(countText(failed, tr("file"), tr("files")));
}

void ArchiveVerificationViewModel::startVerification(const std::filesystem::path& manifest)
{
    // A second call while a handle is held is ignored and leaves the running verification and its
    // results untouched.
    if (m_task)
        return;
    m_error.reset();
    m_report.reset();
    m_progress.clear();
    // Progress callbacks capture this guard rather than `this` and are posted back with it.
    const QPointer<QObject> guard(this);
    m_task = Task::run(
        this,
        [verification = m_verification, manifest, guard](std::stop_token stop) {
            return verification(
                manifest,
                [guard](std::int64_t checked, std::int64_t total) {
                    postToMainThread(guard, [guard, checked, total] {
                        auto* model = static_cast<ArchiveVerificationViewModel*>(guard.data());
                        // Progress posted just before the run ended can arrive after finish has
                        // reset the handle. It is dropped so that no "Checking…" text reappears
                        // beside the report.
                        if (!model->m_task)
                            return;
                        model->m_progress =
                            tr("Checking %1 of %2")
                                .arg(groupedCount(checked), countText(total, tr("file"), tr("files")));
                        Q_EMIT model->changed();
                    });
                },
                stop);
        },
        [this](ArchiveVerificationReport report) {
            m_report = std::move(report);
            finish();
        },
        [this](std::exception_ptr failure) {
            // A cancellation gets its own short message instead of the "Could not verify" prefix
            // with an error text.
            m_error = isCancellation(failure) ? tr("Verification cancelled.")
                                              : tr("Could not verify this archive: ") + errorMessage(failure);
            finish();
        });
    Q_EMIT changed();
}

void ArchiveVerificationViewModel::cancelVerification()
{
    if (m_task)
        m_task->cancel();
}

void ArchiveVerificationViewModel::finish()
{
    // The handle is reset before the signals are emitted. Listeners then see isRunning() as false,
    // and a slot on verificationFinished can start a new run without hitting the early return.
    m_task.reset();
    Q_EMIT changed();
    Q_EMIT verificationFinished();
}

} // namespace brimvale
