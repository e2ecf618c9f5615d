/*
 * Converts each safety level to its fixed word and back; the reverse lookup compares the text with
 * each level's word in turn.
 */
#include "cleanup/SafetyLevel.h"

namespace brimvale {

QString rawValue(SafetyLevel level)
{
    switch (level) {
    case SafetyLevel::safe:
        return QStringLiteral("Safe");
    case SafetyLevel::caution:
        return QStringLiteral("Caution");
    case SafetyLevel::risky:
        return QStringLiteral("Risky");
    }
    // Reached only for a value outside the enumerators.
    return {};
}

std::optional<SafetyLevel> safetyLevelFromRawValue(const QString& text)
{
    for (const SafetyLevel level : allSafetyLevels) {
        if (text == rawValue(level))
            return level;
    }
    return std::nullopt;
}

} // namespace brimvale
