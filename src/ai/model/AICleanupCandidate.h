#pragma once

#include "services/AIArtifactKind.h"
#include "services/AIToolKind.h"

#include <QString>
#include <cstdint>
#include <filesystem>

namespace brimvale {

/// One cache or log location that Safe Clean may empty.
struct AICleanupCandidate
{
    AIToolKind tool = AIToolKind::claudeCode;
    std::filesystem::path url;
    AIArtifactKind kind = AIArtifactKind::cache;
    std::int64_t size = 0;
    std::int64_t fileCount = 0;
    QString reason; ///< why the location may be cleaned, shown to the user
    /// The owning tool was running at scan time, so Safe Clean leaves this candidate alone.
    bool isBlockedByRunningTool = false;

    /// "safe-clean:" + tool raw value + ":" + path.
    QString id() const;
};

} // namespace brimvale
