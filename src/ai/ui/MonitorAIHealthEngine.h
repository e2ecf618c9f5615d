#pragma once

#include "ai/monitor/AIHealthMonitor.h"
#include "ai/ui/AIHealthEngine.h"

#include <map>
#include <mutex>

namespace brimvale {

/// The screen's health engine: the AI tool health monitor of this user, which it owns. The installation
/// evidence of the Full Clean editors is gathered on the scanning thread, right after each scan, so the
/// review sheet shows what the probe found then without touching the disk on the main thread. Threading as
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
    std::vector<QString> installedEvidence(const AIFullCleanupCandidate& candidate) const override;

private:
    AIHealthMonitor m_monitor;
    mutable std::mutex m_evidenceMutex;
    std::map<AIToolKind, std::vector<QString>> m_evidence; ///< of the last scan's Full Clean editors
};

} // namespace brimvale
