#pragma once

#include <QString>
#include <QUuid>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace brimvale {

/// A prepared, not yet executed archive copy of a project. Built by the archive plan and handed back
/// unchanged to the archive run.
struct ProjectArchivePlan
{
    QUuid id = QUuid::createUuid(); ///< new for every plan
    std::filesystem::path projectURL;
    QString projectName;
    std::filesystem::path destinationRoot; ///< the folder the user chose
    std::filesystem::path destinationURL;  ///< the final archive folder inside it
    std::filesystem::path stagingURL;      ///< the hidden folder the copy is written to first
    std::int64_t estimatedCopySize = 0;
    std::int64_t estimatedSourceSize = 0;
    /// What leaving the excluded folders out saves: their size on disk, measured as the project's size is;
    /// 0 when nothing is excluded, absent when part of them could not be read.
    std::optional<std::int64_t> estimatedReduction = 0;
    std::int64_t fileCount = 0;
    std::int64_t excludedFolderCount = 0;
    std::vector<QString> excludedFolderNames;
    std::optional<std::int64_t> destinationAvailableSize;
    std::vector<QString> warnings; ///< shown before the user confirms
};

} // namespace brimvale
