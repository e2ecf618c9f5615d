/*
 * Answers every engine call with an empty result and ignores its arguments: no report, default
 * tallies, zero folders added and no installed evidence. No call touches the disk or keeps state.
 */
#include "ai/ui/UnavailableAIHealthEngine.h"

namespace brimvale {

std::optional<AIHealthReport> UnavailableAIHealthEngine::scan(bool, const StatusProgress&, std::stop_token)
{
    // Returning nullopt is how a scan without a report is signalled to the caller.
    return std::nullopt;
}

AICleanupTally UnavailableAIHealthEngine::performSafeCleanup(const std::vector<AICleanupCandidate>&,
                                                             const StatusProgress&, std::stop_token)
{
    return {};
}

AICleanupTally UnavailableAIHealthEngine::performFullCleanup(const std::vector<AIFullCleanupCandidate>&,
                                                             const StatusProgress&, std::stop_token)
{
    return {};
}

std::int64_t UnavailableAIHealthEngine::addProjectFolders(const std::vector<std::filesystem::path>&)
{
    return 0;
}

std::vector<QString> UnavailableAIHealthEngine::installedEvidence(const AIFullCleanupCandidate&) const
{
    return {};
}

} // namespace brimvale
