#pragma once

#include "deletion/CleanupOperation.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace brimvale {

/// The figures of one clean-up the user confirmed, which the deletion service may have run as several
/// operations (Safe Clean and Full Clean run once per folder). Each operation stays in the history as
/// written; this only adds them up for the result banner and the screens' own result lines. A plain value;
/// any thread.
struct CleanupSummary
{
    std::int64_t itemCount = 0;         ///< every item of every operation
    std::int64_t deletedCount = 0;      ///< succeeded items removed for good (`removesForGood`)
    std::int64_t movedCount = 0;        ///< succeeded items moved to the Trash
    std::int64_t partlyDoneCount = 0;   ///< items that failed part-way (`CleanupOperation::Item::partlyDone`)
    std::int64_t processedBytes = 0;    ///< the operations' processed bytes, summed
    bool hasPartialMeasurement = false; ///< some operation's processed bytes are a lower bound
    /// There are operations, and each one bypassed the Trash: a permanent run, or a run whose every item lay
    /// in a trash already and so was to go for good (`CleanupOperation::Item::purgedFromTrash`).
    bool forGoodOnly = false;
    /// The operations' free-space changes, summed (the runs follow one another, so their changes add up to
    /// the clean-up's); absent when there is no operation or any operation's change is absent.
    std::optional<std::int64_t> freeSpaceChange;

    /// Items of the clean-up that the screen left out before any run (a running tool's cache): no operation
    /// records them, yet they were skipped. Set by the caller; `of` leaves it 0.
    std::int64_t leftOutCount = 0;

    std::int64_t succeededCount() const { return deletedCount + movedCount; }
    /// The items skipped or failed with nothing of them removed: those of the operations, and those left out
    /// before them.
    std::int64_t notDoneCount() const
    {
        return itemCount - succeededCount() - partlyDoneCount + leftOutCount;
    }

    static CleanupSummary of(const std::vector<CleanupOperation>& operations);
    static CleanupSummary of(const CleanupOperation& operation) { return of(std::vector{operation}); }
};

} // namespace brimvale
