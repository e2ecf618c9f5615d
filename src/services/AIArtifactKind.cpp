/*
 * Converts each AIArtifactKind case to its stored raw name and to the label shown to the user, and
 * parses a raw name back into a case. Parsing passes allArtifactKinds and the text to caseWithRaw,
 * so a new case must be added to that array and to both switches.
 */
#include "services/AIArtifactKind.h"

namespace brimvale {

QString toRaw(AIArtifactKind value)
{
    switch (value) {
    case AIArtifactKind::sessions:
        return QStringLiteral("sessions");
    case AIArtifactKind::configuration:
        return QStringLiteral("configuration");
    case AIArtifactKind::cache:
        return QStringLiteral("cache");
    case AIArtifactKind::logs:
        return QStringLiteral("logs");
    case AIArtifactKind::appData:
        return QStringLiteral("appData");
    }
    // Reached only for a value outside the declared cases, such as one cast from an integer; the
    // result is then empty.
    return {};
}

template <> std::optional<AIArtifactKind> fromRaw<AIArtifactKind>(QStringView raw)
{
    return caseWithRaw(allArtifactKinds, raw);
}

QString displayName(AIArtifactKind value)
{
    switch (value) {
    case AIArtifactKind::sessions:
        return QStringLiteral("Sessions & workspace state");
    case AIArtifactKind::configuration:
        return QStringLiteral("Configuration");
    case AIArtifactKind::cache:
        return QStringLiteral("Cache");
    case AIArtifactKind::logs:
        return QStringLiteral("Logs");
    case AIArtifactKind::appData:
        return QStringLiteral("Application data");
    }
    return {};
}

} // namespace brimvale
