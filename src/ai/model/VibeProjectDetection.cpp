/*
 * Converts project detection values to and from their stored raw names; fromRaw passes `raw` and
 * both cases to caseWithRaw.
 */
#include "ai/model/VibeProjectDetection.h"

namespace brimvale {

QString toRaw(VibeProjectDetection value)
{
    switch (value) {
    case VibeProjectDetection::confirmedAI:
        return QStringLiteral("confirmedAI");
    case VibeProjectDetection::projectCandidate:
        return QStringLiteral("projectCandidate");
    }
    return {};
}

template <> std::optional<VibeProjectDetection> fromRaw<VibeProjectDetection>(QStringView raw)
{
    return caseWithRaw(allProjectDetections, raw);
}

} // namespace brimvale
