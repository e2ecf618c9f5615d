/*
 * Derives an artifact's identifier from its tool's raw value and its path as stored, and its
 * growth since the last scan, given only when both sizes are plausible.
 */
#include "ai/model/AIArtifact.h"

#include "ai/model/PathText.h"

namespace brimvale {

QString AIArtifact::id() const
{
    return toRaw(tool) + QLatin1Char(':') + pathText(url);
}

std::optional<std::int64_t> AIArtifact::growth() const
{
    // Both within 0 … 2^62, so the difference cannot overflow.
    if (!previousSize || *previousSize < 0 || *previousSize > largestPlausibleSize || size < 0 ||
        size > largestPlausibleSize)
        return std::nullopt;
    return size - *previousSize;
}

} // namespace brimvale
