#pragma once

#include <QDateTime>
#include <chrono>
#include <functional>
#include <memory>

namespace brimvale {

/// The time and the timers of the live watch, so that its debounce and polling can be driven by a fake
/// clock in tests. The default reads the system clock and schedules with Qt timers.
///
/// Threading: main thread only; scheduled actions run on the main thread, from its event loop.
class LiveDiskWatchClock
{
public:
    /// A scheduled action; destroying it before it ran cancels it.
    class Timer
    {
    public:
        virtual ~Timer() = default;
    };

    virtual ~LiveDiskWatchClock() = default;

    /// The current time (UTC).
    virtual QDateTime now() const = 0;
    /// Runs `action` once, `delay` from now, unless the returned timer is destroyed first. `action` may
    /// destroy its own timer.
    virtual std::unique_ptr<Timer> schedule(std::chrono::nanoseconds delay, std::function<void()> action) = 0;

    /// The system clock with Qt timers.
    static std::shared_ptr<LiveDiskWatchClock> system();
};

} // namespace brimvale
