/*
 * Builds identifiers for Full Clean's roots and per-tool candidates, and sums a candidate's roots
 * through one DiskUsageCount so that files they share count once.
 */
#include "ai/model/AIFullCleanupCandidate.h"

#include "ai/model/PathText.h"

namespace brimvale {

QString AIFullCleanupLocation::id() const
{
    return QStringLiteral("full-clean:") + toRaw(tool) + QLatin1Char(':') + pathText(url);
}

// One per tool and without a path, so it differs from each of that tool's location identifiers.
QString AIFullCleanupCandidate::id() const
{
    return QStringLiteral("full-clean:") + toRaw(tool);
}

std::int64_t AIFullCleanupCandidate::totalSize() const
{
    return fullCleanupTogether(locations).bytes();
}

std::int64_t AIFullCleanupCandidate::totalFreedBytes() const
{
    return fullCleanupTogether(locations).freedBytes();
}

DiskUsageCount fullCleanupTogether(const std::vector<AIFullCleanupLocation>& locations)
{
    DiskUsageCount count;
    for (const auto& location : locations)
        count.addShare(location.size, location.freesBytes(), location.sharedFiles);
    return count;
}

} // namespace brimvale
