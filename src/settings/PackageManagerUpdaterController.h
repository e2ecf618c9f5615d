#pragma once

#include "settings/UpdaterController.h"

#include <QString>
#include <map>
#include <memory>

namespace brimvale {

class UserDefaults;

/// The update controller of this build. Brimvale ships no update framework and opens no network
/// connection: new versions come through the system's package manager. So no check can ever start
/// (`canCheckForUpdates` stays false and `checkForUpdates` has nothing to run), nothing is downloaded, and
/// the automatic-check setting is only kept, in the user-defaults store under `kAutomaticChecksKey`, so that
/// the Settings toggle keeps its position across launches.
///
/// Threading: main thread only. Observation handlers are called synchronously on the thread that changes
/// the value (the main thread). Before `startUpdater` both values read false.
class PackageManagerUpdaterController final : public UpdaterController
{
public:
    /// Stored key of the automatic-check setting (must not change).
    static constexpr const char* kAutomaticChecksKey = "automaticallyChecksForUpdates";

    explicit PackageManagerUpdaterController(UserDefaults& defaults);
    /// Uses `UserDefaults::standard()`.
    PackageManagerUpdaterController();
    ~PackageManagerUpdaterController() override;

    void startUpdater() override;
    bool canCheckForUpdates() const override;
    /// Always true.
    bool updatesComeThroughPackageManager() const override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool enabled) override;
    /// No check is possible without an update framework; callers keep their controls disabled while
    /// `canCheckForUpdates` is false, so this is never reached from the user interface.
    void checkForUpdates() override;

    std::unique_ptr<Observation> observeCanCheckForUpdates(ChangeHandler handler) override;
    std::unique_ptr<Observation> observeAutomaticallyChecksForUpdates(ChangeHandler handler) override;

private:
    struct Handlers;
    class Token;

    UserDefaults& m_defaults;
    bool m_started = false;
    std::shared_ptr<Handlers> m_automaticChecksHandlers; // shared with the tokens, which may outlive us
    std::shared_ptr<Handlers> m_canCheckHandlers;
};

} // namespace brimvale
