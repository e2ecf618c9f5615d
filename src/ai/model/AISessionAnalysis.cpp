/*
 * Sums and counts the analysis's sessions by walking them through forEachSession, projects in
 * order and then the unmapped sessions, so every figure covers the same sessions in the same
 * order.
 */
#include "ai/model/AISessionAnalysis.h"

namespace brimvale {

std::vector<AISessionRecord> AISessionAnalysis::allSessions() const
{
    std::vector<AISessionRecord> sessions;
    forEachSession([&sessions](const AISessionRecord& session) { sessions.push_back(session); });
    return sessions;
}

std::int64_t AISessionAnalysis::archivedSize() const
{
    std::int64_t total = 0;
    forEachSession([&total](const AISessionRecord& session) {
        if (session.isArchived)
            total += session.size;
    });
    return total;
}

std::int64_t AISessionAnalysis::agentSessionSize() const
{
    std::int64_t total = 0;
    forEachSession([&total](const AISessionRecord& session) {
        // Every role besides primary counts as an agent session: sub-agent, sidechain and
        // workflow.
        if (session.role != AISessionRole::primary)
            total += session.size;
    });
    return total;
}

std::int64_t AISessionAnalysis::agentSessionCount() const
{
    std::int64_t count = 0;
    forEachSession([&count](const AISessionRecord& session) {
        if (session.role != AISessionRole::primary)
            ++count;
    });
    return count;
}

std::int64_t AISessionAnalysis::largeSessionCount() const
{
    // 256 MiB is 268,435,456 bytes; a session of exactly that size counts.
    constexpr std::int64_t largeSession = 256LL * 1024 * 1024;
    std::int64_t count = 0;
    forEachSession([&count](const AISessionRecord& session) {
        if (session.size >= largeSession)
            ++count;
    });
    return count;
}

std::optional<AISessionRecord> AISessionAnalysis::largestSession() const
{
    const AISessionRecord* largest = nullptr;
    forEachSession([&largest](const AISessionRecord& session) {
        // Strict greater-than keeps the first of equal sizes. The pointer stays valid because it
        // points into this analysis's own vectors, and the session is copied out only at the end.
        if (!largest || session.size > largest->size)
            largest = &session;
    });
    if (!largest)
        return std::nullopt;
    return *largest;
}

} // namespace brimvale
