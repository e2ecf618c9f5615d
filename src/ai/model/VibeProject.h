#pragma once

#include "ai/model/AIHealthSeverity.h"
#include "ai/model/PathText.h"
#include "ai/model/VibeProjectBuildArtifact.h"
#include "ai/model/VibeProjectDetection.h"
#include "ai/model/VibeProjectInsight.h"
#include "ai/model/VibeProjectStack.h"
#include "platform/DiskUsage.h"
#include "services/AIToolKind.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

namespace brimvale {

/// One discovered development project, measured once when the project scanner analyses it.
struct VibeProject
{
    std::filesystem::path url; ///< the project folder, standardised
    VibeProjectDetection detection = VibeProjectDetection::projectCandidate;
    std::set<AIToolKind> tools;        ///< tools whose markers were found
    std::vector<QString> markers;      ///< the marker paths found, relative to the folder, sorted
    std::set<VibeProjectStack> stacks; ///< recognised technology stacks
    std::int64_t size = 0;             ///< allocated bytes of the whole folder; 0 when not measured
    /// What removing the folder alone frees, where files of it keep names outside it (hard links into a
    /// package store, say). Absent: `size`.
    std::optional<std::int64_t> freedBytes = {};
    /// Those files, each once, so that projects add up as one set (`DiskUsageCount::addShare`).
    std::vector<LinkedFile> sharedFiles = {};
    std::int64_t fileCount = 0;                           ///< source files counted
    std::optional<QDateTime> lastModified;                ///< newest change seen outside generated folders
    std::vector<VibeProjectBuildArtifact> buildArtifacts; ///< largest first
    bool isGitRepository = false;
    std::optional<QString> gitBranch;
    std::optional<std::int64_t> trackedChangeCount; ///< absent when not determined
    /// Why the Git state could not be read (git failed on the repository); absent when it was read, or
    /// when there is no repository.
    std::optional<QString> gitError;
    std::vector<VibeProjectInsight> insights; ///< most severe first

    /// The path of the folder.
    QString id() const { return pathText(url); }

    /// What removing the folder alone frees.
    std::int64_t freesBytes() const { return freedBytes.value_or(size); }

    /// The size on disk of `projects` together, as "du -sB1" of all of them: a file with names in several
    /// projects once, a project inside another counted with the outer one.
    static std::int64_t footprint(const std::vector<VibeProject>& projects);

    /// The size on disk of the generated folders together, as "du -sB1" of all of them: a file with names
    /// in two of them once.
    std::int64_t generatedBytes() const { return generatedBytes(buildArtifacts); }
    /// The same for `artifacts`, whichever project's they are.
    static std::int64_t generatedBytes(const std::vector<VibeProjectBuildArtifact>& artifacts);
    /// What removing the generated folders, and nothing else, frees: a file with a name outside them (in a
    /// package store, say) stays.
    std::int64_t generatedFreesBytes() const;
    /// The size on disk of the generated folders of `projects` together, as "du -sB1" of all of them: a
    /// file linked into several projects' folders once, a folder of a project inside another once.
    static std::int64_t generatedFootprint(const std::vector<VibeProject>& projects);

    /// The greatest severity among the insights; info without any.
    AIHealthSeverity highestSeverity() const
    {
        AIHealthSeverity highest = AIHealthSeverity::info;
        for (const auto& insight : insights) {
            if (insight.severity > highest)
                highest = insight.severity;
        }
        return highest;
    }
};

} // namespace brimvale
