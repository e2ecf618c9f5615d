#include "settings/ui/SettingsWindow.h"

#include "settings/ui/SettingsView.h"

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
    layout->setSizeConstraint(QLayout::SetFixedSize);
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
    show();
    raise();
    activateWindow();
}

} // namespace brimvale
