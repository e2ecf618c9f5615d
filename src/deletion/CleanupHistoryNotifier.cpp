#include "deletion/CleanupHistoryNotifier.h"

#include <QCoreApplication>

namespace brimvale {

CleanupHistoryNotifier& CleanupHistoryNotifier::instance()
{
    // Never destroyed: a receiver may still be connected while static objects are torn down at exit.
    static CleanupHistoryNotifier* const notifier = [] {
        auto* created = new CleanupHistoryNotifier;
        created->setObjectName(QLatin1String(cleanupHistoryChangedNotification));
        // Created on whichever thread saved first; its home is the main thread, which outlives every worker.
        if (auto* application = QCoreApplication::instance())
            created->moveToThread(application->thread());
        return created;
    }();
    return *notifier;
}

} // namespace brimvale
