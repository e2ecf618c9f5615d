/*
 * Builds the four summary tiles from the full project list. One pass counts confirmed, candidate
 * and warning-level projects, and VibeProject's static footprint helpers supply the byte totals.
 */
#include "ai/ui/VibeProjectSummaryCards.h"

#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "widgets/TextStyle.h"

namespace brimvale {

std::array<AIMetricCardContent, 4> projectSummaryCards(const std::vector<VibeProject>& projects)
{
    std::int64_t confirmed = 0;
    std::int64_t candidates = 0;
    std::int64_t needsReview = 0;
    for (const auto& project : projects) {
        (project.detection == VibeProjectDetection::confirmedAI ? confirmed : candidates) += 1;
        // A project counts as needing review when its highest severity is a warning or higher.
        if (project.highestSeverity() >= AIHealthSeverity::warning)
            ++needsReview;
    }
    // Each file once across the projects: a package store linked into several is counted once, as "du"
    // of the folders together counts it.
    const std::int64_t footprint = VibeProject::footprint(projects);
    const std::int64_t generated = VibeProject::generatedFootprint(projects);
    // 2 << 30 is 2,147,483,648 bytes; at that much generated data or more, the tile turns orange.
    constexpr std::int64_t twoGibibytes = std::int64_t{2} << 30;
    return {{
        {QStringLiteral("Projects Found"), groupedCount(static_cast<std::int64_t>(projects.size())),
         groupedCount(confirmed) + QStringLiteral(" AI \u00b7 ") +
             countText(candidates, QStringLiteral("candidate"), QStringLiteral("candidates")),
         QStringLiteral("folder.badge.gearshape"), systemIndigo()},
        {QStringLiteral("Project Footprint"), formatByteCount(footprint), QStringLiteral("Discovered roots"),
         QStringLiteral("internaldrive"), systemBlue()},
        {QStringLiteral("Generated Data"), formatByteCount(generated), QStringLiteral("Deps, builds, caches"),
         QStringLiteral("shippingbox"), generated < twoGibibytes ? systemGreen() : systemOrange()},
        {QStringLiteral("Needs Review"), groupedCount(needsReview), QStringLiteral("Warning-level projects"),
         QStringLiteral("exclamationmark.shield"), needsReview == 0 ? systemGreen() : systemOrange()},
    }};
}

} // namespace brimvale
