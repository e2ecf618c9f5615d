#pragma once

#include <QString>
#include <array>
#include <optional>

namespace brimvale {

/// How safe it is to remove a clean-up category or item. No order is defined between the levels.
enum class SafetyLevel
{
    safe,
    caution,
    risky,
};

/// Every level, in the order safe, caution, risky.
inline constexpr std::array allSafetyLevels{SafetyLevel::safe, SafetyLevel::caution, SafetyLevel::risky};

/// "Safe", "Caution" or "Risky": the level's stored and shown word, also the risk text of a review line.
/// Must not change.
QString rawValue(SafetyLevel level);

/// The level whose raw value is exactly `text` (whole text, case-sensitive); nothing for any other text.
std::optional<SafetyLevel> safetyLevelFromRawValue(const QString& text);

} // namespace brimvale
