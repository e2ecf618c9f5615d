/*
 * Test doubles for the live-watch model. A clock's time moves only through advance. An event
 * source records what the model starts and awaits, and passes on the batches a test delivers. A
 * measurer returns sizes set per folder and can hold measurements until they are released. The
 * clock keeps its pending actions in a State map keyed by due time and scheduling order. Each
 * timer holds only a weak reference to that state, so dropping a timer cancels its action. The
 * measurer may be called from worker threads, so all of its fields sit behind one mutex.
 */
#include "LiveWatchFakes.h"

namespace brimvale::test {
namespace {

// The handle that schedule returns. Destroying it removes its action from the clock, so a caller
// cancels an action by dropping the handle.
class FakeTimer final : public LiveDiskWatchClock::Timer
{
public:
    FakeTimer(std::weak_ptr<FakeClock::State> state, std::pair<std::chrono::nanoseconds, std::uint64_t> key)
        : m_state(std::move(state)), m_key(key)
    {}
    ~FakeTimer() override
    {
        // The lock fails once the clock's state is gone. Erasing a key that advance has already
        // run does nothing, because advance erases each action before it runs it.
        if (const auto state = m_state.lock())
            state->actions.erase(m_key);
    }

private:
    std::weak_ptr<FakeClock::State> m_state;
    std::pair<std::chrono::nanoseconds, std::uint64_t> m_key;
};

} // namespace

FakeClock::FakeClock(QDateTime start) : m_start(std::move(start)) {}

QDateTime FakeClock::now() const
{
    // Only whole milliseconds reach the QDateTime. For example, 1.9 ms of elapsed time reads as
    // start plus 1 ms.
    return m_start.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(m_state->elapsed).count());
}

std::unique_ptr<LiveDiskWatchClock::Timer> FakeClock::schedule(std::chrono::nanoseconds delay,
                                                               std::function<void()> action)
{
    // The rising id keeps two actions due at the same time apart as map keys, and runs them in the
    // order they were scheduled.
    const auto key = std::make_pair(m_state->elapsed + delay, m_state->nextId++);
    m_state->actions.emplace(key, std::move(action));
    return std::make_unique<FakeTimer>(m_state, key);
}

void FakeClock::advance(std::chrono::nanoseconds step)
{
    const auto target = m_state->elapsed + step;
    // The map is ordered by due time, so its first entry is the earliest. An action that a running
    // action schedules within target is run by this same loop.
    while (!m_state->actions.empty() && m_state->actions.begin()->first.first <= target) {
        auto due = m_state->actions.begin();
        // Time is set to the action's own due time before it runs, so now() inside the action
        // reads that time and not the target.
        m_state->elapsed = due->first.first;
        // The action is moved out and erased before it runs, so it may schedule or cancel timers
        // without touching a map entry that is in use.
        auto action = std::move(due->second);
        m_state->actions.erase(due);
        action();
    }
    // Time reaches target even when nothing was due. Advancing 60s with no actions still moves
    // now() on by 60s.
    m_state->elapsed = target;
}

bool FakeEventSource::start(std::vector<LiveDiskWatchedPath> folders, Handler handler)
{
    stop();
    // The start count and the folders are kept even when the start is set to fail. A failed start
    // leaves the source stopped, with no handler.
    ++m_state->starts;
    m_state->folders = std::move(folders);
    if (!m_state->startSucceeds)
        return false;
    m_state->handler = std::move(handler);
    m_state->running = true;
    return true;
}

void FakeEventSource::stop()
{
    m_state->running = false;
    m_state->handler = {};
}

void FakeEventSource::awaitFolder(const QUuid& id)
{
    // Requests made while the source is stopped are dropped, so awaited stays empty.
    if (m_state->running)
        m_state->awaited.push_back(id);
}

void FakeEventSource::deliver(State& state, const std::vector<std::filesystem::path>& paths)
{
    if (!state.running)
        return;
    // The match uses matchEventPaths, so only a batch naming at least one watched folder reaches
    // the handler.
    auto match = matchEventPaths(state.folders, paths);
    if (!match.folderIds.empty())
        state.handler(std::move(match));
}

void FakeMeasurer::setSize(const std::filesystem::path& folder, std::optional<std::int64_t> size)
{
    std::lock_guard lock(m_mutex);
    m_sizes[folder] = size;
}

void FakeMeasurer::hold()
{
    std::lock_guard lock(m_mutex);
    m_holding = true;
}

void FakeMeasurer::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_holding = false;
    }
    // Waiting measurements are woken after the lock is released, so they can take it at once.
    m_changed.notify_all();
}

std::vector<std::filesystem::path> FakeMeasurer::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

int FakeMeasurer::cancelledCount() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

int FakeMeasurer::waitingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

LiveDiskWatchViewModel::Measure FakeMeasurer::measure()
{
    // The callable captures this, so the measurer must outlive every measurement the model starts.
    return [this](const std::filesystem::path& folder, std::stop_token stopToken) {
        return run(folder, stopToken);
    };
}

std::optional<std::int64_t> FakeMeasurer::run(const std::filesystem::path& folder, std::stop_token stopToken)
{
    std::unique_lock lock(m_mutex);
    m_calls.push_back(folder);
    ++m_waiting;
    // The wait returns false only when a stop is requested while the measurer is still holding.
    // When not holding, it returns at once.
    const bool released = m_changed.wait(lock, stopToken, [&] { return !m_holding; });
    --m_waiting;
    if (!released) {
        // A cancelled measurement has no size, the same as a failed one.
        ++m_cancelled;
        return std::nullopt;
    }
    const auto found = m_sizes.find(folder);
    // A folder that was never given a size also measures as nullopt.
    return found == m_sizes.end() ? std::nullopt : found->second;
}

} // namespace brimvale::test
