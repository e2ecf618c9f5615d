#pragma once

#include "ai/model/AIHealthReport.h"
#include "ai/model/ProjectArchivePlan.h"

#include <filesystem>
#include <utility>
#include <vector>

/// Small AI health values for the screen's tests.
namespace brimvale::test::aifixtures {

AICleanupCandidate safeCandidate(AIToolKind tool, const std::filesystem::path& url, std::int64_t size,
                                 bool blocked = false);
AIFullCleanupCandidate
fullCandidate(AIToolKind tool, const std::vector<std::pair<std::filesystem::path, std::int64_t>>& roots);
/// A report holding only these candidates (and a scan date).
AIHealthReport cleanupReport(std::vector<AICleanupCandidate> safe, std::vector<AIFullCleanupCandidate> full);
ProjectArchivePlan archivePlan(const std::filesystem::path& destination);
VibeProject project(const std::filesystem::path& url);

/// A report with something in every section of the overview: findings of all three severities, processes,
/// artifacts (one that grew, one that shrank), Safe Clean candidates (one blocked), a Full Clean candidate,
/// sessions and projects, under `home`.
AIHealthReport overviewReport(const std::filesystem::path& home);

} // namespace brimvale::test::aifixtures
