#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace brimvale {

/// One folder under live watch: a plain value, equal to another when every field is. Any thread.
///
/// Stored form (one object of the "LiveDiskWatchFoldersV1" array; the keys must not change): "id" (upper-
/// case UUID), "path", "displayName", "bookmarkData" (Base64, left out when empty), "currentSize"
/// (integer), "lastMeasuredAt" (seconds since 2001-01-01 UTC, left out when empty), "mountPoint" (left out
/// when empty).
struct LiveDiskWatchFolder
{
    QUuid id;
    /// Absolute, standardised and with its links resolved when the folder was added; never changed.
    std::filesystem::path path;
    /// The last component of `path` when the folder was added: the sort key and the name in texts.
    QString displayName;
    std::optional<QByteArray> bookmarkData;
    /// Bytes at the last successful measurement; 0 until then.
    std::int64_t currentSize = 0;
    std::optional<QDateTime> lastMeasuredAt;
    /// Where the file system that held the folder at its last successful measurement is mounted: when that
    /// is no longer mounted, the folder's volume is gone, and its size is not what the folder lost.
    std::optional<std::filesystem::path> mountPoint = std::nullopt;

    QJsonObject toJson() const;
    /// Nothing when a required field is missing or any field has the wrong type; unknown keys are ignored.
    static std::optional<LiveDiskWatchFolder> fromJson(const QJsonValue& value);

    friend bool operator==(const LiveDiskWatchFolder&, const LiveDiskWatchFolder&) = default;
};

} // namespace brimvale
