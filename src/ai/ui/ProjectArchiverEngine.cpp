/*
 * Passes both archive steps straight to the ProjectArchiver it owns, moving each stop token
 * through. preparePlan returns the ProjectArchivePlan, and archive takes that plan as its input.
 */
#include "ai/ui/ProjectArchiverEngine.h"

namespace brimvale {

ProjectArchivePlan ProjectArchiverEngine::preparePlan(const VibeProject& project,
                                                      const std::filesystem::path& destinationRoot,
                                                      const StatusProgress& progress, std::stop_token stop)
{
    return m_archiver.preparePlan(project, destinationRoot, progress, std::move(stop));
}

ProjectArchiveResult ProjectArchiverEngine::archive(const ProjectArchivePlan& plan,
                                                    const ArchiveProgress& progress, std::stop_token stop)
{
    return m_archiver.archive(plan, progress, std::move(stop));
}

} // namespace brimvale
