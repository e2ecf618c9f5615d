#pragma once

#include "base/RawValue.h"

#include <QString>
#include <QStringView>
#include <array>

namespace brimvale {

/// How a project was recognised: `confirmedAI` when a marker of an AI tool is present,
/// `projectCandidate` when only project manifests were found. The raw value of each case is its name; raw
/// values are stable and must not change.
enum class VibeProjectDetection
{
    confirmedAI,
    projectCandidate,
};

inline constexpr std::array allProjectDetections = {
    VibeProjectDetection::confirmedAI,
    VibeProjectDetection::projectCandidate,
};

template <> struct RawValue<VibeProjectDetection>
{
    using Type = QStringView;
};

QString toRaw(VibeProjectDetection value);
template <> std::optional<VibeProjectDetection> fromRaw<VibeProjectDetection>(QStringView raw);

} // namespace brimvale
