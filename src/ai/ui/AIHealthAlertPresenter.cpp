#include "ai/ui/AIHealthAlertPresenter.h"

#include "ai/ui/AIHealthMessages.h"
#include "ai/ui/AIHealthViewModel.h"
#include "base/HomeDirectory.h"
#include "deletion/ui/CleanupReviewView.h"
#include "widgets/DestructiveConfirmation.h"
#include "widgets/TextStyle.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace brimvale {
namespace {

using Presentation = AIHealthAlertPresenter::Presentation;

constexpr Presentation order[] = {
    Presentation::scanError,           Presentation::safeCleanupReview,
    Presentation::fullCleanupReview,   Presentation::finalFullCleanupConfirmation,
    Presentation::safeCleanupResult,   Presentation::fullCleanupResult,
    Presentation::archiveConfirmation, Presentation::archiveResult,
    Presentation::archiveError,
};

/// A window-modal alert over `host` with `title` as its headline and `message` below it, both plain text,
/// with the warning icon.
QMessageBox* makeAlert(QWidget* host, const QString& title, const QString& message)
{
    auto* alert = new QMessageBox(host);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(title);
    alert->setText(title);
    alert->setTextFormat(Qt::PlainText);
    alert->setInformativeText(message);
    // The message carries paths and the engines' error texts: never markup.
    if (auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    return alert;
}

/// Widens `alert` to the width its title needs in the window's title bar: a short message makes a narrow
/// alert, whose title bar would cut the title. Called once the alert is complete, since setting its texts
/// or icon lays it out anew.
void fitTitle(QMessageBox& alert)
{
    fitAlertToTitle(alert);
}

/// Makes `cancel` the answer of Return and Escape, unless the focus is on `destructive`, which is drawn as
/// destructive and then takes Return, as it takes Space.
void cancelByDefault(QMessageBox* alert, QPushButton* cancel, QPushButton* destructive)
{
    setUpDestructiveConfirmation(*alert, *cancel, *destructive);
}

/// Runs `action` when `button` of `alert` is pressed, before the alert closes (and so before its dismissal
/// writes the model).

void onButton(QMessageBox* alert, QAbstractButton* button, QObject* context, std::function<void()> action)
{
    QObject::connect(alert, &QMessageBox::buttonClicked, context,
                     [button, action = std::move(action)](QAbstractButton* clicked) {
                         if (clicked == button)
                             action();
                     });
}

} // namespace

AIHealthAlertPresenter::AIHealthAlertPresenter(AIHealthViewModel& model, QWidget* host, Revealer reveal)
    : QObject(host), m_model(model), m_host(host), m_reveal(std::move(reveal))
{
    connect(&m_model, &AIHealthViewModel::stateChanged, this, &AIHealthAlertPresenter::schedule);
    schedule();
}

AIHealthAlertPresenter::~AIHealthAlertPresenter()
{
    if (QDialog* dialog = m_dialog) {
        dialog->disconnect(this);
        delete dialog;
    }
}

void AIHealthAlertPresenter::schedule()
{
    // The model changes several values in one step; decide once they have all changed.
    if (m_scheduled)
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(this, &AIHealthAlertPresenter::present, Qt::QueuedConnection);
}

bool AIHealthAlertPresenter::holds(Presentation presentation) const
{
    switch (presentation) {
    case Presentation::scanError:
        return m_model.error().has_value();
    case Presentation::safeCleanupReview:
        return m_model.showSafeCleanupConfirmation();
    case Presentation::fullCleanupReview:
        return m_model.showFullCleanupConfirmation();
    case Presentation::finalFullCleanupConfirmation:
        return m_model.showFinalFullCleanupConfirmation();
    case Presentation::safeCleanupResult:
        return m_model.cleanupResultMessage().has_value();
    case Presentation::fullCleanupResult:
        return m_model.fullCleanupResultMessage().has_value();
    case Presentation::archiveConfirmation:
        return m_model.showProjectArchiveConfirmation();
    case Presentation::archiveResult:
        return m_model.archiveResultMessage().has_value();
    case Presentation::archiveError:
        return m_model.archiveError().has_value();
    }
    return false;
}

void AIHealthAlertPresenter::present()
{
    m_scheduled = false;
    if (m_presentation) {
        // Its value was reset elsewhere (a clean-up that started closes its confirmation): close it; the
        // next presentation follows its closing.
        if (!holds(*m_presentation) && m_dialog)
            m_dialog->close();
        return;
    }
    for (const Presentation presentation : order) {
        if (!holds(presentation))
            continue;
        QDialog* dialog = makeDialog(presentation);
        if (auto* alert = qobject_cast<QMessageBox*>(dialog))
            fitTitle(*alert);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        connect(dialog, &QDialog::finished, this, [this, presentation, dialog] {
            if (m_dialog != dialog)
                return;
            m_dialog = nullptr;
            m_presentation.reset();
            dismissed(presentation);
            schedule();
        });
        m_presentation = presentation;
        m_dialog = dialog;
        dialog->open();
        return;
    }
}

void AIHealthAlertPresenter::dismissed(Presentation presentation)
{
    switch (presentation) {
    case Presentation::scanError:
        m_model.setError(std::nullopt);
        break;
    case Presentation::safeCleanupReview:
        m_model.setShowSafeCleanupConfirmation(false);
        break;
    case Presentation::fullCleanupReview:
        m_model.setShowFullCleanupConfirmation(false);
        break;
    case Presentation::finalFullCleanupConfirmation:
        m_model.setShowFinalFullCleanupConfirmation(false);
        break;
    case Presentation::safeCleanupResult:
        m_model.setCleanupResultMessage(std::nullopt);
        break;
    case Presentation::fullCleanupResult:
        m_model.setFullCleanupResultMessage(std::nullopt);
        break;
    case Presentation::archiveConfirmation:
        // "Create Archive" has already closed the confirmation in the model; any other way out drops the
        // plan.
        if (m_model.showProjectArchiveConfirmation())
            m_model.cancelArchivePlan();
        break;
    case Presentation::archiveResult:
        m_model.setArchiveResultMessage(std::nullopt);
        break;
    case Presentation::archiveError:
        m_model.setArchiveError(std::nullopt);
        break;
    }
}

QDialog* AIHealthAlertPresenter::makeDialog(Presentation presentation)
{
    switch (presentation) {
    case Presentation::scanError:
        return makeTextAlert(tr("AI Health Scan"), m_model.error(), tr("The scan could not be completed."),
                             [this] { m_model.setError(std::nullopt); });
    case Presentation::safeCleanupReview:
        return makeSafeReview();
    case Presentation::fullCleanupReview:
        return makeFullReview();
    case Presentation::finalFullCleanupConfirmation:
        return makeFinalFullCleanupConfirmation();
    // A clean-up that moved nothing is not called complete: its title says what happened.
    case Presentation::safeCleanupResult:
        return makeTextAlert(
            m_model.cleanupMovedAnything() ? tr("Safe Cleanup Complete") : tr("Nothing Was Moved"),
            m_model.cleanupResultMessage(), tr("Cleanup completed."),
            [this] { m_model.setCleanupResultMessage(std::nullopt); }, QMessageBox::Information);
    case Presentation::fullCleanupResult:
        return makeTextAlert(
            m_model.fullCleanupMovedAnything() ? tr("Full Cleanup Complete") : tr("Nothing Was Moved"),
            m_model.fullCleanupResultMessage(), tr("Full cleanup completed."),
            [this] { m_model.setFullCleanupResultMessage(std::nullopt); }, QMessageBox::Information);
    case Presentation::archiveConfirmation:
        return makeArchiveConfirmation();
    case Presentation::archiveResult:
        return makeArchiveResult();
    case Presentation::archiveError:
        return makeTextAlert(tr("Project Archive"), m_model.archiveError(),
                             tr("The project archive could not be completed."),
                             [this] { m_model.setArchiveError(std::nullopt); });
    }
    return nullptr;
}

QDialog* AIHealthAlertPresenter::makeTextAlert(const QString& title, const std::optional<QString>& text,
                                               const QString& fallback, std::function<void()> clear,
                                               QMessageBox::Icon icon)
{
    QMessageBox* alert = makeAlert(m_host, title, text.value_or(fallback));
    alert->setIcon(icon);
    QPushButton* ok = alert->addButton(tr("OK"), QMessageBox::RejectRole);
    onButton(alert, ok, this, std::move(clear));
    return alert;
}

QDialog* AIHealthAlertPresenter::makeSafeReview()
{
    // Permanent deletion is never offered and the sheet's own label confirms; running applications are
    // pointed out (the monitor refuses their items anyway).
    return new CleanupReviewView(
        aihealthmessages::safeCleanupPreviewItems(m_model.reviewedSafeCandidates(),
                                                  m_model.heldBackSafeCandidates()),
        true, false, std::nullopt, [this](bool) { m_model.startSafeCleanup(); }, m_host);
}

QDialog* AIHealthAlertPresenter::makeFullReview()
{
    const auto& candidates = m_model.reviewedFullCandidates();
    auto* sheet = new CleanupReviewView(
        aihealthmessages::fullCleanupPreviewItems(candidates, m_model.heldBackFullCandidates()), true, false,
        tr("Review final confirmation…"), [this](bool) { m_model.confirmFullCleanupFirstStep(); }, m_host);
    // On Linux "not installed" is a judgement over several kinds of installation, so the review shows what
    // the probe found for each editor, above the list of roots.
    QStringList lines;
    for (const auto& candidate : candidates)
        lines << aihealthmessages::installedEvidenceText(candidate.tool, candidate.installationEvidence);
    auto* check =
        new QLabel(tr("Installation check") + QLatin1Char('\n') + lines.join(QLatin1Char('\n')), sheet);
    check->setObjectName(QStringLiteral("installationCheck"));
    check->setTextFormat(Qt::PlainText);
    check->setWordWrap(true);
    check->setFont(textStyleFont(TextStyle::Callout, sheet->font()));
    if (auto* layout = qobject_cast<QVBoxLayout*>(sheet->layout()))
        layout->insertWidget(std::min(3, layout->count()), check);
    return sheet;
}

QDialog* AIHealthAlertPresenter::makeFinalFullCleanupConfirmation()
{
    QMessageBox* alert =
        makeAlert(m_host, tr("Final Full Clean Confirmation"),
                  tr("This is the final confirmation. The selected editors will start fresh if reinstalled. "
                     "Brimvale will re-check that each app is still uninstalled and inactive, then move only "
                     "exact allowlisted roots to Trash. Continue?"));
    QPushButton* move = alert->addButton(tr("Move All Data to Trash"), QMessageBox::DestructiveRole);
    QPushButton* cancel = alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // Every editor's data moves at once: a reflexive Return must not do it.
    cancelByDefault(alert, cancel, move);
    onButton(alert, move, this, [this] { m_model.startFullCleanup(); });
    return alert;
}

QDialog* AIHealthAlertPresenter::makeArchiveConfirmation()
{
    QMessageBox* alert = makeAlert(
        m_host, tr("Create Verified Project Archive?"),
        aihealthmessages::archiveConfirmationMessage(m_model.archivePlan(), realHomeDirectory(), QLocale()));
    alert->setIcon(QMessageBox::Question);
    QPushButton* create = alert->addButton(tr("Create Archive"), QMessageBox::AcceptRole);
    alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // "Cancel" drops the plan through the dismissal, like every other way out but "Create Archive".
    onButton(alert, create, this, [this] { m_model.startProjectArchive(); });
    return alert;
}

QDialog* AIHealthAlertPresenter::makeArchiveResult()
{
    QMessageBox* alert =
        makeAlert(m_host, tr("Project Archive Complete"),
                  m_model.archiveResultMessage().value_or(tr("The verified project archive was created.")));
    alert->setIcon(QMessageBox::Information);
    if (const auto& folder = m_model.lastArchiveURL()) {
        QPushButton* show = alert->addButton(tr("Show in File Manager"), QMessageBox::ActionRole);
        onButton(alert, show, this, [this, folder = *folder] {
            m_reveal(folder);
            m_model.setArchiveResultMessage(std::nullopt);
        });
    }
    QPushButton* ok = alert->addButton(tr("OK"), QMessageBox::RejectRole);
    // Return closes it, as it closes every other notice: it must not open the file manager, or a second
    // alert where there is none.
    alert->setDefaultButton(ok);
    onButton(alert, ok, this, [this] { m_model.setArchiveResultMessage(std::nullopt); });
    return alert;
}

} // namespace brimvale
