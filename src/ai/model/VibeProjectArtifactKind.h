#pragma once

#include "base/RawValue.h"

#include <QString>
#include <QStringView>
#include <array>

namespace brimvale {

/// The kind of a generated folder inside a project. The raw value of each case is its name; raw values are
/// stable and must not change.
enum class VibeProjectArtifactKind
{
    dependencies,
    buildOutput,
    cache,
    agentWorktrees,
};

inline constexpr std::array allProjectArtifactKinds = {
    VibeProjectArtifactKind::dependencies,
    VibeProjectArtifactKind::buildOutput,
    VibeProjectArtifactKind::cache,
    VibeProjectArtifactKind::agentWorktrees,
};

template <> struct RawValue<VibeProjectArtifactKind>
{
    using Type = QStringView;
};

QString toRaw(VibeProjectArtifactKind value);
template <> std::optional<VibeProjectArtifactKind> fromRaw<VibeProjectArtifactKind>(QStringView raw);

} // namespace brimvale
