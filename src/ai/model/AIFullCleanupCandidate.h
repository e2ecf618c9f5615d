#pragma once

#include "platform/DiskUsage.h"
#include "services/AIToolKind.h"

#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace brimvale {

/// One data root of an editor that Full Clean may move to the Trash.
struct AIFullCleanupLocation
{
    AIToolKind tool = AIToolKind::cursor;
    std::filesystem::path url;
    std::int64_t size = 0; ///< on disk
    std::int64_t fileCount = 0;
    /// What moving it alone frees, where files of it keep names elsewhere (hard links). Absent: `size`.
    std::optional<std::int64_t> freedBytes = {};
    /// Those files, each once, so that roots add up as one set (`DiskUsageCount::addShare`).
    std::vector<LinkedFile> sharedFiles = {};

    /// What moving it alone frees.
    std::int64_t freesBytes() const { return freedBytes.value_or(size); }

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
    /// The size on disk of the locations together.
    std::int64_t totalSize() const;
    /// What moving all of its locations frees.
    std::int64_t totalFreedBytes() const;
};

/// `locations` counted as one set: a file with names in several of them once, and freed only when all its
/// names lie among them.
DiskUsageCount fullCleanupTogether(const std::vector<AIFullCleanupLocation>& locations);

} // namespace brimvale
