#pragma once

#include "cleanup/CleanupCategory.h"

#include <cstdint>
#include <vector>

namespace brimvale {

/// The outcome of one clean-up scan. A plain value; any thread.
struct CleanupResult
{
    std::vector<CleanupCategory> categories; ///< every category that found at least one item, in scan order
    std::int64_t totalCleanableSize = 0; ///< the sizes of all their items (saturating at the largest value)
    double scanDuration = 0;             ///< seconds from the start of the scan to the result
};

} // namespace brimvale
