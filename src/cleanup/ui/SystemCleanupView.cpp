#include "cleanup/ui/SystemCleanupView.h"

#include "cleanup/ui/CleanupEmptyView.h"
#include "cleanup/ui/CleanupListView.h"
#include "cleanup/ui/CleanupScanningView.h"
#include "cleanup/ui/DeletionProgressOverlay.h"
#include "cleanup/ui/SystemCleanupViewModel.h"
#include "services/PermissionManager.h"
#include "services/PermissionProbe.h"

#include <QStackedLayout>

namespace brimvale {

SystemCleanupView::SystemCleanupView(SystemCleanupViewModel& model, PermissionManager& permissions,
                                     QWidget* parent)
    : QWidget(parent), m_model(model), m_permissions(permissions)
{
    m_stack = new QStackedLayout(this);
    m_scanning = new CleanupScanningView(this);
    m_empty = new CleanupEmptyView(this);
    m_list = new CleanupListView(model, this);
    m_stack->addWidget(m_scanning);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_list);
    m_overlay = new DeletionProgressOverlay(this);
    m_overlay->hide();

    connect(m_empty, &CleanupEmptyView::scanRequested, this,
            [this] { startScan(m_permissions, m_model, false); });
    connect(m_empty, &CleanupEmptyView::smartScanRequested, this,
            [this] { startScan(m_permissions, m_model, true); });

    connect(&model, &SystemCleanupViewModel::isScanningChanged, this, &SystemCleanupView::updateContent);
    connect(&model, &SystemCleanupViewModel::categoriesChanged, this, &SystemCleanupView::updateContent);
    connect(&model, &SystemCleanupViewModel::scanOutcomeChanged, this, &SystemCleanupView::updateContent);
    connect(&model, &SystemCleanupViewModel::currentScanPathChanged, m_scanning,
            &CleanupScanningView::setCurrentPath);
    // Access granted meanwhile (the application re-probes when it becomes active) ends the no-access state.
    connect(&permissions, &PermissionManager::hasFullDiskAccessChanged, this,
            &SystemCleanupView::updateContent);
    connect(&model, &SystemCleanupViewModel::isDeletingChanged, this, &SystemCleanupView::updateOverlay);
    connect(&model, &SystemCleanupViewModel::deletionProgressChanged, this,
            &SystemCleanupView::updateOverlay);

    m_scanning->setCurrentPath(model.currentScanPath());
    updateContent();
    updateOverlay();
}

void SystemCleanupView::startScan(PermissionManager& permissions, SystemCleanupViewModel& model,
                                  bool selectSafeItems)
{
    // The answer of a probe made now, never one published earlier.
    permissions.checkPermission(&model, [&permissions, &model, selectSafeItems] {
        model.scan(selectSafeItems, permissions.hasFullDiskAccess());
    });
}

void SystemCleanupView::cancelScan(SystemCleanupViewModel& model)
{
    if (model.scanTask)
        model.scanTask->cancel();
}

QWidget* SystemCleanupView::currentContent() const
{
    return m_stack->currentWidget();
}

void SystemCleanupView::updateContent()
{
    // While a scan runs the loader shows whatever else the model holds; otherwise the list, as soon as
    // anything is listed.
    if (m_model.isScanning()) {
        m_stack->setCurrentWidget(m_scanning);
    } else if (m_model.categories().empty()) {
        m_empty->setState(m_model.hasScanned(),
                          m_model.needsFullDiskAccess() && !m_permissions.hasFullDiskAccess());
        m_stack->setCurrentWidget(m_empty);
    } else {
        m_stack->setCurrentWidget(m_list);
    }
}

void SystemCleanupView::updateOverlay()
{
    m_overlay->setProgress(m_model.deletionProgress(), m_model.deletionStatus());
    // Whether the overlay is meant to show, not whether it shows now: the screen itself may not be shown
    // yet, and a deletion that ends meanwhile must not leave the overlay over the screen.
    if (m_model.isDeleting() == !m_overlay->isHidden())
        return;
    m_overlay->setVisible(m_model.isDeleting());
    if (m_model.isDeleting()) {
        m_overlay->setGeometry(rect());
        m_overlay->raise();
        m_overlay->setFocus();
    }
}

void SystemCleanupView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_overlay->setGeometry(rect());
}

} // namespace brimvale
