#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace brimvale {

class AIHealthViewModel;

/// Presents the sheets and alerts of the AI Tool Health screen, one at a time, each while the model value
/// that drives it is set, in this order of precedence: the "AI Health Scan" error, the Safe Clean review,
/// the Full Clean review (with the installation check of each editor), the final Full Clean confirmation,
/// the two clean-up results, the archive confirmation, the archive result and the archive error. Qt shows
/// one modal dialog at a time, so when several values are set the first is presented and the next follows
/// when it closes. Dismissing a presentation in any way writes the model as its driving value asks
/// (clears the text, resets the flag, or cancels the archive plan when the confirmation still stands).
///
/// The dialogs are window-modal over `host`'s window. Every text from outside (errors, paths, tool output)
/// is shown as plain text. The presentations that move data (the two reviews and the final Full Clean
/// confirmation) answer Return and Escape with Cancel, wherever the focus is. The clean-up results carry the
/// information icon, the errors and the final confirmation the warning icon; an alert is at least as wide as
/// its title needs in the window's title bar. Main thread only; `model` and `host` must outlive the
/// presenter. Destroying the presenter closes its dialog without touching the model, so the value is
/// presented again by the next presenter.
class AIHealthAlertPresenter : public QObject
{
    Q_OBJECT

public:
    enum class Presentation
    {
        scanError,
        safeCleanupReview,
        fullCleanupReview,
        finalFullCleanupConfirmation,
        safeCleanupResult,
        fullCleanupResult,
        archiveConfirmation,
        archiveResult,
        archiveError,
    };
    /// Shows a folder in the file manager (the archive result's "Show in File Manager").
    using Revealer = std::function<void(const std::filesystem::path&)>;

    AIHealthAlertPresenter(AIHealthViewModel& model, QWidget* host, Revealer reveal);
    ~AIHealthAlertPresenter() override;

    /// What is presented now, and its dialog; nothing while none is.
    std::optional<Presentation> presentation() const { return m_presentation; }
    QDialog* dialog() const { return m_dialog; }

private:
    void schedule();
    void present();
    bool holds(Presentation presentation) const;
    QDialog* makeDialog(Presentation presentation);
    QDialog* makeSafeReview();
    QDialog* makeFullReview();
    QDialog* makeFinalFullCleanupConfirmation();
    QDialog* makeArchiveConfirmation();
    QDialog* makeArchiveResult();
    /// The one-button alert of a text value: its text, or `fallback` once the text is gone.
    QDialog* makeTextAlert(const QString& title, const std::optional<QString>& text, const QString& fallback,
                           std::function<void()> clear, QMessageBox::Icon icon = QMessageBox::Warning);
    void dismissed(Presentation presentation);

    AIHealthViewModel& m_model;
    QWidget* m_host;
    Revealer m_reveal;
    std::optional<Presentation> m_presentation;
    QPointer<QDialog> m_dialog; ///< deletes itself when closed
    bool m_scheduled = false;
};

} // namespace brimvale
