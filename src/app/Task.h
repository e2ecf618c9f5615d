#pragma once

#include "services/BrimvaleError.h"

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

/// Calls `function` on the thread of `context` through its event queue, unless `context` is gone by then.
/// Safe from any thread; the usual way for progress and results to reach a screen model.
template <typename Function>
void postToObject(QObject* context, Function&& function)
{
    QPointer<QObject> guard(context);
    QMetaObject::invokeMethod(
        context,
        [guard, function = std::forward<Function>(function)]() mutable {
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
/// `work(std::stop_token)` runs on the shared thread pool; it checks the token and throws CancellationError
/// when stopped. Its result is handed to `done` and any exception (as an exception_ptr) to `failed`, both on
/// the context's thread through a queued call, and only while the context still exists: nothing reaches a
/// model that is gone. The returned handle cancels the work; it does not wait for it.
struct Task
{
    template <typename Work, typename Done, typename Failed>
    static std::shared_ptr<TaskHandle> run(QObject* context, Work work, Done done, Failed failed)
    {
        using Result = std::invoke_result_t<Work, std::stop_token>;
        auto handle = std::make_shared<TaskHandle>();
        const std::stop_token token = handle->token();
        ensurePoolIsLargeEnough();
        QThreadPool::globalInstance()->start(
            [context = QPointer<QObject>(context), token, work = std::move(work), done = std::move(done),
             failed = std::move(failed)]() mutable {
                try {
                    if constexpr (std::is_void_v<Result>) {
                        work(token);
                        if (context)
                            postToObject(context.data(), [done = std::move(done)]() mutable { done(); });
                    } else {
                        auto result = std::make_shared<Result>(work(token));
                        if (context)
                            postToObject(context.data(), [done = std::move(done), result]() mutable {
                                done(std::move(*result));
                            });
                    }
                } catch (...) {
                    auto error = std::current_exception();
                    if (context)
                        postToObject(context.data(), [failed = std::move(failed), error]() mutable {
                            failed(error);
                        });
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
