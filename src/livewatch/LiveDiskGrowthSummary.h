#pragma once

#include "livewatch/LiveDiskGrowthEvent.h"

#include <QDateTime>
#include <cstdint>
#include <vector>

namespace brimvale {

/// What the history says about the last 24 hours: the events recorded at `now` minus 86,400 s or later
/// (exactly 24 hours ago counts). Sums stop at the 64-bit limit rather than wrap. Pure; any thread.
struct LiveDiskGrowthSummary
{
    /// The length of the window.
    static constexpr std::int64_t windowSeconds = 86'400;
    /// A change of at least this many bytes is rapid growth (1 GiB); a decrease never is.
    static constexpr std::int64_t rapidGrowthBytes = 1'073'741'824;

    /// The sum of the increases in the window.
    std::int64_t growth = 0;
    /// The sum of the decreases in the window, as a positive number.
    std::int64_t shrink = 0;
    /// The number of increases in the window of at least `rapidGrowthBytes`.
    int rapidGrowthCount = 0;

    static LiveDiskGrowthSummary of(const std::vector<LiveDiskGrowthEvent>& events, const QDateTime& now);
};

} // namespace brimvale
