#pragma once

#include "ai/model/AIHealthSeverity.h"
#include "ai/model/PathText.h"
#include "ai/model/VibeProjectBuildArtifact.h"
#include "ai/model/VibeProjectDetection.h"
#include "ai/model/VibeProjectInsight.h"
#include "ai/model/VibeProjectStack.h"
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
    std::set<AIToolKind> tools;            ///< tools whose markers were found
    std::vector<QString> markers;          ///< the marker paths found, relative to the folder, sorted
    std::set<VibeProjectStack> stacks;     ///< recognised technology stacks
    std::int64_t size = 0;                 ///< allocated bytes of the whole folder; 0 when not measured
    std::int64_t fileCount = 0;            ///< source files counted
    std::optional<QDateTime> lastModified; ///< newest change seen outside generated folders
    std::vector<VibeProjectBuildArtifact> buildArtifacts; ///< largest first
    bool isGitRepository = false;
    std::optional<QString> gitBranch;
    std::optional<std::int64_t> trackedChangeCount; ///< absent when not determined
    std::vector<VibeProjectInsight> insights;       ///< most severe first

    /// The path of the folder.
    QString id() const { return pathText(url); }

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
