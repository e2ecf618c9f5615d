/*
 * Checks Task::run, which runs work with a stop token on the global thread pool and hands its
 * result or its exception to callbacks on the thread of a context object. The tests cover delivery
 * of a value and of a thrown error, a cancel the work sees through its token, silence once the
 * context is deleted, and cancelNow, which answers at once with a cancellation and lends the pool
 * one more thread while the held work goes on.
 */
#include "base/Task.h"

#include "support/Wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

using namespace brimvale;

using brimvale::test::waitUntil;

TEST(Task, DeliversResultsAndFailuresOnTheContextThread)
{
    QObject context;
    std::optional<int> result;
    QThread* deliveredOn = nullptr;
    Task::run(
        &context, [](std::stop_token) { return 42; },
        [&](int value) {
            result = value;
            deliveredOn = QThread::currentThread();
        },
        [](std::exception_ptr) { FAIL(); });
    // Delivery comes later through the context's thread, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, 42);
    EXPECT_EQ(deliveredOn, context.thread());

    QString failure;
    Task::run(
        &context, [](std::stop_token) -> int { throw BrimvaleError(QStringLiteral("broken")); },
        [](int) { FAIL(); }, [&](std::exception_ptr error) { failure = errorMessage(error); });
    ASSERT_TRUE(waitUntil([&] { return !failure.isEmpty(); }));
    EXPECT_EQ(failure, QStringLiteral("broken"));
}

TEST(Task, CancelReachesTheWorkAndNothingReachesADeletedContext)
{
    auto context = std::make_unique<QObject>();
    std::atomic<bool> started = false;
    std::atomic<bool> finished = false;
    bool cancelled = false;
    auto handle = Task::run(
        context.get(),
        [&](std::stop_token token) {
            started = true;
            while (!token.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            finished = true;
            // The work ends by throwing CancellationError, which isCancellation recognizes in the
            // failure callback.
            throw CancellationError();
        },
        [] {}, [&](std::exception_ptr error) { cancelled = isCancellation(error); });
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    // cancel requests a stop on the token, which ends the loop above.
    handle->cancel();
    ASSERT_TRUE(waitUntil([&] { return cancelled; }));

    bool delivered = false;
    std::atomic<bool> release = false;
    Task::run(
        context.get(),
        [&](std::stop_token) {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 1;
        },
        [&](int) { delivered = true; }, [&](std::exception_ptr) { delivered = true; });
    // The context is deleted while the work still waits, and only then is the work released.
    context.reset();
    release = true;
    QThreadPool::globalInstance()->waitForDone();
    // waitForDone lets the work finish and processEvents delivers anything queued; neither
    // callback may run.
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
}

// Work that a folder which does not answer holds in the kernel never looks at its stop token: a cancel that
// answers at once hands the caller a cancellation now, drops what the work brings later, and lets go of its
// thread meanwhile (the pool takes one more). Work that has returned already answers as usual.
TEST(Task, CancelNowAnswersAtOnceAndDropsWhatTheHeldWorkBringsLater)
{
    QObject context;
    std::atomic<bool> release = false;
    std::atomic<bool> started = false;
    int answers = 0;
    bool cancelled = false;
    auto handle = Task::run(
        &context,
        [&](std::stop_token) {
            started = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 1;
        },
        [&](int) { ++answers; },
        [&](std::exception_ptr error) {
            ++answers;
            cancelled = isCancellation(error);
        });
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    // The work has not returned, so the first cancelNow succeeds.
    EXPECT_TRUE(handle->cancelNow());
    // The failure callback ran inside cancelNow, not on a later turn of events.
    EXPECT_EQ(answers, 1) << "answered during the call";
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(handle->isCancelled());
    // The pool's limit rises by one while the held thread is lent out.
    EXPECT_EQ(QThreadPool::globalInstance()->maxThreadCount(), threads + 1) << "the held thread is let go";
    EXPECT_FALSE(handle->cancelNow()) << "once";
    release = true;
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 1) << "the result that came later reached nobody";
    EXPECT_EQ(QThreadPool::globalInstance()->maxThreadCount(), threads) << "the thread is the pool's again";

    // Returned already, its result on the way: delivered as usual.
    std::optional<int> result;
    auto returned = Task::run(
        &context, [](std::stop_token) { return 7; }, [&](int value) { result = value; },
        [](std::exception_ptr) { FAIL(); });
    // Waiting for the pool makes sure the work has returned before cancelNow, which then declines
    // and leaves the result to arrive as usual.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FALSE(returned->cancelNow());
    QCoreApplication::processEvents();
    EXPECT_EQ(result, 7);
}
