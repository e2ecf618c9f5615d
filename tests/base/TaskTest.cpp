#include "base/Task.h"

#include "support/Wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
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
            throw CancellationError();
        },
        [] {}, [&](std::exception_ptr error) { cancelled = isCancellation(error); });
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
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
    context.reset();
    release = true;
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
}
