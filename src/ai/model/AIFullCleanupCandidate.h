#pragma once

#include "ai/model/AIToolKind.h"

#include <QString>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace brimvale {

/// One data root of an editor that Full Clean may move to the Trash.
struct AIFullCleanupLocation
{
    AIToolKind tool = AIToolKind::cursor;
    std::filesystem::path url;
    std::int64_t size = 0;
    std::int64_t fileCount = 0;

    /// "full-clean:" + tool raw value + ":" + path.
    QString id() const;
};

/// Everything Full Clean would remove for one tool.
struct AIFullCleanupCandidate
{
    AIToolKind tool = AIToolKind::cursor;
    std::vector<AIFullCleanupLocation> locations;

    /// "full-clean:" + tool raw value.
    QString id() const;
    /// The summed size of the locations.
    std::int64_t totalSize() const;
};

} // namespace brimvale
