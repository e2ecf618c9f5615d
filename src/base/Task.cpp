#include "base/Task.h"

#include <algorithm>

namespace brimvale {
namespace {

/// The threads the pool keeps for long work, besides those let go of.
constexpr int poolThreads = 16;

/// Threads held by work that was let go of (`TaskHandle::cancelNow`) and has not returned yet.
std::atomic<int> threadsLetGo{0};

std::stop_source& quitSource()
{
    static std::stop_source source;
    return source;
}

void sizePool()
{
    QThreadPool::globalInstance()->setMaxThreadCount(poolThreads + threadsLetGo.load());
}

} // namespace

bool TaskHandle::cancelNow()
{
    m_stop.request_stop();
    // The call below may let go of this handle: what it needs is kept here.
    const auto answer = m_answer;
    if (!answer || answer->given)
        return false;
    // Work that has returned already answers on its way, as usual; only work still running is let go of.
    int expected = TaskAnswer::working;
    if (!answer->running.compare_exchange_strong(expected, TaskAnswer::abandoned))
        return false;
    Task::threadLetGo();
    answer->given = true;
    const auto cancelled = std::exchange(answer->cancelled, nullptr);
    if (cancelled)
        cancelled();
    return true;
}

std::stop_token Task::quitToken()
{
    return quitSource().get_token();
}

void Task::stopAll()
{
    quitSource().request_stop();
    QThreadPool::globalInstance()->clear();
}

bool Task::waitForAll(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return QThreadPool::globalInstance()->waitForDone(
        static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
}

void Task::workReturned(TaskAnswer& answer)
{
    if (answer.running.exchange(TaskAnswer::worked) == TaskAnswer::abandoned) {
        --threadsLetGo;
        sizePool();
    }
}

void Task::threadLetGo()
{
    ++threadsLetGo;
    sizePool();
}

void Task::ensurePoolIsLargeEnough()
{
    if (QThreadPool::globalInstance()->maxThreadCount() < poolThreads + threadsLetGo.load())
        sizePool();
}

} // namespace brimvale
