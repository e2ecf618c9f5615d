/*
 * Checks releaseBeside: it takes a shared pointer by move and drops that reference on another
 * thread, where the object is freed only if the reference was the last one.
 */
#include "base/ReleaseBeside.h"

#include "support/Wait.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace brimvale;

TEST(ReleaseBeside, TheLastReferenceGoesOnAnotherThreadAndAnyOtherStays)
{
    std::atomic<bool> freed = false;
    std::thread::id freedOn;
    const auto here = std::this_thread::get_id();
    // The deleter records the thread it runs on and sets the flag last, so a true flag means
    // freedOn is already set.
    auto object = std::shared_ptr<int>(new int(7), [&](int* value) {
        freedOn = std::this_thread::get_id();
        delete value;
        freed = true;
    });

    // Another holder keeps it alive: only the reference goes.
    auto kept = object;
    releaseBeside(std::move(object));
    EXPECT_EQ(object, nullptr);
    // The reference is dropped elsewhere and later, so the test waits until only kept holds the
    // object.
    EXPECT_TRUE(brimvale::test::waitUntil([&] { return kept.use_count() == 1; }));
    EXPECT_FALSE(freed);
    EXPECT_EQ(*kept, 7);

    releaseBeside(std::move(kept));
    EXPECT_TRUE(brimvale::test::waitUntil([&] { return freed.load(); }));
    EXPECT_NE(freedOn, here);
    // An empty pointer is accepted and has nothing to drop.
    releaseBeside(nullptr); // nothing to let go of
}
