/*
 * Turns each menu command into its raw name or into one signal on a single shared announcer. A
 * command goes from postMenuNotification to instance(), then to post, whose switch emits the
 * matching signal. The announcer is built on the first call and kept until exit.
 */
#include "app/MenuNotifications.h"

namespace brimvale {

// Each case returns a string literal, so the pointer stays valid for the whole run and the caller
// never frees it.
const char* menuNotificationName(MenuNotification notification)
{
    switch (notification) {
    case MenuNotification::newScan:
        return "newScan";
    case MenuNotification::cancelScan:
        return "cancelScan";
    case MenuNotification::showDiskSpace:
        return "showDiskSpace";
    case MenuNotification::showDuplicates:
        return "showDuplicates";
    case MenuNotification::showCleanup:
        return "showCleanup";
    case MenuNotification::showAIHealth:
        return "showAIHealth";
    case MenuNotification::showLiveDiskWatch:
        return "showLiveDiskWatch";
    case MenuNotification::showCleanupHistory:
        return "showCleanupHistory";
    case MenuNotification::showVerifyArchive:
        return "showVerifyArchive";
    }
    // Only a value outside the listed enumerators, such as one cast from an integer, falls through
    // the switch to here.
    return "";
}

MenuNotifications& MenuNotifications::instance()
{
    // Never destroyed: a receiver that disconnects during exit must still find it.
    static auto* notifications = new MenuNotifications;
    return *notifications;
}

void MenuNotifications::post(MenuNotification notification)
{
    // The switch has no default case, so a value outside the enumerators emits no signal.
    switch (notification) {
    case MenuNotification::newScan:
        Q_EMIT newScan();
        break;
    case MenuNotification::cancelScan:
        Q_EMIT cancelScan();
        break;
    case MenuNotification::showDiskSpace:
        Q_EMIT showDiskSpace();
        break;
    case MenuNotification::showDuplicates:
        Q_EMIT showDuplicates();
        break;
    case MenuNotification::showCleanup:
        Q_EMIT showCleanup();
        break;
    case MenuNotification::showAIHealth:
        Q_EMIT showAIHealth();
        break;
    case MenuNotification::showLiveDiskWatch:
        Q_EMIT showLiveDiskWatch();
        break;
    case MenuNotification::showCleanupHistory:
        Q_EMIT showCleanupHistory();
        break;
    case MenuNotification::showVerifyArchive:
        Q_EMIT showVerifyArchive();
        break;
    }
}

void postMenuNotification(MenuNotification notification)
{
    MenuNotifications::instance().post(notification);
}

} // namespace brimvale
