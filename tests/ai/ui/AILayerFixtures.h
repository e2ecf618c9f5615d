#pragma once

#include "ai/model/AISessionAnalysis.h"
#include "ai/model/VibeProject.h"

#include <cstdint>
#include <filesystem>
#include <vector>

/// Sessions and projects for the tests of the report's sessions and projects layers.
namespace brimvale::test::ailayers {

inline constexpr std::int64_t MiB = std::int64_t{1} << 20;
inline constexpr std::int64_t GiB = std::int64_t{1} << 30;

AISessionRecord session(AIToolKind tool, const std::filesystem::path& file, std::int64_t size,
                        AISessionRole role = AISessionRole::primary);
AISessionProjectSummary sessionProject(const std::filesystem::path& folder,
                                       std::vector<AISessionRecord> sessions);

/// Three projects and two unmapped sessions under `home`, with titles, sub-agents, an archived session and
/// one oversized session: what a user with a few weeks of agent work sees.
AISessionAnalysis sessionAnalysis(const std::filesystem::path& home);
/// `projectCount` projects holding `sessionCount` sessions between them; the first project holds the most.
AISessionAnalysis largeSessionAnalysis(const std::filesystem::path& home, int projectCount, int sessionCount);

/// A project at `url` with the given tools.
VibeProject project(const std::filesystem::path& url, std::set<AIToolKind> tools = {},
                    std::set<VibeProjectStack> stacks = {});
/// Five projects under `home`, of both detections and all severities, with stacks, generated folders, Git
/// states and insights.
std::vector<VibeProject> projects(const std::filesystem::path& home);

} // namespace brimvale::test::ailayers
