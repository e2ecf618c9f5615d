/*
 * A test double for UpdaterController that keeps every value it reads or writes in a State shared
 * with the test, so the test can preset the values before handing the controller to a manager and
 * inspect them afterwards. Each observe call reports the current value to its handler at once,
 * then keeps the handler so the test can call it later as a change report. The test sends these
 * reports itself, from any thread.
 */
#pragma once

#include "settings/UpdaterController.h"

#include <memory>
#include <vector>

namespace brimvale::test {

// A controller whose values the test sets and whose change reports the test sends, from any thread.
class FakeUpdaterController final : public UpdaterController
{
public:
    // Held by both the test and the fake. The defaults start the updater as able to check, with
    // automatic checks on and not under a package manager.
    struct State
    {
        bool started = false;
        bool canCheck = true;
        bool packageManager = false;
        bool automaticChecks = true;
        // Counts calls to checkForUpdates, since the fake does nothing else for them.
        int checks = 0;
        // Handlers in the order they were registered. Tests send reports through front(), the
        // manager's own observation.
        std::vector<ChangeHandler> canCheckHandlers;
        std::vector<ChangeHandler> automaticHandlers;
    };

    explicit FakeUpdaterController(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    void startUpdater() override { m_state->started = true; }
    bool canCheckForUpdates() const override { return m_state->canCheck; }
    bool updatesComeThroughPackageManager() const override { return m_state->packageManager; }
    bool automaticallyChecksForUpdates() const override { return m_state->automaticChecks; }
    void setAutomaticallyChecksForUpdates(bool enabled) override { m_state->automaticChecks = enabled; }
    void checkForUpdates() override { ++m_state->checks; }

    std::unique_ptr<Observation> observeCanCheckForUpdates(ChangeHandler handler) override
    {
        // Reports the current value before storing the handler, so an observer learns the value at
        // once, during its own registration.
        handler(m_state->canCheck);
        m_state->canCheckHandlers.push_back(std::move(handler));
        return std::make_unique<Observation>();
    }
    std::unique_ptr<Observation> observeAutomaticallyChecksForUpdates(ChangeHandler handler) override
    {
        handler(m_state->automaticChecks);
        m_state->automaticHandlers.push_back(std::move(handler));
        return std::make_unique<Observation>();
    }

private:
    std::shared_ptr<State> m_state;
};

} // namespace brimvale::test
