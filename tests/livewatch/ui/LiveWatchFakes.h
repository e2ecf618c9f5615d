#pragma once

#include "livewatch/LiveDiskEventSource.h"
#include "livewatch/LiveDiskWatchClock.h"
#include "livewatch/ui/LiveDiskWatchViewModel.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace brimvale::test {

/// A clock whose time moves only when told: `advance` runs the actions that fall due, in time order.
class FakeClock final : public LiveDiskWatchClock
{
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2025, 3, 4), QTime(12, 0), Qt::UTC));

    QDateTime now() const override;
    std::unique_ptr<Timer> schedule(std::chrono::nanoseconds delay, std::function<void()> action) override;

    /// Moves the time forward by `step`, running every action due on the way at its own time.
    void advance(std::chrono::nanoseconds step);
    std::chrono::nanoseconds elapsed() const { return m_state->elapsed; }
    /// The number of actions waiting.
    std::size_t scheduledCount() const { return m_state->actions.size(); }

    struct State
    {
        std::chrono::nanoseconds elapsed{0};
        std::uint64_t nextId = 0;
        /// By (due time, order of scheduling).
        std::map<std::pair<std::chrono::nanoseconds, std::uint64_t>, std::function<void()>> actions;
    };

private:
    QDateTime m_start;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

/// An event source that delivers what the test hands it, matched as the real one matches.
class FakeEventSource final : public LiveDiskEventSource
{
public:
    struct State
    {
        bool startSucceeds = true;
        bool running = false;
        int starts = 0;
        std::vector<LiveDiskWatchedPath> folders;
        Handler handler;
        /// The folders the model asked to wait for, in order.
        std::vector<QUuid> awaited;
    };

    explicit FakeEventSource(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    bool start(std::vector<LiveDiskWatchedPath> folders, Handler handler) override;
    void stop() override;
    void awaitFolder(const QUuid& id) override;

    /// One batch of changed paths, as the stream would report it.
    static void deliver(State& state, const std::vector<std::filesystem::path>& paths);

private:
    std::shared_ptr<State> m_state;
};

/// Sizes by folder path for the model's measure operation, which runs on worker threads. A held
/// measurement waits until `release` or its cancellation (then it has no size).
class FakeMeasurer
{
public:
    void setSize(const std::filesystem::path& folder, std::optional<std::int64_t> size);
    /// Measurements wait from now on, until released.
    void hold();
    void release();
    /// The folders measured so far, in order.
    std::vector<std::filesystem::path> calls() const;
    /// How many measurements were cancelled while held.
    int cancelledCount() const;
    /// How many measurements are waiting.
    int waitingCount() const;

    LiveDiskWatchViewModel::Measure measure();

private:
    std::optional<std::int64_t> run(const std::filesystem::path& folder, std::stop_token stopToken);

    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::map<std::filesystem::path, std::optional<std::int64_t>> m_sizes;
    std::vector<std::filesystem::path> m_calls;
    bool m_holding = false;
    int m_waiting = 0;
    int m_cancelled = 0;
};

} // namespace brimvale::test
