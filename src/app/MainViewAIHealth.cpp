// The AI Tool Health tab's part of the main view: its screen and its toolbar item. The confirmations, alerts
// and overlays are the screen's own; its folder choosers are the main view's, so that they outlive the
// screen across tab changes.

#include "ai/ui/AIHealthView.h"
#include "ai/ui/AIHealthViewModel.h"
#include "app/MainView.h"
#include "widgets/SystemImageLabel.h"

#include <QAction>
#include <QToolBar>

namespace brimvale {

void MainView::observeAIHealth()
{
    connect(m_aiHealthViewModel, &AIHealthViewModel::activityChanged, this, [this] {
        if (m_selectedTab == aiHealthTab)
            rebuildToolBar();
    });
}

QWidget* MainView::makeAIHealthScreen()
{
    return new AIHealthView(*m_aiHealthViewModel, m_permissionManager, m_defaults, AIHealthReveal(),
                            m_aiHealthChoosers);
}

void MainView::addAIHealthToolBarItems()
{
    // One button at most, never disabled: nothing while a clean-up runs.
    switch (AIHealthView::toolBarItem(*m_aiHealthViewModel)) {
    case AIHealthView::ToolBarItem::none:
        break;
    case AIHealthView::ToolBarItem::cancel: {
        auto* cancel = makeSystemImageLabel(tr("Cancel"), QStringLiteral("xmark.circle"), m_toolBar);
        connect(cancel, &QAction::triggered, this,
                [this] { AIHealthView::cancelScan(*m_aiHealthViewModel); });
        m_toolBar->addAction(cancel);
        break;
    }
    case AIHealthView::ToolBarItem::scan: {
        auto* scan =
            makeSystemImageLabel(tr("Scan AI Tools"), QStringLiteral("waveform.path.ecg"), m_toolBar);
        connect(scan, &QAction::triggered, this,
                [this] { AIHealthView::startScan(*m_aiHealthViewModel, m_permissionManager); });
        m_toolBar->addAction(scan);
        break;
    }
    }
}

} // namespace brimvale
