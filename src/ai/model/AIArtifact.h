#pragma once

#include "services/AIArtifactKind.h"
#include "services/AIToolKind.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace brimvale {

/// The largest size taken as a real one (2^62 bytes): a stored size outside 0 … this is damaged.
inline constexpr std::int64_t largestPlausibleSize = std::int64_t(1) << 62;

/// Whether `bytes` (a stored number, possibly not whole) is a size in 0 … `largestPlausibleSize`.
inline bool isPlausibleSize(double bytes)
{
    return bytes >= 0 && bytes <= static_cast<double>(largestPlausibleSize);
}

/// One measured data location of an AI tool (a folder, or a file measured as one).
struct AIArtifact
{
    AIToolKind tool = AIToolKind::claudeCode;
    std::filesystem::path url; ///< the location, as the inventory built it (not standardised)
    AIArtifactKind kind = AIArtifactKind::appData;
    std::int64_t size = 0;      ///< allocated bytes, the folder's own blocks included (as "du -sB1")
    std::int64_t fileCount = 0; ///< regular files counted
    std::optional<QDateTime> lastModified;
    /// The size recorded for this location by the previous completed scan; absent when none was.
    std::optional<std::int64_t> previousSize;
    bool isReadable = true;
    /// The measurer stopped counting at its entry limit: the count and date cover part of the location.
    bool wasTruncated = false;

    /// What emptying the place would move, folders left out: the allocated bytes of the files and links
    /// below a folder (a file: its size), without a mount's own trash inside it. An emptied folder holds 0
    /// here, whatever `size` says.
    std::int64_t contentSize = 0;

    /// tool raw value + ":" + path, the path as stored.
    QString id() const;
    /// Whether the place holds anything: a file, or a folder with a file or allocated bytes inside.
    bool holdsSomething() const { return contentSize > 0 || fileCount > 0; }
    /// `size` minus `previousSize`; nothing without a previous size, or when either is no plausible size.
    std::optional<std::int64_t> growth() const;
};

} // namespace brimvale
