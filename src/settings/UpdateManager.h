#pragma once

#include "settings/UpdaterController.h"

#include <QObject>
#include <memory>

namespace brimvale {

/// The application's one link to its update component: owns the `UpdaterController`, starts it once, and
/// mirrors two of its values for the user interface: whether a user-initiated check can start now, and
/// whether the controller checks automatically. It keeps no setting and adds no update logic of its own.
///
/// Callers reach the controller through `updaterController()`: the Settings toggle sets the controller's
/// automatic-check setting and then `setAutomaticallyChecksForUpdates` here; "Check Now" and the menu's
/// "Check for Updates…" call `checkForUpdates()` on it, and both stay disabled while
/// `canCheckForUpdates` is false (and are not shown where updates come through the package manager).
///
/// Threading: created, read and written on the main thread. The controller may report changes on any
/// thread; each report is handed to the main thread, where it writes its flag (a missing new value reads
/// as false). A report still queued when the manager is destroyed changes nothing.
class UpdateManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool automaticallyChecksForUpdates READ automaticallyChecksForUpdates WRITE
                   setAutomaticallyChecksForUpdates NOTIFY automaticallyChecksForUpdatesChanged)

public:
    /// Uses the controller of this build (`PackageManagerUpdaterController`).
    explicit UpdateManager(QObject* parent = nullptr);
    /// Takes ownership of `controller`, which must not have been started yet.
    explicit UpdateManager(std::unique_ptr<UpdaterController> controller, QObject* parent = nullptr);
    ~UpdateManager() override;

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    /// The controller's `updatesComeThroughPackageManager`: "Check for Updates…" and "Check Now" are then
    /// not shown.
    bool updatesComeThroughPackageManager() const
    {
        return m_updaterController->updatesComeThroughPackageManager();
    }
    bool automaticallyChecksForUpdates() const { return m_automaticallyChecksForUpdates; }
    /// Writes the published flag only; the controller's own setting is the caller's to change first.
    void setAutomaticallyChecksForUpdates(bool value);

    /// The owned controller; never replaced.
    UpdaterController& updaterController() const { return *m_updaterController; }

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool value);
    void automaticallyChecksForUpdatesChanged(bool value);

private:
    void setCanCheckForUpdates(bool value);

    bool m_canCheckForUpdates = false;
    bool m_automaticallyChecksForUpdates = false;
    std::unique_ptr<UpdaterController> m_updaterController;
    // Declared after the controller, so the observations end before the controller goes.
    std::unique_ptr<UpdaterController::Observation> m_canCheckForUpdatesObservation;
    std::unique_ptr<UpdaterController::Observation> m_automaticChecksObservation;
};

} // namespace brimvale
