#pragma once

#include "ai/monitor/AIHealthMonitor.h"
#include "ai/ui/AIHealthEngine.h"

namespace brimvale {

/// The screen's health engine: the AI tool health monitor of this user, which it owns. Threading as
/// AIHealthEngine says; the monitor itself runs one scan or clean-up at a time.
class MonitorAIHealthEngine final : public AIHealthEngine
{
public:
    MonitorAIHealthEngine();
    /// Over a monitor of the given environment (tests).
    explicit MonitorAIHealthEngine(AIHealthMonitor::Environment environment);

    std::optional<AIHealthReport> scan(bool hasFullDiskAccess, const StatusProgress& progress,
                                       std::stop_token stop) override;
    AICleanupTally performSafeCleanup(const std::vector<AICleanupCandidate>& candidates,
                                      const StatusProgress& progress, std::stop_token stop) override;
    AICleanupTally performFullCleanup(const std::vector<AIFullCleanupCandidate>& candidates,
                                      const StatusProgress& progress, std::stop_token stop) override;
    std::int64_t addProjectFolders(const std::vector<std::filesystem::path>& folders) override;

private:
    AIHealthMonitor m_monitor;
};

} // namespace brimvale
