#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace brimvale {

/// The software-update component that `UpdateManager` owns: it starts once, says whether a user-initiated
/// check can start now, keeps its own automatic-check setting across launches and checks on request. How
/// it checks, where it keeps its setting and what it shows the user are its own business.
///
/// Threading: `startUpdater`, the getters, `setAutomaticallyChecksForUpdates` and `checkForUpdates` are
/// called on the main thread. An observation handler may be called on any thread, at any time until its
/// token is destroyed; callers must not assume it runs on their own thread.
class UpdaterController
{
public:
    /// Called with the observed value, or with nothing when the change record carried no new value.
    using ChangeHandler = std::function<void(std::optional<bool> newValue)>;

    /// Keeps an observation alive; destroying it ends the observation (no handler call starts afterwards).
    class Observation
    {
    public:
        virtual ~Observation() = default;
    };

    virtual ~UpdaterController() = default;

    /// Starts the updater. Called once, right after construction; before it the controller does nothing.
    virtual void startUpdater() = 0;

    /// True when a user-initiated check can start now.
    virtual bool canCheckForUpdates() const = 0;
    /// True when new versions come through the system's package manager, so that the program itself never
    /// checks: its commands to check are not offered at all. Fixed for the controller's life.
    virtual bool updatesComeThroughPackageManager() const = 0;

    /// The automatic-check setting, kept by the controller across launches.
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;

    /// Runs the controller's own user-visible check; nothing comes back to the caller.
    virtual void checkForUpdates() = 0;

    /// Observes one value: `handler` is called at once with the current value, then after every change.
    [[nodiscard]] virtual std::unique_ptr<Observation> observeCanCheckForUpdates(ChangeHandler handler) = 0;
    [[nodiscard]] virtual std::unique_ptr<Observation>
    observeAutomaticallyChecksForUpdates(ChangeHandler handler) = 0;
};

} // namespace brimvale
