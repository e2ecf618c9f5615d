#pragma once

#include <QWidget>

namespace brimvale {

class PermissionManager;
class SettingsView;
class UpdateManager;

/// The Settings window: one top-level window around `SettingsView`, at a fixed 450 × 560, or at the room of
/// a smaller screen, where the form scrolls. The application keeps one and calls `present()` for its
/// Settings command (Ctrl+,); closing the window only hides it; Escape closes it too, as any settings window
/// on the desktop. Both managers must outlive the window. Main thread only.
class SettingsWindow : public QWidget
{
    Q_OBJECT

public:
    SettingsWindow(PermissionManager* permissionManager, UpdateManager* updateManager,
                   QWidget* parent = nullptr);

    /// Shows the window, or brings it to the front when it is already open. The first time it is shown
    /// centred over its parent's window.
    void present();

    SettingsView* view() const { return m_view; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    SettingsView* m_view = nullptr;
    bool m_placed = false; ///< placed over the main window once
};

} // namespace brimvale
