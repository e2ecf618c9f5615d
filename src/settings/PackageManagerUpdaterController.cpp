/*
 * Keeps the automatic-check setting in the user-defaults store and reports it, with the fixed
 * false of `canCheckForUpdates`, to observers. Each observed value has its own `Handlers` set,
 * shared with every `Token` that an observe call returns for it. Destroying a token removes its
 * handler, and a token that outlives the controller finds the set gone and does nothing. A handler
 * is called once when it is registered and then on each notify of its set; only setting the
 * automatic-check value notifies.
 */
#include "settings/PackageManagerUpdaterController.h"

#include "platform/UserDefaults.h"

namespace brimvale {

struct PackageManagerUpdaterController::Handlers
{
    // Ids only grow, so a token's id names its own handler even after earlier ones are erased; the
    // map calls handlers in the order they were added.
    int nextId = 0;
    std::map<int, ChangeHandler> byId;

    void notify(bool value) const
    {
        // Copy first: a handler may end its own observation while it runs.
        const auto handlers = byId;
        for (const auto& [id, handler] : handlers)
            handler(value);
    }
};

class PackageManagerUpdaterController::Token final : public Observation
{
public:
    Token(std::weak_ptr<Handlers> handlers, int id) : m_handlers(std::move(handlers)), m_id(id) {}
    ~Token() override
    {
        // The lock fails once the controller and its sets are gone, so the token then erases
        // nothing.
        if (const auto handlers = m_handlers.lock())
            handlers->byId.erase(m_id);
    }

private:
    std::weak_ptr<Handlers> m_handlers;
    int m_id;
};

PackageManagerUpdaterController::PackageManagerUpdaterController(UserDefaults& defaults)
    : m_defaults(defaults), m_automaticChecksHandlers(std::make_shared<Handlers>()),
      m_canCheckHandlers(std::make_shared<Handlers>())
{}

PackageManagerUpdaterController::PackageManagerUpdaterController()
    : PackageManagerUpdaterController(UserDefaults::standard())
{}

PackageManagerUpdaterController::~PackageManagerUpdaterController() = default;

void PackageManagerUpdaterController::startUpdater()
{
    m_started = true;
}

bool PackageManagerUpdaterController::canCheckForUpdates() const
{
    return false;
}

bool PackageManagerUpdaterController::updatesComeThroughPackageManager() const
{
    return true;
}

bool PackageManagerUpdaterController::automaticallyChecksForUpdates() const
{
    // Before `startUpdater` this reads false whatever is stored; a missing key or one of another
    // kind reads false too.
    return m_started && m_defaults.boolOr(QString::fromLatin1(kAutomaticChecksKey), false);
}

void PackageManagerUpdaterController::setAutomaticallyChecksForUpdates(bool enabled)
{
    m_defaults.setBool(QString::fromLatin1(kAutomaticChecksKey), enabled);
    // Notifies with the value read back, so before `startUpdater` observers hear false even when
    // `enabled` is true.
    m_automaticChecksHandlers->notify(automaticallyChecksForUpdates());
}

void PackageManagerUpdaterController::checkForUpdates() {}

std::unique_ptr<UpdaterController::Observation>
PackageManagerUpdaterController::observeCanCheckForUpdates(ChangeHandler handler)
{
    const int id = m_canCheckHandlers->nextId++;
    // The first call runs before the handler is registered, so a notify that this call triggers
    // does not reach it.
    handler(canCheckForUpdates());
    m_canCheckHandlers->byId.emplace(id, std::move(handler));
    return std::make_unique<Token>(m_canCheckHandlers, id);
}

std::unique_ptr<UpdaterController::Observation>
PackageManagerUpdaterController::observeAutomaticallyChecksForUpdates(ChangeHandler handler)
{
    const int id = m_automaticChecksHandlers->nextId++;
    handler(automaticallyChecksForUpdates());
    m_automaticChecksHandlers->byId.emplace(id, std::move(handler));
    return std::make_unique<Token>(m_automaticChecksHandlers, id);
}

} // namespace brimvale
