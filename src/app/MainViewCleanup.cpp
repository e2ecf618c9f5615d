// The System Cleanup tab's part of the main view: its screen and its toolbar items. The review sheet and the
// deletion overlay are the screen's own; the result banner comes, as for every deletion, from the history.

#include "app/MainView.h"
#include "cleanup/ui/SystemCleanupView.h"
#include "cleanup/ui/SystemCleanupViewModel.h"
#include "widgets/SystemImageLabel.h"

#include <QAction>
#include <QToolBar>

namespace brimvale {

void MainView::observeCleanup()
{
    connect(m_cleanupViewModel, &SystemCleanupViewModel::isScanningChanged, this, &MainView::rebuildToolBar);
    connect(m_cleanupViewModel, &SystemCleanupViewModel::isDeletingChanged, this, &MainView::rebuildToolBar);
}

QWidget* MainView::makeCleanupScreen()
{
    return new SystemCleanupView(*m_cleanupViewModel, m_permissionManager);
}

void MainView::addCleanupToolBarItems()
{
    auto& cleanup = *m_cleanupViewModel;
    // Each item is absent rather than disabled while it cannot act: nothing at all while a deletion runs.
    if (cleanup.isScanning()) {
        auto* cancel = makeSystemImageLabel(tr("Cancel"), QStringLiteral("xmark.circle"), m_toolBar);
        connect(cancel, &QAction::triggered, this,
                [this] { SystemCleanupView::cancelScan(*m_cleanupViewModel); });
        m_toolBar->addAction(cancel);
    } else if (!cleanup.isDeleting()) {
        auto* scan = makeSystemImageLabel(tr("Scan System"), QStringLiteral("arrow.clockwise"), m_toolBar);
        connect(scan, &QAction::triggered, this,
                [this] { SystemCleanupView::startScan(m_permissionManager, *m_cleanupViewModel, false); });
        m_toolBar->addAction(scan);
    }
}

} // namespace brimvale
