#include "livewatch/LiveDiskEventMatcher.h"

#include "base/NormalizedSelection.h"

#include <QFile>

namespace brimvale {

LiveDiskEventMatch matchEventPaths(const std::vector<LiveDiskWatchedPath>& folders,
                                   const std::vector<std::filesystem::path>& paths)
{
    LiveDiskEventMatch match;
    std::vector<bool> matched(folders.size(), false);
    std::size_t matchedCount = 0;
    for (const auto& path : paths) {
        bool inside = false;
        for (std::size_t i = 0; i < folders.size(); ++i) {
            if (!isSameOrInsideText(path.native(), folders[i].path.native()))
                continue;
            inside = true;
            if (!matched[i]) {
                matched[i] = true;
                ++matchedCount;
            }
        }
        if (inside && !match.firstPath)
            match.firstPath = QFile::decodeName(QByteArray::fromStdString(path.native()));
        // Once every folder is named and the first path noted, the rest of a large batch adds nothing.
        if (matchedCount == folders.size())
            break;
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (matched[i])
            match.folderIds.push_back(folders[i].id);
    }
    return match;
}

} // namespace brimvale
