#pragma once

#include "cleanup/CleanupCategory.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace brimvale {

/// `a + b` for byte counts (both at least 0), held at the largest 64-bit value instead of overflowing.
constexpr std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max()
                                                            : a + b;
}

/// The outcome of one clean-up scan. A plain value; any thread.
struct CleanupResult
{
    std::vector<CleanupCategory> categories; ///< every category that found at least one item, in scan order
    /// What removing all their items frees (`CleanupItem::freedTogether`; saturating at the largest value).
    std::int64_t totalCleanableSize = 0;
    double scanDuration = 0; ///< seconds from the start of the scan to the result
};

} // namespace brimvale
