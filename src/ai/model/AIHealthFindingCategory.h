#pragma once

#include "base/RawValue.h"

#include <QString>
#include <QStringView>
#include <array>

namespace brimvale {

/// What a health finding is about. The raw value of each case is its name; raw values are stable and must not
/// change.
enum class AIHealthFindingCategory
{
    storage,
    memory,
    process,
    artifactGrowth,
    sessionStorage,
    device,
};

inline constexpr std::array allFindingCategories = {
    AIHealthFindingCategory::storage,        AIHealthFindingCategory::memory,
    AIHealthFindingCategory::process,        AIHealthFindingCategory::artifactGrowth,
    AIHealthFindingCategory::sessionStorage, AIHealthFindingCategory::device,
};

template <> struct RawValue<AIHealthFindingCategory>
{
    using Type = QStringView;
};

QString toRaw(AIHealthFindingCategory value);
template <> std::optional<AIHealthFindingCategory> fromRaw<AIHealthFindingCategory>(QStringView raw);

} // namespace brimvale
