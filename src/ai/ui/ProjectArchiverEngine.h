#pragma once

#include "ai/ui/AIHealthArchiveEngine.h"
#include "archive/ProjectArchiver.h"

namespace brimvale {

/// The screen's archive engine: the project archiver with its standard settings. Threading as
/// AIHealthArchiveEngine says; the archiver itself is only read by both calls.
class ProjectArchiverEngine final : public AIHealthArchiveEngine
{
public:
    ProjectArchivePlan preparePlan(const VibeProject& project, const std::filesystem::path& destinationRoot,
                                   const StatusProgress& progress, std::stop_token stop) override;
    ProjectArchiveResult archive(const ProjectArchivePlan& plan, const ArchiveProgress& progress,
                                 std::stop_token stop) override;

private:
    ProjectArchiver m_archiver;
};

} // namespace brimvale
