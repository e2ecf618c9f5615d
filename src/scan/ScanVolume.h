#pragma once

#include "platform/VolumeIdentity.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace brimvale {

class ScanIndexDatabase;

/// The volume that held a scan's root when it was scanned: where it was mounted, and what it was
/// (`VolumeIdentity`), so that a later look can tell the volume gone (nothing mounted there) from another
/// volume mounted in its place, and either from the same disk back under another device number.
struct ScanVolume
{
    std::filesystem::path mountPoint;
    /// Absent when it could not be read, and for an index written before it was kept.
    std::optional<VolumeIdentity> identity;

    friend bool operator==(const ScanVolume&, const ScanVolume&) = default;

    /// The volume that holds `folder` (a link that names it followed, as a scan follows it) as the mount
    /// table has it now; none when the table or the folder cannot be read. Reads the file system: not on
    /// the main thread.
    static std::optional<ScanVolume> of(const std::filesystem::path& folder);

    /// As an index's meta holds it: "mountPoint", "volumeUuid", "volumeFsid" and "volumeType"; none without
    /// a mount point.
    static std::optional<ScanVolume> fromMeta(const std::map<std::string, std::string>& meta);
    /// Writes it into the meta of `index` (the keys above, and "device", the root's device number then).
    void writeTo(ScanIndexDatabase& index, std::uint64_t device) const;

    /// Whether the volume that holds `folder` now is another one than this: a different file system
    /// identity, or one that nothing tells apart from another (an identity unknown on either side, or none
    /// kept). False when nothing can be read there. Reads the file system.
    bool isReplacedAt(const std::filesystem::path& folder) const;
};

} // namespace brimvale
