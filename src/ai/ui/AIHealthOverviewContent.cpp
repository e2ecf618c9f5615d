/*
 * Turns an AIHealthReport into the texts, symbols and tints that the overview layer shows: the
 * metric cards, the status headline and summary, the section subtitles, the sorted tool list, the
 * footer, and the list rows for cleanup candidates, processes and artifacts. Each function reads
 * only its arguments, plus the real home folder when it shortens paths, and returns plain values
 * that the view hands to its widgets. Fixed thresholds set the tints, so the same report always
 * yields the same colours.
 */
#include "ai/ui/AIHealthOverviewContent.h"

#include "ai/model/LocalizedCompare.h"
#include "ai/ui/AIHealthFormat.h"
#include "ai/ui/AIHealthLook.h"
#include "base/AbbreviatedDateTime.h"
#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "base/HomeDirectory.h"
#include "widgets/TextStyle.h"

#include <algorithm>
#include <cmath>

namespace brimvale::aihealthoverview {
namespace {

constexpr std::int64_t gibibyte = std::int64_t{1} << 30;
const QString bullet = QStringLiteral(" \u2022 ");

MetricCardContent diskCard(const SystemHealthSnapshot& system)
{
    // With a total below 1 byte, the share is 0 instead of a division by zero, and the tint is
    // red. For example, 40 GB free of 500 GB gives 8 %, which is orange: below 5 % is red, and 15
    // % or more is green.
    const double share = system.diskTotal >= 1 ? static_cast<double>(system.diskAvailable) /
                                                     static_cast<double>(system.diskTotal) * 100.0
                                               : 0.0;
    QColor tint = systemOrange();
    if (system.diskTotal < 1 || share < 5)
        tint = systemRed();
    else if (share >= 15)
        tint = systemGreen();
    return {QStringLiteral("Disk Available"), formatByteCount(system.diskAvailable),
            aihealthformat::percentText(share), QStringLiteral("internaldrive"), tint};
}

MetricCardContent memoryCard(const SystemHealthSnapshot& system)
{
    // Linux may have no reading at all; showing it as 0 % free would be a false alarm.
    if (!system.memoryAvailablePercentage)
        return {QStringLiteral("Memory Available"), QStringLiteral("Unavailable"),
                QStringLiteral("No reading"), QStringLiteral("memorychip"), systemOrange()};
    const double percentage = *system.memoryAvailablePercentage;
    // The free bytes are derived from the percentage and truncated. For example, 20 % of 16 GiB
    // gives 3.2 GiB, which is orange because it is at most 25 %.
    const auto available = static_cast<std::int64_t>(
        std::trunc(percentage * static_cast<double>(system.physicalMemory) / 100.0));
    // Green above 25 %, orange from above 10 % up to 25 %, and red at 10 % or less.
    QColor tint = systemGreen();
    if (percentage <= 10)
        tint = systemRed();
    else if (percentage <= 25)
        tint = systemOrange();
    return {QStringLiteral("Memory Available"), formatByteCount(available),
            aihealthformat::percentText(percentage), QStringLiteral("memorychip"), tint};
}

MetricCardContent sessionsCard(const AISessionAnalysis& analysis)
{
    std::int64_t size = 0;
    std::int64_t count = 0;
    // Walks every session once, adding up the bytes and the files. The tint turns from blue to
    // orange at 5 GiB or more.
    analysis.forEachSession([&](const AISessionRecord& session) {
        size += session.size;
        ++count;
    });
    return {QStringLiteral("AI Sessions"), formatByteCount(size),
            countText(count, QStringLiteral("file"), QStringLiteral("files")) + bullet +
                countText(static_cast<std::int64_t>(analysis.projects.size()), QStringLiteral("project"),
                          QStringLiteral("projects")),
            QStringLiteral("point.3.connected.trianglepath.dotted"),
            size < 5 * gibibyte ? systemBlue() : systemOrange()};
}

MetricCardContent thermalCard(const SystemHealthSnapshot& system)
{
    QColor tint = systemGreen();
    // The states must match exactly, case included. Any other text, an unknown one included, is
    // tinted green.
    if (system.thermalState == QLatin1String("Critical") || system.thermalState == QLatin1String("Serious"))
        tint = systemRed();
    else if (system.thermalState == QLatin1String("Fair"))
        tint = systemOrange();
    return {QStringLiteral("Thermal State"), system.thermalState, QStringLiteral("Reported by the system"),
            QStringLiteral("thermometer.medium"), tint};
}

} // namespace

std::vector<MetricCardContent> overviewCards(const AIHealthReport& report)
{
    const SystemHealthSnapshot& system = report.system;
    // The processes card shows the resident memory added up over every sampled process.
    std::int64_t resident = 0;
    for (const auto& process : report.processes)
        resident += process.residentMemory;
    // A status that is absent or is anything but exactly "Verified" gives an orange SMART card.
    const bool verified = system.smartStatus == QStringLiteral("Verified");
    return {
        diskCard(system),
        memoryCard(system),
        {QStringLiteral("Known AI Data"), formatByteCount(report.totalArtifactSize()),
         countText(static_cast<std::int64_t>(report.artifacts.size()), QStringLiteral("location"),
                   QStringLiteral("locations")) +
             bullet +
             countText(static_cast<std::int64_t>(report.detectedTools().size()), QStringLiteral("tool"),
                       QStringLiteral("tools")),
         QStringLiteral("externaldrive.badge.timemachine"), systemIndigo()},
        sessionsCard(report.sessionAnalysis),
        {QStringLiteral("Active AI Processes"),
         groupedCount(static_cast<std::int64_t>(report.processes.size())),
         formatByteCount(resident) + QStringLiteral(" resident"), QStringLiteral("cpu"), systemPurple()},
        {QStringLiteral("Disk SMART"), system.smartStatus.value_or(QStringLiteral("Unavailable")),
         QStringLiteral("Hardware self-check"), QStringLiteral("checkmark.shield"),
         verified ? systemGreen() : systemOrange()},
        thermalCard(system),
    };
}

QString statusHeadline(AIHealthSeverity highest)
{
    switch (highest) {
    // info falls through to the stable headline, as does any value outside these cases.
    case AIHealthSeverity::info:
        break;
    case AIHealthSeverity::warning:
        return QStringLiteral("Potential AI tool health issues found");
    case AIHealthSeverity::critical:
        return QStringLiteral("Immediate attention recommended");
    }
    return QStringLiteral("AI tool health looks stable");
}

QString statusSummary(std::int64_t criticalCount, std::int64_t warningCount)
{
    // Critical issues take precedence over warnings; for example, (2, 5) gives only the critical
    // sentence. Counts of zero or below give the all-clear sentence.
    if (criticalCount >= 1)
        return countText(criticalCount, QStringLiteral("critical issue"), QStringLiteral("critical issues")) +
               QStringLiteral(" may affect disk or system stability.");
    if (warningCount >= 1)
        return QStringLiteral("Review ") +
               countText(warningCount, QStringLiteral("warning"), QStringLiteral("warnings")) +
               QStringLiteral(" before starting heavy parallel agent work.");
    return QStringLiteral("No configured thresholds were exceeded during this scan.");
}

QString findingsSubtitle(const AIHealthReport& report)
{
    // The critical count is given as a bare grouped number, and the warnings are given with their
    // noun.
    return groupedCount(report.criticalCount()) + QStringLiteral(" critical, ") +
           countText(report.warningCount(), QStringLiteral("warning"), QStringLiteral("warnings"));
}

QString detectedToolsSubtitle(std::size_t toolCount)
{
    return countText(static_cast<std::int64_t>(toolCount), QStringLiteral("tool"), QStringLiteral("tools")) +
           QStringLiteral(" with local data or active processes");
}

std::vector<AIToolKind> sortedDetectedTools(const AIHealthReport& report)
{
    const auto detected = report.detectedTools();
    std::vector<AIToolKind> tools(detected.begin(), detected.end());
    // A stable sort keeps the detectedTools order for names that compare as equal.
    std::stable_sort(tools.begin(), tools.end(), [](AIToolKind a, AIToolKind b) {
        return localizedCaseInsensitiveCompare(displayName(a), displayName(b)) < 0;
    });
    return tools;
}

bool isToolActive(const AIHealthReport& report, AIToolKind tool)
{
    // Linear scan: true as soon as one sampled process belongs to `tool`.
    return std::any_of(report.processes.begin(), report.processes.end(),
                       [tool](const AIProcessSample& process) { return process.tool == tool; });
}

QString footerText(const AIHealthReport& report, const QLocale& locale)
{
    return QStringLiteral("Scan completed ") + abbreviatedDateTime(report.scannedAt, locale) +
           QStringLiteral(" in ") + QString::asprintf("%.1f", report.scanDuration) +
           QStringLiteral(" seconds.");
}

QString displayPath(const std::filesystem::path& path)
{
    return aihealthformat::tildePath(path, realHomeDirectory());
}

ListRowContent safeCleanupCandidateRow(const AICleanupCandidate& candidate)
{
    // A candidate whose tool is running shows a lock and orange in place of its kind symbol and
    // green, telling the user to close the tool first.
    const bool blocked = candidate.isBlockedByRunningTool;
    ListRowContent row;
    row.symbol = blocked ? QStringLiteral("lock.fill") : aihealthlook::artifactKindSymbolName(candidate.kind);
    row.tileTint = blocked ? systemOrange() : systemGreen();
    row.title = candidate.reason;
    row.titleNote = displayName(candidate.tool);
    row.detail = displayPath(candidate.url);
    row.detailIsPath = true;
    // The figure combines the candidate's size with the bytes that removing it would free.
    row.figure = aihealthformat::sizeAndFreedText(candidate.size, candidate.freesBytes());
    row.subFigure = blocked ? QStringLiteral("Close tool to clean") : QStringLiteral("Ready for Trash");
    row.subFigureColor = blocked ? systemOrange() : systemGreen();
    row.revealPath = candidate.url;
    return row;
}

ListRowContent processRow(const AIProcessSample& process)
{
    ListRowContent row;
    // No tile tint or sub-figure colour is set, so those fields keep their defaults.
    row.symbol = iconName(process.tool);
    row.title = process.displayName;
    row.detail = displayName(process.tool) + QStringLiteral(" \u2022 PID ") + QString::number(process.pid) +
                 QStringLiteral(" \u2022 running ") + process.elapsedTime;
    row.figure = aihealthformat::cpuText(process.cpuPercentage);
    row.subFigure = formatByteCount(process.residentMemory);
    return row;
}

ListRowContent artifactRow(const AIArtifact& artifact, const QLocale& locale)
{
    ListRowContent row;
    row.symbol = aihealthlook::artifactKindSymbolName(artifact.kind);
    row.tileTint = aihealthlook::toolTint(artifact.tool);
    row.title = displayName(artifact.tool);
    row.titleNote = displayName(artifact.kind);
    row.detail = displayPath(artifact.url);
    row.detailIsPath = true;
    // The growth line appears only when sizeChangeText reports a change against the previous size.
    // It is orange when the artifact grew and green when it shrank.
    if (const auto change = aihealthformat::sizeChangeText(artifact.size, artifact.previousSize)) {
        row.growth = change->text;
        row.growthColor = change->grew ? systemOrange() : systemGreen();
    }
    row.figure = formatByteCount(artifact.size);
    row.subFigure = aihealthformat::groupedCount(artifact.fileCount, locale) +
                    (artifact.fileCount == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
    row.revealPath = artifact.url;
    return row;
}

} // namespace brimvale::aihealthoverview
