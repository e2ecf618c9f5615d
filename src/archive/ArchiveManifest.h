#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brimvale {

/// One copied item of a project archive: a regular file (with its SHA-256) or a symbolic link (with its
/// stored target text). Paths are relative to the archive folder, components joined by "/".
struct ArchiveEntry
{
    std::string path; ///< the bytes of the path, UTF-8 or not
    std::int64_t bytes = 0;
    std::optional<std::string> sha256;             ///< files only: 64 lower-case hexadecimal digits
    std::optional<std::string> symbolicLinkTarget; ///< links only: the target exactly as stored

    friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

/// The manifest written at the top level of every archive folder: what was copied, with sizes and hashes.
/// Its keys and their JSON types are a stored format that readers of old archives rely on: never rename
/// or retype them.
struct ArchiveManifest
{
    static constexpr std::int64_t currentFormatVersion = 2;
    static constexpr const char* fileName = "Brimvale-Archive-Manifest.json";

    std::int64_t formatVersion = currentFormatVersion;
    std::string sourcePath;
    std::string projectName;
    QDateTime createdAt;
    std::int64_t copiedFileCount = 0;
    std::int64_t copiedLogicalBytes = 0;
    std::vector<std::string> excludedFolderNames;
    bool sourceWasPreserved = true;
    std::vector<ArchiveEntry> entries;

    /// The numbered name used when the project already holds an item named `fileName` at its top level:
    /// "Brimvale-Archive-Manifest-" + an upper-case UUID + ".json".
    static std::string numberedFileName();

    /// The manifest as pretty-printed UTF-8 JSON with every object's keys in ascending order, integers as
    /// plain decimal numbers, `createdAt` as "YYYY-MM-DDTHH:MM:SSZ" in UTC, and absent values left out. An
    /// entry whose path or link target is not valid UTF-8 carries "pathEncoding": "percent" and has both
    /// percent-encoded (ArchivePathText.h), so that its bytes come back exactly.
    QByteArray encode() const;
};

} // namespace brimvale
