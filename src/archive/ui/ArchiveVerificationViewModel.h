#pragma once

#include "archive/ArchiveVerifier.h"

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace brimvale {

class TaskHandle;

/// The Verify Archive feature's state: the running verification, its progress text, and the last report or
/// error. It belongs to the main window, not to the screen, so a verification outlives its screen: a tab
/// switch (which builds the screen anew) or a minimised window never stops it, and the screen shown later
/// picks the run up where it is. Only `cancelVerification` (the screen's Cancel) or the model's destruction
/// (the main window's teardown) stops it; nothing of it is saved.
///
/// Threading: a main-thread object. The verification runs on a worker thread; its progress and outcome come
/// back through the event loop, only while the model exists.
class ArchiveVerificationViewModel : public QObject
{
    Q_OBJECT

public:
    /// Runs one verification on a worker thread (the real one creates a new ArchiveVerifier).
    using Verification = std::function<ArchiveVerificationReport(
        const std::filesystem::path&, const ArchiveVerifier::Progress&, std::stop_token)>;

    explicit ArchiveVerificationViewModel(QObject* parent = nullptr);
    /// Cancels a running verification; its outcome is dropped.
    ~ArchiveVerificationViewModel() override;

    void setVerification(Verification verification) { m_verification = std::move(verification); }

    /// Clears the report and the error and verifies `manifest`. Does nothing while a run is going.
    void startVerification(const std::filesystem::path& manifest);
    /// Asks the running verification to stop; it ends with "Verification cancelled.".
    void cancelVerification();

    bool isRunning() const { return m_task != nullptr; }
    const std::optional<ArchiveVerificationReport>& report() const { return m_report; }
    const std::optional<QString>& error() const { return m_error; }
    /// "Checking N of M files" once the run has reported; empty before.
    const QString& progressText() const { return m_progress; }

    /// The report's headline: "All N recorded files verified" or "N files missing or changed".
    static QString summaryText(const ArchiveVerificationReport& report);

Q_SIGNALS:
    /// Anything of the published state changed.
    void changed();
    /// A verification ended (report, error or cancellation).
    void verificationFinished();

private:
    void finish();

    Verification m_verification;
    std::shared_ptr<TaskHandle> m_task;
    std::optional<ArchiveVerificationReport> m_report;
    std::optional<QString> m_error;
    QString m_progress;
};

} // namespace brimvale
