#pragma once

#include "ai/model/ProjectArchivePlan.h"
#include "ai/model/ProjectArchiveResult.h"
#include "ai/model/VibeProject.h"

#include <QString>
#include <filesystem>
#include <functional>
#include <stop_token>

namespace brimvale {

/// What the AI Tool Health screen asks of the project archiver: a plan for a project and a destination
/// folder, then the verified copy of a confirmed plan.
///
/// Threading: both calls block their calling thread (a worker, never the main thread); the model runs one
/// at a time. Progress handlers are called on that worker. Failures are thrown: the archiver's own errors
/// (BrimvaleError with the user's message), the system's, and CancellationError after a stop request.
class AIHealthArchiveEngine
{
public:
    using StatusProgress = std::function<void(const QString& status)>;
    using ArchiveProgress = std::function<void(const QString& status, double fraction)>;

    virtual ~AIHealthArchiveEngine() = default;

    /// Checks and measures; writes nothing.
    virtual ProjectArchivePlan preparePlan(const VibeProject& project,
                                           const std::filesystem::path& destinationRoot,
                                           const StatusProgress& progress, std::stop_token stop) = 0;
    /// Carries a plan out; a failed or stopped copy is left under an INCOMPLETE name.
    virtual ProjectArchiveResult archive(const ProjectArchivePlan& plan, const ArchiveProgress& progress,
                                         std::stop_token stop) = 0;
};

} // namespace brimvale
