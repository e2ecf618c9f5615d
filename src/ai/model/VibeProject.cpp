#include "ai/model/VibeProject.h"

#include "base/NormalizedSelection.h"

#include <map>

namespace brimvale {
namespace {

// The generated folders as one set: each folder once, a folder inside another counted with the outer one,
// and a file with names in several of them once.
DiskUsageCount generatedTogether(const std::vector<const VibeProjectBuildArtifact*>& artifacts)
{
    std::map<std::filesystem::path, const VibeProjectBuildArtifact*> byPath;
    std::vector<std::filesystem::path> paths;
    for (const auto* artifact : artifacts) {
        const auto path = standardizedPath(artifact->url);
        if (byPath.emplace(path, artifact).second)
            paths.push_back(path);
    }
    DiskUsageCount count;
    for (const auto& path : normalizedSelection(paths)) {
        const VibeProjectBuildArtifact& artifact = *byPath.at(standardizedPath(path));
        count.addShare(artifact.size, artifact.freesBytes(), artifact.sharedFiles);
    }
    return count;
}

std::vector<const VibeProjectBuildArtifact*>
pointersTo(const std::vector<VibeProjectBuildArtifact>& artifacts)
{
    std::vector<const VibeProjectBuildArtifact*> pointers;
    for (const auto& artifact : artifacts)
        pointers.push_back(&artifact);
    return pointers;
}

} // namespace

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

std::int64_t VibeProject::generatedBytes(const std::vector<VibeProjectBuildArtifact>& artifacts)
{
    return generatedTogether(pointersTo(artifacts)).bytes();
}

std::int64_t VibeProject::generatedFreesBytes() const
{
    return generatedTogether(pointersTo(buildArtifacts)).freedBytes();
}

std::int64_t VibeProject::generatedFootprint(const std::vector<VibeProject>& projects)
{
    std::vector<const VibeProjectBuildArtifact*> artifacts;
    for (const auto& project : projects) {
        for (const auto& artifact : project.buildArtifacts)
            artifacts.push_back(&artifact);
    }
    return generatedTogether(artifacts).bytes();
}

} // namespace brimvale
