#pragma once

#include "ai/model/AICleanupCandidate.h"
#include "ai/model/AICleanupTally.h"
#include "ai/model/AIFullCleanupCandidate.h"
#include "ai/model/AIHealthReport.h"

#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace brimvale {

/// What the AI Tool Health screen asks of the health monitor: the scan, the two clean-ups, adding project
/// roots.
///
/// Threading: `scan`, `performSafeCleanup`, `performFullCleanup` and `addProjectFolders` block their
/// calling thread (a worker, never the main thread); the model runs at most one of them at a time, except
/// that adding folders may overlap a scan. Progress handlers are called on that worker. A stop request
/// makes `scan` return no report; the clean-ups stop between items and report what they moved.
class AIHealthEngine
{
public:
    using StatusProgress = std::function<void(const QString& status)>;

    virtual ~AIHealthEngine() = default;

    /// One health scan; nothing when it was stopped before it completed.
    virtual std::optional<AIHealthReport> scan(bool hasFullDiskAccess, const StatusProgress& progress,
                                               std::stop_token stop) = 0;
    /// Re-checks each candidate and moves what it accepts to the Trash.
    virtual AICleanupTally performSafeCleanup(const std::vector<AICleanupCandidate>& candidates,
                                              const StatusProgress& progress, std::stop_token stop) = 0;
    /// Re-checks that each editor is still uninstalled and idle and moves its accepted roots to the Trash.
    virtual AICleanupTally performFullCleanup(const std::vector<AIFullCleanupCandidate>& candidates,
                                              const StatusProgress& progress, std::stop_token stop) = 0;
    /// Stores the folders the project scanner accepts as extra project roots; how many it accepted.
    virtual std::int64_t addProjectFolders(const std::vector<std::filesystem::path>& folders) = 0;
};

} // namespace brimvale
