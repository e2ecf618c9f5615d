#include "settings/ui/SettingsWindow.h"

#include "settings/ui/SettingsView.h"
#include "widgets/FocusRing.h"
#include "widgets/ScreenFit.h"

#include <QKeyEvent>
#include <QVBoxLayout>

namespace brimvale {

SettingsWindow::SettingsWindow(PermissionManager* permissionManager, UpdateManager* updateManager,
                               QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("Brimvale Settings"));
    m_view = new SettingsView(permissionManager, updateManager, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // 450 × 560, or what the screen has room for: the form scrolls.
    new ScreenFit(*this, ScreenFit::Limit::fixed, [] { return QSize(450, 560); });
    // The window opens on its first control, as every window does, not on the page that scrolls the form
    // (which comes first in the chain so that the arrows can scroll it).
    focusFirstControl(*this);
}

void SettingsWindow::keyPressEvent(QKeyEvent* event)
{
    // Reached only when the focused control has no use for Escape (an open list takes it first).
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsWindow::present()
{
    // Opened the first time centred over the window it belongs to, as a dialog would be; after that it
    // stays where the user put it.
    if (!isVisible() && !m_placed && parentWidget()) {
        adjustSize();
        const QWidget* over = parentWidget()->window();
        move(over->frameGeometry().center() - QPoint(width() / 2, height() / 2));
        m_placed = true;
    }
    show();
    raise();
    activateWindow();
}

} // namespace brimvale
