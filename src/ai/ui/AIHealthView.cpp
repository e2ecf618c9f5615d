#include "ai/ui/AIHealthView.h"

#include "ai/model/PathText.h"
#include "ai/ui/AIHealthAlertPresenter.h"
#include "ai/ui/AIHealthEmptyView.h"
#include "ai/ui/AIHealthLook.h"
#include "ai/ui/AIHealthReportView.h"
#include "ai/ui/AIHealthScanningView.h"
#include "ai/ui/AIHealthViewModel.h"
#include "ai/ui/CleanupProgressOverlay.h"
#include "ai/ui/ProjectArchiveProgressOverlay.h"
#include "services/PermissionManager.h"
#include "widgets/ChooserFolder.h"
#include "widgets/TextStyle.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QStackedLayout>

namespace brimvale {
namespace {

enum OverlayKind
{
    noOverlay = 0,
    safeCleanOverlay,
    fullCleanOverlay,
    archiveOverlay,
};

/// A folder chooser of its own window, not attached to the main window, that deletes itself when closed.
QFileDialog* folderChooser(const QString& title, const QString& message, const QString& prompt,
                           QWidget* parent)
{
    // The desktop's own dialog cannot pick several folders at once; Qt's can.
    auto* dialog = new QFileDialog(parent, title);
    dialog->setWindowFlag(Qt::Window);
    dialog->setWindowModality(Qt::NonModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setLabelText(QFileDialog::Accept, prompt);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
        auto* label = new QLabel(message, dialog);
        label->setObjectName(QStringLiteral("chooserMessage"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
    return dialog;
}

std::vector<std::filesystem::path> chosenFolders(const QFileDialog& dialog)
{
    std::vector<std::filesystem::path> folders;
    for (const QString& file : dialog.selectedFiles())
        folders.emplace_back(QFile::encodeName(file).toStdString());
    return folders;
}

} // namespace

AIHealthView::AIHealthView(AIHealthViewModel& model, PermissionManager& permissions, UserDefaults& defaults,
                           AIHealthReveal reveal, QWidget* parent)
    : QWidget(parent), m_model(model), m_permissions(permissions), m_defaults(defaults),
      m_reveal(std::move(reveal))
{
    m_stack = new QStackedLayout(this);
    m_scanning = new AIHealthScanningView(this);
    m_empty = new AIHealthEmptyView([this] { startScan(m_model, m_permissions); }, this);
    m_stack->addWidget(m_scanning);
    m_stack->addWidget(m_empty);
    m_presenter = new AIHealthAlertPresenter(
        m_model, this, [this](const std::filesystem::path& folder) { m_reveal.reveal(folder); });
    connect(&m_model, &AIHealthViewModel::stateChanged, this, [this] {
        updateContent();
        updateOverlay();
    });
    updateContent();
    updateOverlay();
}

AIHealthView::~AIHealthView()
{
    if (m_chooser)
        m_chooser->close();
}

AIHealthView::ToolBarItem AIHealthView::toolBarItem(const AIHealthViewModel& model)
{
    if (model.isCleaning() || model.isFullCleaning())
        return ToolBarItem::none;
    return model.isScanning() ? ToolBarItem::cancel : ToolBarItem::scan;
}

void AIHealthView::startScan(AIHealthViewModel& model, PermissionManager& permissions)
{
    model.startScan(permissions.hasFullDiskAccess());
}

void AIHealthView::cancelScan(AIHealthViewModel& model)
{
    model.cancelScan();
}

QWidget* AIHealthView::currentContent() const
{
    return m_stack->currentWidget();
}

void AIHealthView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model.scanIfNeeded(m_permissions.hasFullDiskAccess());
}

void AIHealthView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_overlay)
        m_overlay->setGeometry(rect());
}

void AIHealthView::updateContent()
{
    if (m_model.isScanning() && !m_model.report()) {
        m_scanning->setCurrentStep(m_model.currentStep());
        m_stack->setCurrentWidget(m_scanning);
        return;
    }
    if (!m_model.report()) {
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    if (!m_report) {
        AIHealthScreenActions actions{
            [this] { chooseProjectFolders(); },
            [this](const VibeProject& project) { chooseArchiveDestination(project); },
            [this](const std::filesystem::path& item) { m_reveal.reveal(item); },
        };
        m_report = new AIHealthReportView(m_model, std::move(actions), m_defaults, this);
        m_stack->addWidget(m_report);
    }
    m_stack->setCurrentWidget(m_report);
}

void AIHealthView::updateOverlay()
{
    int kind = noOverlay;
    if (m_model.isCleaning())
        kind = safeCleanOverlay;
    else if (m_model.isFullCleaning())
        kind = fullCleanOverlay;
    else if (m_model.isPreparingArchive() || m_model.isArchivingProject())
        kind = archiveOverlay;

    if (kind != m_overlayKind) {
        delete m_overlay;
        m_overlay = nullptr;
        m_overlayKind = kind;
        if (kind == safeCleanOverlay)
            m_overlay = new CleanupProgressOverlay(tr("Safe Cleaning AI Tool Data"),
                                                   QStringLiteral("sparkles"), systemGreen(), this);
        else if (kind == fullCleanOverlay)
            m_overlay =
                new CleanupProgressOverlay(tr("Full Cleaning Orphaned AI Tools"),
                                           QStringLiteral("trash.slash.fill"), systemRed(), this);
        else if (kind == archiveOverlay)
            m_overlay = new ProjectArchiveProgressOverlay([this] { m_model.cancelArchive(); }, this);
        if (m_overlay) {
            m_overlay->setGeometry(rect());
            m_overlay->show();
            m_overlay->raise();
            m_overlay->setFocus();
        }
    }
    if (auto* cleanup = dynamic_cast<CleanupProgressOverlay*>(m_overlay))
        cleanup->setStatus(kind == safeCleanOverlay ? m_model.cleanupStatus() : m_model.fullCleanupStatus());
    if (auto* archive = dynamic_cast<ProjectArchiveProgressOverlay*>(m_overlay))
        archive->set(m_model.isPreparingArchive() ? tr("Preparing Project Archive")
                                                  : tr("Creating Project Archive"),
                     m_model.archiveStatus(), m_model.archiveProgress(), m_model.isArchivingProject());
}

QFileDialog* AIHealthView::makeProjectFolderChooser(QWidget* parent)
{
    // Linux keeps the chosen folders' paths; there is no access grant to store.
    QFileDialog* dialog = folderChooser(
        tr("Add Vibe Project Folders"),
        tr("Choose a folder that contains AI-assisted projects, or select individual project folders. "
           "Brimvale remembers the chosen folders and scans metadata only."),
        tr("Add Folders"), parent);
    dialog->setOption(QFileDialog::ReadOnly); // creates no folders
    chooserfolder::attach(*dialog, QStringLiteral("projectFolders"));
    // Several folders at once: the dialog's views allow a multiple selection.
    for (auto* view : dialog->findChildren<QAbstractItemView*>())
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    return dialog;
}

QFileDialog* AIHealthView::makeArchiveDestinationChooser(const VibeProject& project, QWidget* parent)
{
    QFileDialog* dialog = folderChooser(
        tr("Choose Archive Destination"),
        tr("Choose a folder outside ") + lastComponentText(project.url) +
            tr(". Brimvale will create a verified dependency-light copy and preserve the source "
               "project."),
        tr("Use This Folder"), parent);
    chooserfolder::attach(*dialog, QStringLiteral("archiveDestination"));
    return dialog;
}

void AIHealthView::chooseProjectFolders()
{
    if (m_chooser)
        m_chooser->close();
    QFileDialog* dialog = makeProjectFolderChooser(this);
    connect(dialog, &QFileDialog::accepted, this, [this, dialog] {
        m_model.addProjectFolders(chosenFolders(*dialog), m_permissions.hasFullDiskAccess());
    });
    m_chooser = dialog;
    dialog->show();
}

void AIHealthView::chooseArchiveDestination(const VibeProject& project)
{
    if (m_chooser)
        m_chooser->close();
    QFileDialog* dialog = makeArchiveDestinationChooser(project, this);
    connect(dialog, &QFileDialog::accepted, this, [this, dialog, project] {
        const auto folders = chosenFolders(*dialog);
        if (!folders.empty())
            m_model.prepareProjectArchive(project, folders.front());
    });
    m_chooser = dialog;
    dialog->show();
}

} // namespace brimvale
