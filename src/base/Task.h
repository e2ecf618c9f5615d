#pragma once

#include "base/BrimvaleError.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <type_traits>

namespace brimvale {

/// Calls `function` on the main thread through its event queue, unless the object `guard` watches is gone
/// by then. Safe from any thread, provided the guard was made on the main thread (where screen models live):
/// the worker never touches the object itself, only the application object, which outlives every model.
template <typename Function> void postToMainThread(QPointer<QObject> guard, Function&& function)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard = std::move(guard), function = std::forward<Function>(function)]() mutable {
            if (guard)
                function();
        },
        Qt::QueuedConnection);
}

/// What a task answers with, shared by its handle and its worker. `given` and `cancelled` belong to the main
/// thread; `running` tells the two threads apart at the end (see `TaskHandle::cancelNow`).
struct TaskAnswer
{
    enum : int
    {
        working,   ///< the work runs (or waits for a thread)
        worked,    ///< the work has returned
        abandoned, ///< let go while it ran: its thread no longer counts in the pool
    };
    std::atomic<int> running{working};
    bool given = false;              ///< the outcome reached the caller, or the cancel answered for it
    std::function<void()> cancelled; ///< hands the caller a cancellation, as `failed` would receive it
};

/// A handle on long work started with `Task::run`: it can be cancelled and asked whether it still runs.
/// Created, cancelled and read on the main thread; the worker only reads the stop token.
class TaskHandle
{
public:
    /// Asks the work to stop. It ends when it next looks, and its outcome (a cancellation, or the result it
    /// finished with) is delivered as usual.
    void cancel() { m_stop.request_stop(); }
    /// Asks the work to stop and answers at once: the task's `failed` is called now, on this thread, with a
    /// CancellationError, as if the work had ended so, and nothing the work brings later is delivered.
    /// For work that a folder which does not answer (a network or FUSE volume whose server stopped) can hold
    /// in the kernel, where waiting for it to look at its stop token would wait for good. The thread it holds
    /// is let go: the pool takes one more thread until that work returns. Nothing more when the outcome was
    /// delivered already, or when the work has returned (its outcome is on its way and is delivered as
    /// usual); a handle not made by `Task::run` only asks the work to stop. True when it answered now.
    bool cancelNow();
    bool isCancelled() const { return m_stop.stop_requested(); }
    std::stop_token token() const { return m_stop.get_token(); }

private:
    friend struct Task;
    std::stop_source m_stop;
    std::shared_ptr<TaskAnswer> m_answer; ///< null for a handle made outside `Task::run`
};

/// Runs long work on a worker thread and delivers its outcome on the thread of a context object.
///
/// Called on the main thread with a `context` that lives there. `work(std::stop_token)` runs on the shared
/// thread pool; it checks the token and throws CancellationError when stopped. Its result is handed to
/// `done` and any exception (as an exception_ptr) to `failed`, both on the main thread through a queued
/// call, and only while the context still exists: nothing reaches a model that is gone. The returned handle
/// cancels the work; it does not wait for it.
///
/// Quitting asks every task to stop (`stopAll`) and waits for them only up to a deadline (`waitForAll`; see
/// `endProgram`), so that no task, however a disk holds it, keeps the program alive.
struct Task
{
    template <typename Work, typename Done, typename Failed>
    static std::shared_ptr<TaskHandle> run(QObject* context, Work work, Done done, Failed failed)
    {
        using Result = std::invoke_result_t<Work, std::stop_token>;
        struct Outcome
        {
            Done done;
            Failed failed;
        };
        // The callbacks belong to the main thread: the worker hands them back there with the outcome. The
        // handle reaches them, for a cancel that answers at once, only while the worker holds them: a
        // callback that holds the handle (to know its own run) must not keep itself alive.
        auto outcome = std::make_shared<Outcome>(Outcome{std::move(done), std::move(failed)});
        auto handle = std::make_shared<TaskHandle>();
        auto answer = std::make_shared<TaskAnswer>();
        answer->cancelled = [held = std::weak_ptr<Outcome>(outcome)] {
            if (const auto callbacks = held.lock())
                callbacks->failed(std::make_exception_ptr(CancellationError()));
        };
        handle->m_answer = answer;
        const std::stop_source stop = handle->m_stop;
        ensurePoolIsLargeEnough();
        QThreadPool::globalInstance()->start([context = QPointer<QObject>(context), stop,
                                              work = std::move(work), outcome = std::move(outcome),
                                              answer]() mutable {
            // Quitting stops every task, also one that has not started yet.
            const std::stop_callback quitting(quitToken(), [stop]() mutable { stop.request_stop(); });
            std::exception_ptr error;
            std::shared_ptr<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
            try {
                if constexpr (std::is_void_v<Result>) {
                    work(stop.get_token());
                    result = std::make_shared<bool>(true);
                } else {
                    result = std::make_shared<Result>(work(stop.get_token()));
                }
            } catch (...) {
                error = std::current_exception();
            }
            workReturned(*answer);
            postToMainThread(context, [outcome = std::move(outcome), answer = std::move(answer),
                                       result = std::move(result), error]() mutable {
                if (std::exchange(answer->given, true))
                    return;
                answer->cancelled = nullptr;
                if (error) {
                    outcome->failed(error);
                } else if constexpr (std::is_void_v<Result>) {
                    outcome->done();
                } else {
                    outcome->done(std::move(*result));
                }
            });
        });
        return handle;
    }

    /// What quitting does first (main thread): asks every task to stop, those still waiting for a thread
    /// included, and drops the waiting ones. Their outcomes reach nobody: the program is ending.
    static void stopAll();
    /// Waits until no task runs, or until `deadline`; true when none runs. A task held in the kernel by a
    /// folder that does not answer never ends: quitting waits for the tasks only this long.
    static bool waitForAll(std::chrono::steady_clock::time_point deadline);

private:
    friend class TaskHandle;
    static std::stop_token quitToken();
    /// Called on the worker once the work has returned: a thread let go of is the pool's no longer.
    static void workReturned(TaskAnswer& answer);
    /// A thread held by work that was let go of does not count in the pool: one more may start meanwhile.
    static void threadLetGo();
    // Scans and clean-ups hold a pool thread for minutes; keep room for short work beside them.
    static void ensurePoolIsLargeEnough();
};

/// The user-facing text of a failure delivered by `Task::run`.
inline QString errorMessage(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BrimvaleError& failure) {
        return failure.message();
    } catch (const std::exception& failure) {
        return QString::fromLocal8Bit(failure.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

/// True when the failure is a cancellation.
inline bool isCancellation(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace brimvale
