#pragma once

#include "ai/model/PathText.h"
#include "ai/model/VibeProjectArtifactKind.h"

#include <QString>
#include <cstdint>
#include <filesystem>

namespace brimvale {

/// One generated folder inside a project: dependencies, build output, a cache or agent worktrees.
struct VibeProjectBuildArtifact
{
    std::filesystem::path url; ///< standardised
    std::int64_t size = 0;     ///< allocated bytes; 0 when it could not be measured
    VibeProjectArtifactKind kind = VibeProjectArtifactKind::dependencies;

    /// The path of the folder.
    QString id() const { return pathText(url); }
};

} // namespace brimvale
