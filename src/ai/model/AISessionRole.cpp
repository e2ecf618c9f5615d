/*
 * Maps each session role to its stable raw name and back, and to the label shown for an untitled
 * session; both switches must gain every new case.
 */
#include "ai/model/AISessionRole.h"

namespace brimvale {

QString toRaw(AISessionRole value)
{
    switch (value) {
    case AISessionRole::primary:
        return QStringLiteral("primary");
    case AISessionRole::subagent:
        return QStringLiteral("subagent");
    case AISessionRole::sidechain:
        return QStringLiteral("sidechain");
    case AISessionRole::workflow:
        return QStringLiteral("workflow");
    }
    // A value outside the enumerators gets an empty string.
    return {};
}

template <> std::optional<AISessionRole> fromRaw<AISessionRole>(QStringView raw)
{
    // Parsing goes through allSessionRoles, which must list every role as well.
    return caseWithRaw(allSessionRoles, raw);
}

QString label(AISessionRole value)
{
    switch (value) {
    case AISessionRole::primary:
        return QStringLiteral("Main session");
    case AISessionRole::subagent:
        return QStringLiteral("Sub-agent");
    case AISessionRole::sidechain:
        return QStringLiteral("Sidechain");
    case AISessionRole::workflow:
        return QStringLiteral("Agent workflow");
    }
    return {};
}

} // namespace brimvale
