#pragma once

#include "base/BrimvaleError.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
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

/// A handle on long work started with `Task::run`: it can be cancelled and asked whether it still runs.
/// Created, cancelled and read on the main thread; the worker only reads the stop token.
class TaskHandle
{
public:
    void cancel() { m_stop.request_stop(); }
    bool isCancelled() const { return m_stop.stop_requested(); }
    std::stop_token token() const { return m_stop.get_token(); }

private:
    std::stop_source m_stop;
};

/// Runs long work on a worker thread and delivers its outcome on the thread of a context object.
///
/// Called on the main thread with a `context` that lives there. `work(std::stop_token)` runs on the shared
/// thread pool; it checks the token and throws CancellationError when stopped. Its result is handed to
/// `done` and any exception (as an exception_ptr) to `failed`, both on the main thread through a queued
/// call, and only while the context still exists: nothing reaches a model that is gone. The returned handle
/// cancels the work; it does not wait for it.
struct Task
{
    template <typename Work, typename Done, typename Failed>
    static std::shared_ptr<TaskHandle> run(QObject* context, Work work, Done done, Failed failed)
    {
        using Result = std::invoke_result_t<Work, std::stop_token>;
        auto handle = std::make_shared<TaskHandle>();
        const std::stop_token token = handle->token();
        ensurePoolIsLargeEnough();
        QThreadPool::globalInstance()->start([context = QPointer<QObject>(context), token,
                                              work = std::move(work), done = std::move(done),
                                              failed = std::move(failed)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work(token);
                    postToMainThread(context, [done = std::move(done)]() mutable { done(); });
                } else {
                    auto result = std::make_shared<Result>(work(token));
                    postToMainThread(
                        context, [done = std::move(done), result]() mutable { done(std::move(*result)); });
                }
            } catch (...) {
                postToMainThread(context, [failed = std::move(failed),
                                           error = std::current_exception()]() mutable { failed(error); });
            }
        });
        return handle;
    }

private:
    // Scans and clean-ups hold a pool thread for minutes; keep room for short work beside them.
    static void ensurePoolIsLargeEnough()
    {
        auto* pool = QThreadPool::globalInstance();
        if (pool->maxThreadCount() < 16)
            pool->setMaxThreadCount(16);
    }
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
