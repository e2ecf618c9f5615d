#pragma once

#include "ai/model/AIArtifactKind.h"
#include "ai/model/AIToolKind.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace brimvale {

/// One measured data location of an AI tool (a folder, or a file measured as one).
struct AIArtifact
{
    AIToolKind tool = AIToolKind::claudeCode;
    std::filesystem::path url; ///< the location, as the inventory built it (not standardised)
    AIArtifactKind kind = AIArtifactKind::appData;
    std::int64_t size = 0;      ///< allocated bytes
    std::int64_t fileCount = 0; ///< regular files counted
    std::optional<QDateTime> lastModified;
    /// The size recorded for this location by the previous completed scan; absent when none was.
    std::optional<std::int64_t> previousSize;
    bool isReadable = true;
    /// The measurer stopped counting at its entry limit: the count and date cover part of the location.
    bool wasTruncated = false;

    /// tool raw value + ":" + path, the path as stored.
    QString id() const;
};

} // namespace brimvale
