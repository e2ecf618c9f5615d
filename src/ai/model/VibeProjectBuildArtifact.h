#pragma once

#include "ai/model/PathText.h"
#include "ai/model/VibeProjectArtifactKind.h"
#include "platform/DiskUsage.h"

#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace brimvale {

/// One generated folder inside a project: dependencies, build output, a cache or agent worktrees.
struct VibeProjectBuildArtifact
{
    std::filesystem::path url; ///< standardised
    std::int64_t size = 0;     ///< allocated bytes; 0 when it could not be measured
    VibeProjectArtifactKind kind = VibeProjectArtifactKind::dependencies;
    /// What removing the folder alone frees, where files of it keep names outside it (hard links into a
    /// package store, say). Absent: `size`.
    std::optional<std::int64_t> freedBytes = {};
    /// Those files, each once, so that generated folders add up as one set (`DiskUsageCount::addShare`).
    std::vector<LinkedFile> sharedFiles = {};

    /// What removing the folder alone frees.
    std::int64_t freesBytes() const { return freedBytes.value_or(size); }

    /// The path of the folder.
    QString id() const { return pathText(url); }
};

} // namespace brimvale
