/*
 * For each changed path, tests every folder and records two things per folder: the first path that
 * lies in it, and up to namedPathsPerFolder distinct paths. It stops early once every folder's
 * list is full. A second pass gathers the results in folder order.
 */
#include "livewatch/LiveDiskEventMatcher.h"

#include "base/NormalizedSelection.h"

#include <QFile>
#include <algorithm>

namespace brimvale {

LiveDiskEventMatch matchEventPaths(const std::vector<LiveDiskWatchedPath>& folders,
                                   const std::vector<std::filesystem::path>& paths)
{
    LiveDiskEventMatch match;
    std::vector<bool> matched(folders.size(), false);
    std::vector<std::vector<std::filesystem::path>> named(folders.size());
    // fullCount counts folders whose lists are full. With no folders at all it equals
    // folders.size() at once, so the loop ends after the first path.
    std::size_t fullCount = 0;
    for (const auto& path : paths) {
        for (std::size_t i = 0; i < folders.size(); ++i) {
            // Skipping a full folder loses nothing, because its first path was recorded when its
            // list began.
            if (named[i].size() == LiveDiskEventMatch::namedPathsPerFolder ||
                !isSameOrInsideText(path.native(), folders[i].path.native()))
                continue;
            if (!matched[i]) {
                matched[i] = true;
                match.firstPaths.insert(folders[i].id,
                                        QFile::decodeName(QByteArray::fromStdString(path.native())));
            }
            // A linear check over at most namedPathsPerFolder entries; fullCount rises only when
            // the size reaches the cap exactly, so each folder is counted once.
            if (std::find(named[i].begin(), named[i].end(), path) == named[i].end()) {
                named[i].push_back(path);
                if (named[i].size() == LiveDiskEventMatch::namedPathsPerFolder)
                    ++fullCount;
            }
        }
        // Once every folder has all the paths it keeps, the rest of a large batch adds nothing.
        if (fullCount == folders.size())
            break;
    }
    // The output follows the order of the folders, not of the paths; each list is moved out
    // because it is not read again.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (matched[i]) {
            match.folderIds.push_back(folders[i].id);
            match.namedPaths.insert(folders[i].id, std::move(named[i]));
        }
    }
    return match;
}

} // namespace brimvale
