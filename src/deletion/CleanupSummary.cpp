#include "deletion/CleanupSummary.h"

namespace brimvale {

CleanupSummary CleanupSummary::of(const std::vector<CleanupOperation>& operations)
{
    CleanupSummary summary;
    if (operations.empty())
        return summary;
    summary.freeSpaceChange = 0;
    summary.permanentOnly = true;
    for (const auto& operation : operations) {
        const std::int64_t succeeded = operation.succeededCount();
        summary.permanentOnly = summary.permanentOnly && operation.permanent;
        summary.itemCount += static_cast<std::int64_t>(operation.items.size());
        (operation.permanent ? summary.deletedCount : summary.movedCount) += succeeded;
        summary.partlyDoneCount += operation.partlyDoneCount();
        summary.processedBytes += operation.processedBytes();
        summary.hasPartialMeasurement = summary.hasPartialMeasurement || operation.hasPartialMeasurement();
        const auto change = operation.freeSpaceChange();
        if (change && summary.freeSpaceChange)
            *summary.freeSpaceChange += *change;
        else
            summary.freeSpaceChange.reset();
    }
    return summary;
}

} // namespace brimvale
