#include "base/WorkerPool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace brimvale {

WorkerPool::WorkerPool(unsigned threads)
{
    for (unsigned i = 1; i < std::max(threads, 1u); ++i) {
        try {
            m_helpers.emplace_back([this] { helperLoop(); });
        } catch (const std::system_error&) {
            break; // no more threads to be had: the ones started, and the calling thread, do the work
        }
    }
}

WorkerPool::~WorkerPool()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& helper : m_helpers)
        helper.join();
}

unsigned WorkerPool::defaultThreadCount()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t)>& job)
{
    if (count == 0)
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_job = &job;
        m_count = count;
        m_next = 0;
        m_failure = nullptr;
        ++m_generation;
        ++m_active; // this thread
    }
    m_wake.notify_all();
    drain();
    std::unique_lock lock(m_mutex);
    m_finished.wait(lock, [this] { return m_active == 0; });
    // Closed: a helper that wakes late finds nothing to join.
    m_job = nullptr;
    m_count = 0;
    m_next = 0;
    if (auto failure = std::exchange(m_failure, nullptr))
        std::rethrow_exception(failure);
}

// Takes jobs of the current batch until none is left, then leaves the batch.
void WorkerPool::drain()
{
    std::unique_lock lock(m_mutex);
    while (m_next < m_count && !m_failure) {
        const std::size_t index = m_next++;
        const auto* job = m_job;
        lock.unlock();
        try {
            (*job)(index);
        } catch (...) {
            lock.lock();
            if (!m_failure)
                m_failure = std::current_exception();
            continue;
        }
        lock.lock();
    }
    if (--m_active == 0)
        m_finished.notify_all();
}

void WorkerPool::helperLoop()
{
    std::size_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || (m_generation != seen && m_next < m_count); });
            if (m_stopping)
                return;
            seen = m_generation;
            ++m_active;
        }
        drain();
    }
}

} // namespace brimvale
