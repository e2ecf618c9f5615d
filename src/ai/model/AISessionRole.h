#pragma once

#include "base/RawValue.h"

#include <QString>
#include <QStringView>
#include <array>

namespace brimvale {

/// The role of one session transcript. The raw value of each case is its name; raw values are stable and must
/// not change.
enum class AISessionRole
{
    primary,
    subagent,
    sidechain,
    workflow,
};

inline constexpr std::array allSessionRoles = {
    AISessionRole::primary,
    AISessionRole::subagent,
    AISessionRole::sidechain,
    AISessionRole::workflow,
};

template <> struct RawValue<AISessionRole>
{
    using Type = QStringView;
};

QString toRaw(AISessionRole value);
template <> std::optional<AISessionRole> fromRaw<AISessionRole>(QStringView raw);

/// The label a session without a title is shown by: "Main session", "Sub-agent", "Sidechain",
/// "Agent workflow".
QString label(AISessionRole value);

} // namespace brimvale
