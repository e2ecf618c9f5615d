#pragma once

#include "deletion/CleanupOperation.h"
#include "services/AIToolKind.h"

#include <QString>
#include <cstdint>
#include <set>
#include <vector>

namespace brimvale {

/// What one Safe Clean or Full Clean run did, as the AI Tool Health screen reports it.
struct AICleanupTally
{
    /// Safe Clean: the candidates (the review's items) of which anything moved to the Trash; Full Clean:
    /// the data roots moved.
    std::int64_t movedCount = 0;
    std::int64_t movedBytes = 0;       ///< their bytes as measured by the scan
    std::vector<QString> notMoved;     ///< one line per item refused or not moved for another reason
    std::set<AIToolKind> skippedTools; ///< tools left alone because they ran (or, Full Clean, were installed)
    /// The reviewed items (Safe Clean's folders, Full Clean's roots) that never reached the deletion service:
    /// their tool ran or was installed again, or they failed a check. No operation records them.
    std::int64_t leftOutCount = 0;
    std::vector<QString> notes;        ///< further lines, such as a history that could not be saved
    /// The record of every deletion run that had items (one per folder or data root), in order: together
    /// they are the clean-up the result banner sums up.
    std::vector<CleanupOperation> operations;
};

} // namespace brimvale
