#include "ai/model/VibeProject.h"

#include "base/NormalizedSelection.h"

#include <map>

namespace brimvale {

std::int64_t VibeProject::footprint(const std::vector<VibeProject>& projects)
{
    // A project inside another is part of the outer one's walk: only the outermost ones are added.
    std::map<std::filesystem::path, const VibeProject*> byPath;
    std::vector<std::filesystem::path> paths;
    for (const auto& project : projects) {
        const auto path = standardizedPath(project.url);
        if (byPath.emplace(path, &project).second)
            paths.push_back(path);
    }
    DiskUsageCount count;
    for (const auto& path : normalizedSelection(paths)) {
        const VibeProject& project = *byPath.at(standardizedPath(path));
        count.addShare(project.size, project.freesBytes(), project.sharedFiles);
    }
    return count.bytes();
}

} // namespace brimvale
