#include "livewatch/LiveDiskWatchClock.h"

#include <QObject>
#include <QTimerEvent>
#include <algorithm>
#include <limits>
#include <unordered_map>

namespace brimvale {
namespace {

// Runs the actions of one clock from Qt timer events. An action is taken out of the table before it runs,
// so it may cancel or schedule timers, its own included, without anything being deleted under it.
class TimerHost final : public QObject
{
public:
    int start(std::chrono::nanoseconds delay, std::function<void()> action)
    {
        // Round up, so that an action never runs early; Qt timers count in int milliseconds.
        const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
        const auto interval = std::clamp<std::int64_t>(milliseconds, 0, std::numeric_limits<int>::max());
        const int id = startTimer(static_cast<int>(interval), Qt::PreciseTimer);
        if (id != 0)
            m_actions.emplace(id, std::move(action));
        return id;
    }

    void cancel(int id)
    {
        if (m_actions.erase(id) != 0)
            killTimer(id);
    }

protected:
    void timerEvent(QTimerEvent* event) override
    {
        const auto found = m_actions.find(event->timerId());
        if (found == m_actions.end())
            return;
        killTimer(found->first);
        auto action = std::move(found->second);
        m_actions.erase(found);
        action();
    }

private:
    std::unordered_map<int, std::function<void()>> m_actions;
};

class HostedTimer final : public LiveDiskWatchClock::Timer
{
public:
    HostedTimer(std::weak_ptr<TimerHost> host, int id) : m_host(std::move(host)), m_id(id) {}
    ~HostedTimer() override
    {
        if (const auto host = m_host.lock())
            host->cancel(m_id);
    }

private:
    std::weak_ptr<TimerHost> m_host;
    int m_id;
};

class SystemClock final : public LiveDiskWatchClock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }

    std::unique_ptr<Timer> schedule(std::chrono::nanoseconds delay, std::function<void()> action) override
    {
        return std::make_unique<HostedTimer>(m_host, m_host->start(delay, std::move(action)));
    }

private:
    std::shared_ptr<TimerHost> m_host = std::make_shared<TimerHost>();
};

} // namespace

std::shared_ptr<LiveDiskWatchClock> LiveDiskWatchClock::system()
{
    return std::make_shared<SystemClock>();
}

} // namespace brimvale
