#pragma once

#include "base/RawValue.h"

#include <array>

namespace brimvale {

/// How serious a finding or insight is. Ordered by raw value: info < warning < critical.
/// Raw values are stable (they appear in insight identifiers) and must not change.
enum class AIHealthSeverity : int
{
    info = 0,
    warning = 1,
    critical = 2,
};

inline constexpr std::array allHealthSeverities = {AIHealthSeverity::info, AIHealthSeverity::warning,
                                                   AIHealthSeverity::critical};

template <> struct RawValue<AIHealthSeverity>
{
    using Type = int;
};

constexpr int toRaw(AIHealthSeverity severity)
{
    return static_cast<int>(severity);
}

/// 0, 1 and 2 give their case; any other integer gives nothing.
template <> inline std::optional<AIHealthSeverity> fromRaw<AIHealthSeverity>(int raw)
{
    if (raw < 0 || raw > 2)
        return std::nullopt;
    return static_cast<AIHealthSeverity>(raw);
}

} // namespace brimvale
