#pragma once

#include "ai/model/AISessionProjectSummary.h"
#include "ai/model/AISessionRecord.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace brimvale {

/// The sessions of Codex and Claude Code grouped by project: `projects` largest summed size first, and
/// the sessions without a project folder apart. A default-made analysis is the empty one, which the
/// session analysis returns when it is cancelled.
struct AISessionAnalysis
{
    std::vector<AISessionProjectSummary> projects;
    std::vector<AISessionRecord> unmappedSessions;

    bool isEmpty() const { return projects.empty() && unmappedSessions.empty(); }

    /// Every project's sessions in project order, then the unmapped sessions.
    std::vector<AISessionRecord> allSessions() const;
    /// The summed size of the archived sessions.
    std::int64_t archivedSize() const;
    /// The summed size of the sessions that are not main sessions.
    std::int64_t agentSessionSize() const;
    /// How many sessions are not main sessions.
    std::int64_t agentSessionCount() const;
    /// How many sessions are at least 256 MiB.
    std::int64_t largeSessionCount() const;
    /// The largest session; the first of equal ones in `allSessions` order; absent without sessions.
    std::optional<AISessionRecord> largestSession() const;

    /// Calls `visit` for every session in `allSessions` order, without copying them.
    template <typename Visit> void forEachSession(Visit&& visit) const
    {
        for (const auto& project : projects) {
            for (const auto& session : project.sessions)
                visit(session);
        }
        for (const auto& session : unmappedSessions)
            visit(session);
    }
};

} // namespace brimvale
