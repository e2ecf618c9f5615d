#pragma once

#include "archive/ArchiveVerifier.h"

#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QStringListModel;

namespace brimvale {

class TaskHandle;

namespace symbolimage {
class SymbolView;
}

/// The Verify Archive screen: the user chooses an archive's manifest, the archive is checked against it on
/// a worker thread with progress, and the screen shows the report (green when every recorded file
/// verified, orange with one line per missing or changed file) or the run's error. It has no model: its
/// state lives in the view, is discarded when the main window builds the screen anew on a tab change, and
/// a running verification is cancelled as soon as the screen is hidden. Paths, failure lines and folder
/// names from a manifest are shown as plain text. Main thread only.
class ArchiveVerificationView : public QWidget
{
    Q_OBJECT

public:
    /// Asks the user for a manifest file; nothing when the chooser was dismissed.
    using ManifestChooser = std::function<std::optional<std::filesystem::path>(QWidget* parent)>;
    /// Runs one verification on a worker thread (the real one creates a new ArchiveVerifier).
    using Verification = std::function<ArchiveVerificationReport(
        const std::filesystem::path&, const ArchiveVerifier::Progress&, std::stop_token)>;

    explicit ArchiveVerificationView(QWidget* parent = nullptr);
    ~ArchiveVerificationView() override;

    void setManifestChooser(ManifestChooser chooser) { m_chooser = std::move(chooser); }
    void setVerification(Verification verification) { m_verification = std::move(verification); }

    /// Opens the chooser and verifies the chosen manifest; a dismissed chooser changes nothing.
    void chooseManifest();
    /// Clears the shown report and error and verifies `manifest`. Does nothing while a run is going.
    void startVerification(const std::filesystem::path& manifest);
    /// Asks the running verification to stop; it ends with "Verification cancelled.".
    void cancelVerification();

    bool isRunning() const { return m_task != nullptr; }
    const std::optional<ArchiveVerificationReport>& report() const { return m_report; }
    const std::optional<QString>& error() const { return m_error; }
    const QString& progressText() const { return m_progress; }

    /// The report's headline: "All N recorded files verified" or "N files missing or changed".
    static QString summaryText(const ArchiveVerificationReport& report);

Q_SIGNALS:
    /// A verification ended (report, error or cancellation); the screen shows its outcome.
    void verificationFinished();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void finish();
    void updateState();

    ManifestChooser m_chooser;
    Verification m_verification;
    std::shared_ptr<TaskHandle> m_task;
    std::optional<ArchiveVerificationReport> m_report;
    std::optional<QString> m_error;
    QString m_progress;

    QPushButton* m_chooseButton = nullptr;
    QProgressBar* m_spinner = nullptr;
    QLabel* m_progressLabel = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QLabel* m_errorLabel = nullptr;
    QWidget* m_reportBox = nullptr;
    symbolimage::SymbolView* m_summarySymbol = nullptr;
    QLabel* m_summaryLabel = nullptr;
    QLabel* m_excludedLabel = nullptr;
    QStringListModel* m_failureModel = nullptr;
    QListView* m_failureList = nullptr;
};

} // namespace brimvale
