/*
 * Builds the four metric tiles of the sessions layer from a single pass over the analysis's
 * sessions, which sums their sizes and counts them. The agent and archived totals are read from
 * the analysis rather than recounted. Each tile's tint follows a size threshold, so a tile's
 * colour tracks storage, not how many sessions there are.
 */
#include "ai/ui/AISessionMetrics.h"

#include "ai/ui/AIHealthFormat.h"
#include "ai/ui/AIHealthLook.h"
#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "widgets/TextStyle.h"

namespace brimvale {
namespace {

constexpr std::int64_t gibibyte = std::int64_t{1} << 30;

// The thresholds are inclusive. Exactly 5 GiB (5,368,709,120 bytes) is already orange, and exactly
// 20 GiB is red.
QColor storageTint(std::int64_t totalSize)
{
    if (totalSize >= 20 * gibibyte)
        return systemRed();
    if (totalSize >= 5 * gibibyte)
        return systemOrange();
    return systemGreen();
}

} // namespace

std::array<AIMetricCardContent, 4> sessionMetricCards(const AISessionAnalysis& analysis,
                                                      const QLocale& locale)
{
    std::int64_t totalSize = 0;
    std::int64_t sessionCount = 0;
    // Every visited record is counted, so the session figure does not depend on how sessions were
    // grouped into projects.
    analysis.forEachSession([&](const AISessionRecord& session) {
        totalSize += session.size;
        ++sessionCount;
    });
    const std::int64_t agentSize = analysis.agentSessionSize();
    const std::int64_t archivedSize = analysis.archivedSize();
    const auto count = [&](std::int64_t value) { return aihealthformat::groupedCount(value, locale); };

    // The Mapped Sessions detail joins the grouped project count with the noun countNoun picks
    // from the singular and plural forms. The Agent and Archived tiles turn orange at exactly 2
    // GiB.
    return {{
        {QStringLiteral("Session Storage"), formatByteCount(totalSize), QStringLiteral("Codex + Claude Code"),
         QStringLiteral("externaldrive.fill"), storageTint(totalSize)},
        {QStringLiteral("Mapped Sessions"), count(sessionCount),
         count(static_cast<std::int64_t>(analysis.projects.size())) +
             countNoun(static_cast<std::int64_t>(analysis.projects.size()), QStringLiteral(" project"),
                       QStringLiteral(" projects")),
         QStringLiteral("folder.badge.gearshape"), systemBlue()},
        {QStringLiteral("Agent Children"), count(analysis.agentSessionCount()), formatByteCount(agentSize),
         QStringLiteral("point.3.connected.trianglepath.dotted"),
         agentSize < 2 * gibibyte ? systemPurple() : systemOrange()},
        {QStringLiteral("Archived Sessions"), formatByteCount(archivedSize),
         QStringLiteral("Codex archive storage"), QStringLiteral("archivebox.fill"),
         archivedSize < 2 * gibibyte ? systemIndigo() : systemOrange()},
    }};
}

} // namespace brimvale
