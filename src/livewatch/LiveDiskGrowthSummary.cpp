/*
 * Sums the increases and the decreases of the events recorded within the last windowSeconds, and
 * counts the rapid increases. Both sums saturate at the 64-bit maximum.
 */
#include "livewatch/LiveDiskGrowthSummary.h"

#include <limits>

namespace brimvale {
namespace {

std::int64_t saturatingAdd(std::int64_t sum, std::int64_t amount)
{
    std::int64_t result = 0;
    // Both inputs are never negative here, since the sum starts at 0 and only positive amounts are
    // added. So only the upper limit can be passed, and there the sum stops.
    return __builtin_add_overflow(sum, amount, &result) ? std::numeric_limits<std::int64_t>::max() : result;
}

} // namespace

LiveDiskGrowthSummary LiveDiskGrowthSummary::of(const std::vector<LiveDiskGrowthEvent>& events,
                                                const QDateTime& now)
{
    const QDateTime cutoff = now.addSecs(-windowSeconds);
    LiveDiskGrowthSummary summary;
    for (const auto& event : events) {
        // An event exactly at the cutoff is kept, and event order does not matter; a zero change
        // adds to neither sum.
        if (event.recordedAt < cutoff)
            continue;
        const std::int64_t change = event.change();
        if (change > 0) {
            summary.growth = saturatingAdd(summary.growth, change);
            if (change >= rapidGrowthBytes)
                ++summary.rapidGrowthCount;
        } else if (change < 0) {
            // The most negative change has no positive twin; one byte less reads the same.
            const std::int64_t given = change == std::numeric_limits<std::int64_t>::min()
                                           ? std::numeric_limits<std::int64_t>::max()
                                           : -change;
            summary.shrink = saturatingAdd(summary.shrink, given);
        }
    }
    return summary;
}

} // namespace brimvale
