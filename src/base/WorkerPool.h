#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace brimvale {

/// A few helper threads that work through batches of independent jobs beside the thread that hands them
/// over: the AI scanners read transcript heads and measure folders with one, a scan gives its kept files
/// their nodes with one. The helpers live as long as the pool, so whatever they keep per thread (a read
/// buffer) serves every batch of a scan.
///
/// Threads: one thread at a time hands batches to a pool (`map` is not re-entrant); it takes part in the
/// work and returns when the whole batch is done. Destruction stops the helpers and waits for them.
class WorkerPool
{
public:
    /// A pool of `threads` threads in all, the calling thread included: `threads - 1` helpers, or as many as
    /// the system lets start (the calling thread alone does the work when none does).
    explicit WorkerPool(unsigned threads = defaultThreadCount());
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// A small pool: at most four threads, so a scan leaves the rest of the machine to the user.
    static unsigned defaultThreadCount();

    /// Applies `work` to every element of `inputs` on the pool's threads and returns the results in the
    /// order of `inputs`, whatever order they finished in. The first exception a job throws is rethrown
    /// once the batch has stopped; jobs not yet started are then skipped.
    template <typename Input, typename Work>
    auto map(const std::vector<Input>& inputs, Work work)
        -> std::vector<std::invoke_result_t<Work&, const Input&>>
    {
        using Output = std::invoke_result_t<Work&, const Input&>;
        std::vector<std::optional<Output>> slots(inputs.size());
        run(inputs.size(), [&](std::size_t index) { slots[index].emplace(work(inputs[index])); });
        std::vector<Output> results;
        results.reserve(slots.size());
        for (auto& slot : slots)
            results.push_back(std::move(*slot));
        return results;
    }

    /// Runs `job(0)` ... `job(count - 1)` on the pool's threads and returns when all are done, rethrowing
    /// the first exception a job throws as `map` does.
    void forEach(std::size_t count, const std::function<void(std::size_t)>& job) { run(count, job); }

private:
    /// Runs `job(0)` ... `job(count - 1)` on all threads and waits for them.
    void run(std::size_t count, const std::function<void(std::size_t)>& job);
    void helperLoop();
    void drain();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    const std::function<void(std::size_t)>* m_job = nullptr; ///< the batch under way; not owned
    std::size_t m_count = 0;
    std::size_t m_next = 0;
    std::size_t m_active = 0; ///< threads inside the current batch
    std::size_t m_generation = 0;
    bool m_stopping = false;
    std::exception_ptr m_failure;
    std::vector<std::thread> m_helpers;
};

} // namespace brimvale
