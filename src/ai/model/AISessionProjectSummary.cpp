/*
 * Describes one project's sessions: an identifier and a name taken from the project path, agent
 * counts, the summed size, and a severity graded from that sum and from the largest session.
 */
#include "ai/model/AISessionProjectSummary.h"

#include "ai/model/PathText.h"

#include <algorithm>

namespace brimvale {
namespace {

constexpr std::int64_t mebibyte = 1024 * 1024;
constexpr std::int64_t gibibyte = 1024 * mebibyte;

} // namespace

QString AISessionProjectSummary::id() const
{
    return projectURL ? pathText(*projectURL) : QStringLiteral("unmapped");
}

QString AISessionProjectSummary::displayName() const
{
    return projectURL ? lastComponentText(*projectURL) : QStringLiteral("Unmapped sessions");
}

std::int64_t AISessionProjectSummary::agentSessionCount() const
{
    return std::count_if(sessions.begin(), sessions.end(), [](const AISessionRecord& session) {
        return session.role != AISessionRole::primary;
    });
}

std::int64_t AISessionProjectSummary::totalSize() const
{
    std::int64_t total = 0;
    for (const auto& session : sessions)
        total += session.size;
    return total;
}

AIHealthSeverity AISessionProjectSummary::severity() const
{
    // Tests whether any one session reaches the threshold, which stands in for the largest session
    // without sorting.
    const auto largest = [this](std::int64_t threshold) {
        return std::any_of(sessions.begin(), sessions.end(),
                           [threshold](const AISessionRecord& session) { return session.size >= threshold; });
    };
    const std::int64_t total = totalSize();
    // Critical is checked first, so a project that meets both grades is critical: 3 GiB in one
    // session gives critical, while 3 GiB spread as twelve 256 MiB sessions gives warning.
    if (total >= 10 * gibibyte || largest(gibibyte))
        return AIHealthSeverity::critical;
    if (total >= 2 * gibibyte || largest(256 * mebibyte))
        return AIHealthSeverity::warning;
    return AIHealthSeverity::info;
}

} // namespace brimvale
