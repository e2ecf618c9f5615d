#pragma once

#include "platform/DiskUsage.h"
#include "services/AIArtifactKind.h"
#include "services/AIToolKind.h"

#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace brimvale {

/// One cache or log location that Safe Clean may empty.
struct AICleanupCandidate
{
    AIToolKind tool = AIToolKind::claudeCode;
    std::filesystem::path url;
    AIArtifactKind kind = AIArtifactKind::cache;
    std::int64_t size = 0; ///< what emptying it moves, on disk (its own blocks stay)
    std::int64_t fileCount = 0;
    QString reason; ///< why the location may be cleaned, shown to the user
    /// The owning tool was running at scan time, so Safe Clean leaves this candidate alone.
    bool isBlockedByRunningTool = false;
    /// What emptying it alone frees, where files of it keep names elsewhere (hard links): their blocks stay
    /// while another name holds them. Absent: `size`.
    std::optional<std::int64_t> freedBytes = {};
    /// Those files, each once, so that candidates add up as one set (`DiskUsageCount::addShare`).
    std::vector<LinkedFile> sharedFiles = {};

    /// What emptying it alone frees.
    std::int64_t freesBytes() const { return freedBytes.value_or(size); }

    /// "safe-clean:" + tool raw value + ":" + path.
    QString id() const;
};

} // namespace brimvale
