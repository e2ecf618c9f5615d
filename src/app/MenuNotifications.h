#pragma once

#include <QObject>

namespace brimvale {

/// The commands of the Scan and View menus. The menus never call a screen model: each command is announced
/// here, and the main view, when one exists, reacts. Raw names (must not change): "newScan", "cancelScan",
/// "showDiskSpace", "showDuplicates", "showCleanup", "showAIHealth", "showLiveDiskWatch",
/// "showCleanupHistory", "showVerifyArchive".
enum class MenuNotification
{
    newScan,
    cancelScan,
    showDiskSpace,
    showDuplicates,
    showCleanup,
    showAIHealth,
    showLiveDiskWatch,
    showCleanupHistory,
    showVerifyArchive,
};

/// The raw name of `notification`.
const char* menuNotificationName(MenuNotification notification);

/// The process-wide announcer of the menu commands: one signal per command, with no object.
///
/// Main thread only: `post` emits synchronously, so receivers run before it returns. A command nobody
/// listens to (the onboarding is showing, so no main view exists) has no effect.
class MenuNotifications : public QObject
{
    Q_OBJECT

public:
    /// The one instance, created on first use and never destroyed.
    static MenuNotifications& instance();

    /// Emits the signal of `notification`.
    void post(MenuNotification notification);

Q_SIGNALS:
    void newScan();
    void cancelScan();
    void showDiskSpace();
    void showDuplicates();
    void showCleanup();
    void showAIHealth();
    void showLiveDiskWatch();
    void showCleanupHistory();
    void showVerifyArchive();

private:
    MenuNotifications() = default;
};

/// Shorthand for `MenuNotifications::instance().post(notification)`: what every Scan and View command does.
void postMenuNotification(MenuNotification notification);

} // namespace brimvale
