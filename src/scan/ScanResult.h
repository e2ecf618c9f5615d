#pragma once

#include "scan/FileNode.h"
#include "scan/ScanError.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace brimvale {

/// One finished scan, or one saved scan loaded back. A value that travels between threads freely; the tree
/// it points to belongs to whoever holds the result (see FileNode for who may change it).
struct ScanResult
{
    QUuid id;
    FileNodePtr rootNode;
    /// When the scan finished (UTC).
    QDateTime scanDate;
    /// The root's size.
    std::int64_t totalSize = 0;
    /// Files of the tree, the files that aggregates stand for included.
    std::int64_t totalFiles = 0;
    /// Directory nodes of the tree, the root included.
    std::int64_t totalDirectories = 0;
    /// Wall-clock seconds the scan took; 0 for a loaded saved scan.
    double scanDuration = 0;
    /// The scanned folder as the caller named it.
    std::filesystem::path rootPath;
    /// Unreadable items in the order met.
    std::vector<ScanError> errors;
    /// Capacity, available and used bytes of the volume (or, for the whole disk, the volumes) scanned; absent
    /// when unreadable. Used is not capacity minus available: blocks reserved for root are neither.
    std::optional<std::int64_t> volumeCapacity;
    std::optional<std::int64_t> volumeAvailable;
    std::optional<std::int64_t> volumeUsed;
    /// Why the scan's index could not be saved (the failure as a user reads it, naming the volume or the
    /// index file), when the scan was to write one and could not: the tree is whole all the same, and the
    /// index that was in place stays as it was. Absent when the index was saved or none was asked for.
    std::optional<QString> indexFailure;

    /// The warning of a whole-disk result that maps more bytes than the disk holds: present only when the
    /// standardised root is "/", the capacity C is at least 1 and the total exceeds C + max(C / 20, 1 GiB).
    std::optional<QString> capacityNote() const;
};

} // namespace brimvale
