/*
 * Forwards each call on the two fake engines to its HandCompletedCalls queue. The queue records
 * the arguments and blocks the calling worker until the test completes, fails or releases that
 * call. Stop tokens are ignored, so only the test can end a call.
 */
#include "AIHealthFakes.h"

namespace brimvale::test {

std::optional<AIHealthReport> FakeAIHealthEngine::scan(bool hasFullDiskAccess, const StatusProgress& progress,
                                                       std::stop_token)
{
    return scans.call(hasFullDiskAccess, progress);
}

AICleanupTally FakeAIHealthEngine::performSafeCleanup(const std::vector<AICleanupCandidate>& candidates,
                                                      const StatusProgress& progress, std::stop_token)
{
    return safeCleanups.call(candidates, progress);
}

AICleanupTally FakeAIHealthEngine::performFullCleanup(const std::vector<AIFullCleanupCandidate>& candidates,
                                                      const StatusProgress& progress, std::stop_token)
{
    return fullCleanups.call(candidates, progress);
}

// Adding folders never blocks: the arguments are recorded under folderMutex and `acceptedFolders`
// is returned at once.
std::int64_t FakeAIHealthEngine::addProjectFolders(const std::vector<std::filesystem::path>& folders)
{
    std::lock_guard lock(folderMutex);
    folderCalls.push_back(folders);
    return acceptedFolders;
}

// Marks each queue as released, so waiting calls and any later ones return a default result
// instead of blocking.
void FakeAIHealthEngine::releaseAll()
{
    scans.releaseAll();
    safeCleanups.releaseAll();
    fullCleanups.releaseAll();
}

ProjectArchivePlan FakeArchiveEngine::preparePlan(const VibeProject& project,
                                                  const std::filesystem::path& destinationRoot,
                                                  const StatusProgress& progress, std::stop_token)
{
    // The project and destination are bundled into one PlanRequest, so the queue keeps both as a
    // single recorded argument.
    return plans.call({project, destinationRoot}, progress);
}

ProjectArchiveResult FakeArchiveEngine::archive(const ProjectArchivePlan& plan,
                                                const ArchiveProgress& progress, std::stop_token)
{
    return archives.call(plan, progress);
}

void FakeArchiveEngine::releaseAll()
{
    plans.releaseAll();
    archives.releaseAll();
}

} // namespace brimvale::test
