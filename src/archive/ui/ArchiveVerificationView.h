#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>

class QFileDialog;
class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QStringListModel;

namespace brimvale {

class ArchiveVerificationViewModel;

namespace symbolimage {
class SymbolView;
}

/// The Verify Archive screen: the user chooses an archive's manifest, the model checks the archive against
/// it with progress, and the screen shows the report (green when every recorded file verified, orange with
/// one line per missing or changed file, each wrapped to show it whole) or the run's error. The state and
/// the running verification live in the model, which the main window owns: the screen can be hidden or
/// built anew without stopping the run. Paths, failure lines and folder names from a manifest are shown as
/// plain text. Main thread only.
class ArchiveVerificationView : public QWidget
{
    Q_OBJECT

public:
    /// Asks the user for a manifest file; nothing when the chooser was dismissed.
    using ManifestChooser = std::function<std::optional<std::filesystem::path>(QWidget* parent)>;

    /// `model` must outlive the view.
    explicit ArchiveVerificationView(ArchiveVerificationViewModel* model, QWidget* parent = nullptr);

    void setManifestChooser(ManifestChooser chooser) { m_chooser = std::move(chooser); }
    /// The dialog the default chooser runs (the caller owns it): "Choose Archive Manifest", showing the
    /// archive manifests first and any JSON file on request.
    static QFileDialog* makeManifestChooser(QWidget* parent);

    /// Opens the chooser and verifies the chosen manifest; a dismissed chooser changes nothing.
    void chooseManifest();

    ArchiveVerificationViewModel& model() const { return *m_model; }

private:
    void updateState();

    ArchiveVerificationViewModel* m_model; ///< not owned
    ManifestChooser m_chooser;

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
