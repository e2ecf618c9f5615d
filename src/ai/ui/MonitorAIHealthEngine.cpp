#include "ai/ui/MonitorAIHealthEngine.h"

namespace brimvale {

MonitorAIHealthEngine::MonitorAIHealthEngine() = default;

MonitorAIHealthEngine::MonitorAIHealthEngine(AIHealthMonitor::Environment environment)
    : m_monitor(std::move(environment))
{}

std::optional<AIHealthReport>
MonitorAIHealthEngine::scan(bool hasFullDiskAccess, const StatusProgress& progress, std::stop_token stop)
{
    auto report = m_monitor.scan(hasFullDiskAccess, progress, std::move(stop));
    if (!report)
        return report;
    std::map<AIToolKind, std::vector<QString>> evidence;
    for (const auto& candidate : report->fullCleanupCandidates)
        evidence[candidate.tool] = m_monitor.isAppInstalled(candidate.tool).evidence;
    std::lock_guard lock(m_evidenceMutex);
    m_evidence = std::move(evidence);
    return report;
}

AICleanupTally MonitorAIHealthEngine::performSafeCleanup(const std::vector<AICleanupCandidate>&,
                                                         const StatusProgress&, std::stop_token)
{
    // The monitor moves nothing yet; the result says so.
    return {};
}

AICleanupTally MonitorAIHealthEngine::performFullCleanup(const std::vector<AIFullCleanupCandidate>&,
                                                         const StatusProgress&, std::stop_token)
{
    return {};
}

std::int64_t MonitorAIHealthEngine::addProjectFolders(const std::vector<std::filesystem::path>& folders)
{
    return m_monitor.vibeProjectScanner().addRootFolders(folders);
}

std::vector<QString> MonitorAIHealthEngine::installedEvidence(const AIFullCleanupCandidate& candidate) const
{
    std::lock_guard lock(m_evidenceMutex);
    const auto found = m_evidence.find(candidate.tool);
    return found == m_evidence.end() ? std::vector<QString>{} : found->second;
}

} // namespace brimvale
