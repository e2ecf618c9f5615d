#pragma once

#include <QHash>
#include <QString>
#include <QUuid>
#include <filesystem>
#include <optional>
#include <vector>

namespace brimvale {

/// One watched folder as the event matching sees it: its id and its stored path.
struct LiveDiskWatchedPath
{
    QUuid id;
    /// Absolute and standardised, links resolved (as stored when the folder was added).
    std::filesystem::path path;
};

/// The folders a batch of changed paths named.
struct LiveDiskEventMatch
{
    /// Every folder that holds at least one path (each once, in the order of the folders given).
    std::vector<QUuid> folderIds;
    /// For each folder of `folderIds`, the first path of the batch that lies in it (the folder's own path
    /// counts): a path is only ever given to a folder that holds it.
    QHash<QUuid, QString> firstPaths;
    /// For each folder of `folderIds`, the paths of the batch that lie in it, in batch order, each once, at
    /// most `namedPathsPerFolder` of them: what a measured change may be put down to.
    QHash<QUuid, std::vector<std::filesystem::path>> namedPaths;
    static constexpr std::size_t namedPathsPerFolder = 32;
};

/// Matches changed paths to watched folders by text: a path matches a folder when it is the folder's path
/// or begins with it followed by "/" (so "Downloads2" is not inside "Downloads"); a path inside nested
/// folders matches each of them. The event stream reports paths below the stored paths it was given, so no
/// link needs resolving. Pure; any thread.
LiveDiskEventMatch matchEventPaths(const std::vector<LiveDiskWatchedPath>& folders,
                                   const std::vector<std::filesystem::path>& paths);

} // namespace brimvale
