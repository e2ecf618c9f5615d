#pragma once

#include "ai/model/AIHealthSeverity.h"
#include "ai/model/AISessionRecord.h"

#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace brimvale {

/// The sessions of one project folder (largest first). Without `projectURL` it stands for the sessions
/// that belong to no project; the analysis itself keeps those in `unmappedSessions`.
struct AISessionProjectSummary
{
    std::optional<std::filesystem::path> projectURL;
    std::vector<AISessionRecord> sessions;

    /// The path of the project folder, or "unmapped".
    QString id() const;
    /// The project folder's last component, or "Unmapped sessions".
    QString displayName() const;
    /// How many sessions are not main sessions.
    std::int64_t agentSessionCount() const;
    /// The summed size of the sessions.
    std::int64_t totalSize() const;
    /// critical: 10 GiB in all or one session of 1 GiB; warning: 2 GiB in all or one of 256 MiB; else info.
    AIHealthSeverity severity() const;
};

} // namespace brimvale
