#pragma once

#include "ai/ui/AIHealthEngine.h"

namespace brimvale {

/// The engine the screen runs on while the application has no health monitor: every scan ends without
/// a report (the screen says the scan did not complete), the clean-ups move nothing and no project folder
/// is accepted. Stateless; any thread.
class UnavailableAIHealthEngine final : public AIHealthEngine
{
public:
    std::optional<AIHealthReport> scan(bool hasFullDiskAccess, const StatusProgress& progress,
                                       std::stop_token stop) override;
    AICleanupTally performSafeCleanup(const std::vector<AICleanupCandidate>& candidates,
                                      const StatusProgress& progress, std::stop_token stop) override;
    AICleanupTally performFullCleanup(const std::vector<AIFullCleanupCandidate>& candidates,
                                      const StatusProgress& progress, std::stop_token stop) override;
    std::int64_t addProjectFolders(const std::vector<std::filesystem::path>& folders) override;
    std::vector<QString> installedEvidence(const AIFullCleanupCandidate& candidate) const override;
};

} // namespace brimvale
