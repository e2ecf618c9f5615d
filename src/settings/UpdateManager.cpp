#include "settings/UpdateManager.h"

#include "settings/PackageManagerUpdaterController.h"

#include <QCoreApplication>
#include <QPointer>

namespace brimvale {

namespace {

// The controller may call from any thread. The handler does no work there: it posts the value to the
// application object, which lives on the main thread for the whole process, and only that queued call
// touches the manager, through a weak pointer that is empty once the manager is gone.
UpdaterController::ChangeHandler mainThreadWriter(QPointer<UpdateManager> manager,
                                                  void (UpdateManager::*write)(bool))
{
    return [manager, write](std::optional<bool> newValue) {
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr)
            return;
        QMetaObject::invokeMethod(
            application,
            [manager, write, value = newValue.value_or(false)] {
                if (manager)
                    (manager.data()->*write)(value);
            },
            Qt::QueuedConnection);
    };
}

} // namespace

UpdateManager::UpdateManager(QObject* parent)
    : UpdateManager(std::make_unique<PackageManagerUpdaterController>(), parent)
{}

UpdateManager::UpdateManager(std::unique_ptr<UpdaterController> controller, QObject* parent)
    : QObject(parent), m_updaterController(std::move(controller))
{
    m_updaterController->startUpdater();
    // Copied synchronously, so both flags hold the controller's values as soon as construction returns;
    // the observations' first reports later write the same values again.
    m_canCheckForUpdates = m_updaterController->canCheckForUpdates();
    m_automaticallyChecksForUpdates = m_updaterController->automaticallyChecksForUpdates();

    const QPointer<UpdateManager> self(this);
    m_canCheckForUpdatesObservation = m_updaterController->observeCanCheckForUpdates(
        mainThreadWriter(self, &UpdateManager::setCanCheckForUpdates));
    m_automaticChecksObservation = m_updaterController->observeAutomaticallyChecksForUpdates(
        mainThreadWriter(self, &UpdateManager::setAutomaticallyChecksForUpdates));
}

UpdateManager::~UpdateManager()
{
    // End the observations before the controller is destroyed, whatever the member order.
    m_canCheckForUpdatesObservation.reset();
    m_automaticChecksObservation.reset();
}

void UpdateManager::setAutomaticallyChecksForUpdates(bool value)
{
    if (m_automaticallyChecksForUpdates == value)
        return;
    m_automaticallyChecksForUpdates = value;
    Q_EMIT automaticallyChecksForUpdatesChanged(value);
}

void UpdateManager::setCanCheckForUpdates(bool value)
{
    if (m_canCheckForUpdates == value)
        return;
    m_canCheckForUpdates = value;
    Q_EMIT canCheckForUpdatesChanged(value);
}

} // namespace brimvale
