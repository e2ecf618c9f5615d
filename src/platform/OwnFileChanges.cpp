/*
 * Keeps a map of runs keyed by an increasing id. Each run holds its standardised absolute items, a
 * snapshot of the trash folders and an optional end time. `begin` adds an entry under the mutex
 * and returns a `Run` handle. The handle owns the registry and marks the end time when it is
 * ended, destroyed or assigned over. `isOwn` and `isBusy` first prune runs whose settling time has
 * passed, then look at what remains.
 */
#include "platform/OwnFileChanges.h"

#include "base/NormalizedSelection.h"
#include "platform/ItemRemoval.h"

#include <algorithm>

namespace brimvale {

OwnFileChanges::OwnFileChanges(std::chrono::milliseconds settleTime) : m_settleTime(settleTime) {}

std::shared_ptr<OwnFileChanges> OwnFileChanges::application()
{
    // A function-local static, so it is made once even when several threads call this, and it
    // lives until the program exits.
    static const auto registry = std::make_shared<OwnFileChanges>();
    return registry;
}

OwnFileChanges::Run OwnFileChanges::begin(const std::shared_ptr<OwnFileChanges>& registry,
                                          const std::vector<std::filesystem::path>& items)
{
    // A null registry gives an empty `Run` whose `end` does nothing.
    if (!registry)
        return {};
    Entry entry{{}, Trash::Folders::current(), std::nullopt};
    for (const auto& item : items) {
        // Relative paths are dropped. A run left with no items still counts its trash folders and
        // keeps `isBusy` true.
        if (item.is_absolute())
            entry.items.push_back(standardizedPath(item).native());
    }
    std::lock_guard lock(registry->m_mutex);
    registry->prune(Clock::now());
    const std::uint64_t id = registry->m_nextId++;
    registry->m_runs.emplace(id, std::move(entry));
    return Run(registry, id);
}

void OwnFileChanges::end(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    // A second end keeps the first time. An id already pruned is ignored.
    if (const auto found = m_runs.find(id); found != m_runs.end() && !found->second.endedAt)
        found->second.endedAt = Clock::now();
}

void OwnFileChanges::prune(Clock::time_point now) const
{
    std::erase_if(m_runs, [&](const auto& run) {
        // Runs still going have no `endedAt` and are never pruned. With 5000 ms, a run ended at t
        // is kept at t+5000 ms and gone at t+5001 ms.
        return run.second.endedAt && now - *run.second.endedAt > m_settleTime;
    });
}

bool OwnFileChanges::isBusy() const
{
    std::lock_guard lock(m_mutex);
    prune(Clock::now());
    return !m_runs.empty();
}

bool OwnFileChanges::isOwn(std::string_view path) const
{
    std::lock_guard lock(m_mutex);
    prune(Clock::now());
    if (m_runs.empty())
        return false;
    // Removed for good, an item first moves to a private name beside it, and what lies below it goes from
    // there.
    const std::string marker = std::string("/") + std::string(privateRemovalPrefix);
    // The marker may appear anywhere in the path, so entries below a renamed item also match.
    if (path.find(marker) != std::string_view::npos)
        return true;
    return std::any_of(m_runs.begin(), m_runs.end(), [&](const auto& run) {
        const Entry& entry = run.second;
        return entry.trash.holds(path) ||
               std::any_of(entry.items.begin(), entry.items.end(),
                           [&](const std::string& item) { return isSameOrInsideText(path, item); });
    });
}

OwnFileChanges::Run::~Run()
{
    end();
}

// The moved-from handle keeps a null owner, so its destructor ends nothing.
OwnFileChanges::Run::Run(Run&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr)), m_id(other.m_id)
{}

OwnFileChanges::Run& OwnFileChanges::Run::operator=(Run&& other) noexcept
{
    if (this != &other) {
        // Ends the run this handle held before it takes over the other's.
        end();
        m_owner = std::exchange(other.m_owner, nullptr);
        m_id = other.m_id;
    }
    return *this;
}

void OwnFileChanges::Run::end()
{
    // Clearing the owner first means each handle ends its run at most once.
    if (const auto owner = std::exchange(m_owner, nullptr))
        owner->end(m_id);
}

} // namespace brimvale
