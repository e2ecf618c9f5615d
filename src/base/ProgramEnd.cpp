#include "base/ProgramEnd.h"

#include "base/Task.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace brimvale {
namespace {

/// The watch over a teardown: set once it has returned.
struct TeardownWatch
{
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
};

/// What a teardown held at the bound is given beyond it: the main thread's own end, which releases what it
/// holds, comes first where it can.
constexpr std::chrono::milliseconds watchMargin{200};

} // namespace

int endProgram(int exitCode, const std::function<void()>& teardown, const std::function<void()>& release,
               std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    Task::stopAll();
    // A destructor may wait for a thread that the kernel holds (a watch's walk on a volume that stopped
    // answering): the watch ends the process then. It does not flush the standard streams, whose locks such a
    // teardown may hold.
    auto watch = std::make_shared<TeardownWatch>();
    try {
        std::thread([watch, until = deadline + watchMargin, exitCode] {
            std::unique_lock lock(watch->mutex);
            if (!watch->changed.wait_until(lock, until, [&] { return watch->returned; }))
                std::_Exit(exitCode);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the teardown is not watched.
    }
    teardown();
    const bool allEnded = Task::waitForAll(deadline);
    if (!allEnded) {
        release();
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    {
        const std::lock_guard lock(watch->mutex);
        watch->returned = true;
    }
    watch->changed.notify_all();
    return exitCode;
}

} // namespace brimvale
