#pragma once

#include "base/RawValue.h"

#include <QString>
#include <QStringView>
#include <array>

namespace brimvale {

/// What an AI tool data location holds. The raw value of each case is its name; raw values are stable and
/// must not change.
enum class AIArtifactKind
{
    sessions,
    configuration,
    cache,
    logs,
    appData,
};

inline constexpr std::array allArtifactKinds = {
    AIArtifactKind::sessions, AIArtifactKind::configuration, AIArtifactKind::cache,
    AIArtifactKind::logs,     AIArtifactKind::appData,
};

template <> struct RawValue<AIArtifactKind>
{
    using Type = QStringView;
};

QString toRaw(AIArtifactKind value);
template <> std::optional<AIArtifactKind> fromRaw<AIArtifactKind>(QStringView raw);

/// The label the screens and the Safe Clean texts use: "Sessions & workspace state", "Configuration",
/// "Cache", "Logs", "Application data".
QString displayName(AIArtifactKind value);

} // namespace brimvale
