/*
 * Checks LiveDiskGrowthSummary::of against a fixed `now`. It sums rises into growth and falls into
 * shrink over the last 24 hours, bounds included. It counts rises of at least 1 GiB as rapid, and
 * both sums stop at the 64-bit maximum instead of wrapping.
 */
#include "livewatch/LiveDiskGrowthSummary.h"

#include <gtest/gtest.h>
#include <limits>

namespace bv = brimvale;

namespace {

// 2^30 bytes, the rapid-growth threshold.
constexpr std::int64_t GiB = 1'073'741'824;

// Builds an event with fresh ids, folder name "f" and no changed path. The cases vary only its
// time and its two sizes.
bv::LiveDiskGrowthEvent change(const QDateTime& recordedAt, std::int64_t previous, std::int64_t current)
{
    return {QUuid::createUuid(), QUuid::createUuid(), "f", std::nullopt, recordedAt, previous, current};
}

} // namespace

TEST(LiveDiskGrowthSummary, SumsTheLastDayByDirection)
{
    const QDateTime now(QDate(2025, 3, 4), QTime(15, 7), Qt::UTC);
    const struct
    {
        const char* name;
        std::vector<bv::LiveDiskGrowthEvent> events;
        std::int64_t growth;
        std::int64_t shrink;
        int rapid;
    } cases[] = {
        {"empty history", {}, 0, 0, 0},
        {"exactly 24 hours ago counts", {change(now.addSecs(-86'400), 1, 1 + 5'000'000)}, 5'000'000, 0, 0},
        {"a second earlier does not", {change(now.addSecs(-86'401), 1, 1 + 5'000'000)}, 0, 0, 0},
        {"exactly 1 GiB is rapid", {change(now, 1, 1 + GiB)}, GiB, 0, 1},
        {"a byte less is not", {change(now, 1, GiB)}, GiB - 1, 0, 0},
        {"minus 5 GiB only shrinks", {change(now, 6 * GiB, GiB)}, 0, 5 * GiB, 0},
        {"both directions add up",
         {change(now, 1, 1 + 2 * GiB), change(now.addSecs(-60), 3 * GiB, GiB), change(now, 10, 20)},
         2 * GiB + 10,
         2 * GiB,
         1},
        {"sums stop at the 64-bit limit",
         {change(now, 0, std::numeric_limits<std::int64_t>::max()), change(now, 0, 5),
          change(now, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min())},
         std::numeric_limits<std::int64_t>::max(),
         std::numeric_limits<std::int64_t>::max(),
         1},
    };
    // In the last case, max + 5 would overflow, so growth stays at max. The fall from max to min
    // is 2^64 − 1, which no int64 holds, so shrink stops at max too. Only the first change is a
    // rapid rise.
    for (const auto& c : cases) {
        // Names the case in any failure message, since every case shares one loop.
        SCOPED_TRACE(c.name);
        const auto summary = bv::LiveDiskGrowthSummary::of(c.events, now);
        EXPECT_EQ(summary.growth, c.growth);
        EXPECT_EQ(summary.shrink, c.shrink);
        EXPECT_EQ(summary.rapidGrowthCount, c.rapid);
    }
}
