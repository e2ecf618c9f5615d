/*
 * Derives the report's figures from its lists on every call, with nothing cached: artifact bytes
 * with nested locations counted once, the tools seen anywhere, what Safe Clean and Full Clean
 * would free with hard-linked files as one set, and finding counts by severity.
 */
#include "ai/model/AIHealthReport.h"

#include "base/NormalizedSelection.h"

#include <algorithm>
#include <iterator>

namespace brimvale {
namespace {

// Counts path elements; on POSIX "/u/a" gives three ("/", "u" and "a"), the depth used by the
// artifact sort.
std::size_t componentCount(const std::filesystem::path& path)
{
    return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

std::int64_t countOf(const std::vector<AIHealthFinding>& findings, AIHealthSeverity severity)
{
    return std::count_if(findings.begin(), findings.end(),
                         [severity](const AIHealthFinding& finding) { return finding.severity == severity; });
}

} // namespace

std::int64_t AIHealthReport::totalArtifactSize() const
{
    std::vector<const AIArtifact*> byDepth;
    byDepth.reserve(artifacts.size());
    for (const auto& artifact : artifacts)
        byDepth.push_back(&artifact);
    // Outer locations sort before anything inside them, so the nested one is skipped: "/u/a" (10
    // bytes) and "/u/a/b" (4 bytes) give 10 in either report order. The stable sort keeps report
    // order among equal depths.
    std::stable_sort(byDepth.begin(), byDepth.end(), [](const AIArtifact* a, const AIArtifact* b) {
        return componentCount(a->url) < componentCount(b->url);
    });
    std::vector<std::string> counted;
    std::int64_t total = 0;
    for (const auto* artifact : byDepth) {
        const std::string path = standardizedPath(artifact->url).native();
        const bool nested = std::any_of(counted.begin(), counted.end(), [&path](const std::string& outer) {
            return isSameOrInsideText(path, outer);
        });
        if (nested)
            continue;
        counted.push_back(path);
        total += artifact->size;
    }
    return total;
}

std::set<AIToolKind> AIHealthReport::detectedTools() const
{
    std::set<AIToolKind> tools;
    for (const auto& artifact : artifacts)
        tools.insert(artifact.tool);
    for (const auto& process : processes)
        tools.insert(process.tool);
    // The set holds each tool once, however many artifacts, processes, sessions or projects name
    // it.
    sessionAnalysis.forEachSession([&tools](const AISessionRecord& session) { tools.insert(session.tool); });
    for (const auto& project : vibeProjects)
        tools.insert(project.tools.begin(), project.tools.end());
    return tools;
}

std::vector<AICleanupCandidate> AIHealthReport::safeCleanupCandidates() const
{
    std::vector<AICleanupCandidate> candidates;
    std::copy_if(cleanupCandidates.begin(), cleanupCandidates.end(), std::back_inserter(candidates),
                 [](const AICleanupCandidate& candidate) { return !candidate.isBlockedByRunningTool; });
    return candidates;
}

std::int64_t AIHealthReport::safeCleanupSize() const
{
    // One set: a file named in two caches is freed only when both go, and then once.
    DiskUsageCount count;
    // Blocked candidates add neither bytes nor names, so a file also linked from a blocked cache
    // is not counted as freed.
    for (const auto& candidate : cleanupCandidates) {
        if (!candidate.isBlockedByRunningTool)
            count.addShare(candidate.size, candidate.freesBytes(), candidate.sharedFiles);
    }
    return count.freedBytes();
}

std::int64_t AIHealthReport::fullCleanupSize() const
{
    std::vector<AIFullCleanupLocation> locations;
    // All candidates' roots form one set, so a file with names under two editors' roots counts as
    // freed here, even though neither candidate alone frees it.
    for (const auto& candidate : fullCleanupCandidates)
        locations.insert(locations.end(), candidate.locations.begin(), candidate.locations.end());
    return fullCleanupTogether(locations).freedBytes();
}

std::int64_t AIHealthReport::criticalCount() const
{
    return countOf(findings, AIHealthSeverity::critical);
}

std::int64_t AIHealthReport::warningCount() const
{
    return countOf(findings, AIHealthSeverity::warning);
}

AIHealthSeverity AIHealthReport::highestSeverity() const
{
    AIHealthSeverity highest = AIHealthSeverity::info;
    for (const auto& finding : findings)
        highest = std::max(highest, finding.severity);
    return highest;
}

} // namespace brimvale
