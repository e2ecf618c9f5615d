#include "ai/ui/AIHealthView.h"

#include "ai/ui/AIHealthAlertPresenter.h"
#include "ai/ui/AIHealthChoosers.h"
#include "ai/ui/AIHealthEmptyView.h"
#include "ai/ui/AIHealthLook.h"
#include "ai/ui/AIHealthReportView.h"
#include "ai/ui/AIHealthScanningView.h"
#include "ai/ui/AIHealthViewModel.h"
#include "ai/ui/CleanupProgressOverlay.h"
#include "ai/ui/ProjectArchiveProgressOverlay.h"
#include "services/PermissionManager.h"
#include "widgets/TextStyle.h"

#include <QApplication>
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

} // namespace

AIHealthView::AIHealthView(AIHealthViewModel& model, PermissionManager& permissions, UserDefaults& defaults,
                           AIHealthReveal reveal, AIHealthChoosers* choosers, QWidget* parent)
    : QWidget(parent), m_model(model), m_permissions(permissions), m_defaults(defaults),
      m_reveal(std::move(reveal)), m_choosers(choosers ? choosers : new AIHealthChoosers(this, this))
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
    connect(m_choosers, &AIHealthChoosers::chosen, this, [this] {
        if (isVisible())
            applyChosen();
    });
    updateContent();
    updateOverlay();
}

AIHealthView::~AIHealthView() = default;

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
    // A choice confirmed while another tab was shown comes first: adding folders scans by itself, and the
    // scan that `scanIfNeeded` might start would make the model turn the folders away as busy.
    applyChosen();
    m_model.scanIfNeeded(m_permissions.hasFullDiskAccess());
}

void AIHealthView::applyChosen()
{
    auto choice = m_choosers->takeChosen();
    if (!choice)
        return;
    if (choice->archivedProject)
        m_model.prepareProjectArchive(*choice->archivedProject, choice->folders.front());
    else
        m_model.addProjectFolders(choice->folders, m_permissions.hasFullDiskAccess());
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
            [this] { m_choosers->chooseProjectFolders(); },
            [this](const VibeProject& project) { m_choosers->chooseArchiveDestination(project); },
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
        // The overlay takes the focus while it shows; the control that had it gets it back when the run
        // ends (also under the result alert, which hands it back as it closes), so the user keeps their
        // place rather than landing in the sidebar.
        if (m_overlayKind == noOverlay) {
            // A confirmation alert may still hold the focus: then the window's own focus widget counts.
            QWidget* focused = QApplication::focusWidget();
            if (!focused || !isAncestorOf(focused))
                focused = window()->focusWidget();
            m_focusBeforeOverlay = focused && isAncestorOf(focused) ? focused : nullptr;
        }
        delete m_overlay;
        m_overlay = nullptr;
        m_overlayKind = kind;
        // Once every view has taken the new state in (the clean-up bar enables or disables its buttons).
        if (kind == noOverlay)
            QMetaObject::invokeMethod(this, &AIHealthView::restoreFocusAfterOverlay, Qt::QueuedConnection);
        if (kind == safeCleanOverlay)
            m_overlay = new CleanupProgressOverlay(tr("Safe Cleaning AI Tool Data"),
                                                   QStringLiteral("sparkles"), systemGreen(), this);
        else if (kind == fullCleanOverlay)
            m_overlay = new CleanupProgressOverlay(tr("Full Cleaning Orphaned AI Tools"),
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

void AIHealthView::restoreFocusAfterOverlay()
{
    if (m_overlayKind != noOverlay) // another run began meanwhile; its overlay holds the focus
        return;
    QWidget* target = m_focusBeforeOverlay;
    m_focusBeforeOverlay = nullptr;
    const auto canTake = [this](QWidget* widget) {
        return widget && isAncestorOf(widget) && widget->isVisibleTo(this) && widget->isEnabled() &&
               (widget->focusPolicy() & Qt::TabFocus);
    };
    if (canTake(target)) {
        target->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The control is still there but the run disabled it (a clean-up that left nothing to clean): the next
    // control of the screen after it takes the focus, for good; nothing moves it back once a later scan
    // enables it again. A control that went with a rebuilt layer: the first control of the screen.
    QWidget* from = target && isAncestorOf(target) ? target : this;
    for (QWidget* widget = from->nextInFocusChain(); widget && widget != from;
         widget = widget->nextInFocusChain()) {
        if (canTake(widget)) {
            widget->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

} // namespace brimvale
