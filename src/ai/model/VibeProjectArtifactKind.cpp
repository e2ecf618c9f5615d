/*
 * Converts each artifact kind to and from its stored raw text; fromRaw passes `raw` and the full
 * list of kinds to caseWithRaw.
 */
#include "ai/model/VibeProjectArtifactKind.h"

namespace brimvale {

QString toRaw(VibeProjectArtifactKind value)
{
    switch (value) {
    case VibeProjectArtifactKind::dependencies:
        return QStringLiteral("dependencies");
    case VibeProjectArtifactKind::buildOutput:
        return QStringLiteral("buildOutput");
    case VibeProjectArtifactKind::cache:
        return QStringLiteral("cache");
    case VibeProjectArtifactKind::agentWorktrees:
        return QStringLiteral("agentWorktrees");
    }
    // Reached only by a value outside the four cases, such as an integer cast; it yields an empty
    // string.
    return {};
}

template <> std::optional<VibeProjectArtifactKind> fromRaw<VibeProjectArtifactKind>(QStringView raw)
{
    return caseWithRaw(allProjectArtifactKinds, raw);
}

} // namespace brimvale
