#pragma once

#include "services/AIToolKind.h"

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
    /// What the installed probe found of the editor when the scan looked, one line each: empty, since an
    /// editor with any evidence of an installation is never a candidate; shown before Full Clean runs.
    /// (Initialised here so that a candidate written as {tool, locations} needs no third value.)
    std::vector<QString> installationEvidence{};

    /// "full-clean:" + tool raw value.
    QString id() const;
    /// The summed size of the locations.
    std::int64_t totalSize() const;
};

} // namespace brimvale
