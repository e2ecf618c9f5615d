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

struct ScanResult;

/// One remembered scan of the sidebar's recent scans: the figures of a finished scan and, for a folder the
/// user chose, a bookmark to open it again. A plain value; any thread.
struct ScanHistoryEntry
{
    QUuid id;                       ///< the id of the scan result it was made from
    std::filesystem::path rootPath; ///< the scanned folder, no trailing slash ("/" for the whole disk)
    QString rootName;               ///< the display name of the scan's root node
    QDateTime scanDate;             ///< UTC
    std::int64_t totalSize = 0;     ///< allocated bytes
    std::int64_t totalFiles = 0;
    std::int64_t totalDirectories = 0;
    double scanDuration = 0; ///< seconds
    std::optional<QByteArray> bookmarkData;

    friend bool operator==(const ScanHistoryEntry&, const ScanHistoryEntry&) = default;

    /// The path an entry records for `result`: its root path without trailing slashes ("/" stays).
    static std::filesystem::path rootPathOf(const ScanResult& result);
    /// The entry for `result` with `bookmarkData`.
    static ScanHistoryEntry from(const ScanResult& result, std::optional<QByteArray> bookmarkData);

    // The stored form, one element of the "ScanHistory" array. Keys and value forms must not change:
    //   "id"                 the UUID, 36 characters, upper-case hexadecimal
    //   "rootPath"           string; a path that is not valid UTF-8 also keeps its exact bytes in base64
    //                        under "rootPathBytes" (a reader that does not know the key ignores it)
    //   "rootName"           string
    //   "scanDate"           seconds (with fraction) since 2001-01-01 00:00:00 UTC
    //   "totalSize", "totalFiles", "totalDirectories"   integers
    //   "scanDuration"       seconds, with fraction
    //   "bookmarkData"       standard base64 with padding; left out when there is no bookmark
    // Reading requires every key but "bookmarkData" with its type; "bookmarkData" may be missing or null;
    // unknown keys are ignored.

    QJsonObject toJson() const;
    /// Throws BrimvaleError when a required key is missing or a known key has the wrong type.
    static ScanHistoryEntry fromJson(const QJsonValue& value);
};

} // namespace brimvale
