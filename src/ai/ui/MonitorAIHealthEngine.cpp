/*
 * Forwards every engine call unchanged to the single AIHealthMonitor it owns. Each stop token is
 * moved through, so the monitor sees the caller's own cancellation request. Adding project folders
 * goes to the monitor's project scanner, and the scanner's count comes back untouched. Apart from
 * the monitor, the engine keeps no state.
 */
#include "ai/ui/MonitorAIHealthEngine.h"

namespace brimvale {

MonitorAIHealthEngine::MonitorAIHealthEngine() = default;

// The environment is moved into the monitor, and the monitor owns it for the engine's lifetime.
MonitorAIHealthEngine::MonitorAIHealthEngine(AIHealthMonitor::Environment environment)
    : m_monitor(std::move(environment))
{}

std::optional<AIHealthReport>
MonitorAIHealthEngine::scan(bool hasFullDiskAccess, const StatusProgress& progress, std::stop_token stop)
{
    return m_monitor.scan(hasFullDiskAccess, progress, std::move(stop));
}

AICleanupTally MonitorAIHealthEngine::performSafeCleanup(const std::vector<AICleanupCandidate>& candidates,
                                                         const StatusProgress& progress, std::stop_token stop)
{
    return m_monitor.performSafeCleanup(candidates, progress, std::move(stop));
}

AICleanupTally
MonitorAIHealthEngine::performFullCleanup(const std::vector<AIFullCleanupCandidate>& candidates,
                                          const StatusProgress& progress, std::stop_token stop)
{
    return m_monitor.performFullCleanup(candidates, progress, std::move(stop));
}

std::int64_t MonitorAIHealthEngine::addProjectFolders(const std::vector<std::filesystem::path>& folders)
{
    return m_monitor.vibeProjectScanner().addRootFolders(folders);
}

} // namespace brimvale
