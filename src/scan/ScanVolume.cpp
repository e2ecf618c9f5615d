#include "scan/ScanVolume.h"

#include "platform/FileStat.h"
#include "platform/Volumes.h"
#include "scan/ScanIndexDatabase.h"

#include <cstdlib>
#include <memory>

namespace brimvale {

namespace {

/// `folder` with its links resolved, as the walk follows a link that names its root; as given when that
/// fails.
std::filesystem::path realFolder(const std::filesystem::path& folder)
{
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr),
                                                               &std::free);
    return resolved ? std::filesystem::path(resolved.get()) : folder;
}

std::optional<VolumeIdentity> identityAt(const std::filesystem::path& folder)
{
    std::error_code error;
    const auto handle = DirectoryHandle::open(folder, error);
    if (error)
        return std::nullopt;
    return volumeIdentity(handle.fd());
}

} // namespace

std::optional<ScanVolume> ScanVolume::of(const std::filesystem::path& folder)
{
    const auto real = realFolder(folder);
    const auto entry = mountEntryFor(real, readMountInfo());
    if (!entry)
        return std::nullopt;
    return ScanVolume{entry->mountPoint, identityAt(real)};
}

std::optional<ScanVolume> ScanVolume::fromMeta(const std::map<std::string, std::string>& meta)
{
    const auto point = meta.find("mountPoint");
    if (point == meta.end() || point->second.empty())
        return std::nullopt;
    ScanVolume volume{point->second, std::nullopt};
    const auto text = [&meta](const char* key) {
        const auto entry = meta.find(key);
        return entry == meta.end() ? std::string() : entry->second;
    };
    VolumeIdentity identity{text("volumeUuid"), text("volumeFsid"), 0};
    identity.type = std::strtoull(text("volumeType").c_str(), nullptr, 10);
    if (!identity.fsid.empty() || !identity.uuid.empty())
        volume.identity = std::move(identity);
    return volume;
}

void ScanVolume::writeTo(ScanIndexDatabase& index, std::uint64_t device) const
{
    index.exec("INSERT OR REPLACE INTO meta VALUES('device',?1),('mountPoint',?2)",
               {std::to_string(device), mountPoint.native()});
    if (identity)
        index.exec("INSERT OR REPLACE INTO meta VALUES('volumeUuid',?1),('volumeFsid',?2),('volumeType',?3)",
                   {identity->uuid, identity->fsid, std::to_string(identity->type)});
}

bool ScanVolume::isReplacedAt(const std::filesystem::path& folder) const
{
    auto now = identityAt(realFolder(folder));
    // The folder may be gone from the volume: its mount point tells which volume is there.
    if (!now)
        now = identityAt(mountPoint);
    // Nothing there to read says nothing of what it is; what tells nothing apart is another volume.
    return now && (!identity || !now->isSameVolumeAs(*identity));
}

} // namespace brimvale
