/*
 * Maps each finding category to its stable text name and back; toRaw writes the name and fromRaw
 * reads it through the case list.
 */
#include "ai/model/AIHealthFindingCategory.h"

namespace brimvale {

QString toRaw(AIHealthFindingCategory value)
{
    switch (value) {
    case AIHealthFindingCategory::storage:
        return QStringLiteral("storage");
    case AIHealthFindingCategory::memory:
        return QStringLiteral("memory");
    case AIHealthFindingCategory::process:
        return QStringLiteral("process");
    case AIHealthFindingCategory::artifactGrowth:
        return QStringLiteral("artifactGrowth");
    case AIHealthFindingCategory::sessionStorage:
        return QStringLiteral("sessionStorage");
    case AIHealthFindingCategory::device:
        return QStringLiteral("device");
    }
    // A value outside the enumerators gets an empty string.
    return {};
}

template <> std::optional<AIHealthFindingCategory> fromRaw<AIHealthFindingCategory>(QStringView raw)
{
    // Parsing goes through allFindingCategories, so a new case must be added there as well as to
    // the switch above.
    return caseWithRaw(allFindingCategories, raw);
}

} // namespace brimvale
