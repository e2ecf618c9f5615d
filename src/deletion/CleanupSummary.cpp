/*
 * Adds up several recorded operations of one confirmed clean-up into the figures shown to the
 * user. It counts items, splits the succeeded ones between removed for good and moved, and sums
 * processed bytes. The free-space total is kept only while every operation reports a change.
 */
#include "deletion/CleanupSummary.h"

#include <algorithm>

namespace brimvale {

CleanupSummary CleanupSummary::of(const std::vector<CleanupOperation>& operations)
{
    CleanupSummary summary;
    if (operations.empty())
        return summary;
    // Starts from 0 only when there are operations, so an empty list leaves the change absent and
    // `forGoodOnly` false.
    summary.freeSpaceChange = 0;
    summary.forGoodOnly = true;
    for (const auto& operation : operations) {
        // An operation with no items counts as not all purged, so a non-permanent empty run clears
        // `forGoodOnly`.
        const bool everyItemPurged =
            !operation.items.empty() && std::all_of(operation.items.begin(), operation.items.end(),
                                                    [](const auto& item) { return item.purgedFromTrash; });
        summary.forGoodOnly = summary.forGoodOnly && (operation.permanent || everyItemPurged);
        summary.itemCount += static_cast<std::int64_t>(operation.items.size());
        // A run that moved its items may have removed some for good: those already in a trash.
        for (const auto& item : operation.items) {
            if (item.succeeded())
                ++(operation.removesForGood(item) ? summary.deletedCount : summary.movedCount);
        }
        summary.partlyDoneCount += operation.partlyDoneCount();
        summary.processedBytes += operation.processedBytes();
        summary.hasPartialMeasurement = summary.hasPartialMeasurement || operation.hasPartialMeasurement();
        const auto change = operation.freeSpaceChange();
        // Once any operation lacks a change, the total is reset, and it stays absent for all later
        // operations.
        if (change && summary.freeSpaceChange)
            *summary.freeSpaceChange += *change;
        else
            summary.freeSpaceChange.reset();
    }
    return summary;
}

} // namespace brimvale
