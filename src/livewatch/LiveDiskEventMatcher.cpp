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
        for (std::size_t i = 0; i < folders.size(); ++i) {
            if (matched[i] || !isSameOrInsideText(path.native(), folders[i].path.native()))
                continue;
            matched[i] = true;
            ++matchedCount;
            match.firstPaths.insert(folders[i].id,
                                    QFile::decodeName(QByteArray::fromStdString(path.native())));
        }
        // Once every folder has its first path, the rest of a large batch adds nothing.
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
