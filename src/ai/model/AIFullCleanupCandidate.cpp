#include "ai/model/AIFullCleanupCandidate.h"

#include "ai/model/PathText.h"

namespace brimvale {

QString AIFullCleanupLocation::id() const
{
    return QStringLiteral("full-clean:") + toRaw(tool) + QLatin1Char(':') + pathText(url);
}

QString AIFullCleanupCandidate::id() const
{
    return QStringLiteral("full-clean:") + toRaw(tool);
}

std::int64_t AIFullCleanupCandidate::totalSize() const
{
    std::int64_t total = 0;
    for (const auto& location : locations)
        total += location.size;
    return total;
}

} // namespace brimvale
