#pragma once

#include "ai/model/AIHealthReport.h"

#include <QColor>
#include <QLocale>
#include <QString>
#include <filesystem>
#include <optional>
#include <vector>

/// What the overview layer of the AI Tool Health screen shows, computed from a report once when it
/// arrives (never while painting). Pure functions; main thread (sizes go through the shared byte-count
/// formatter).
namespace brimvale::aihealthoverview {

/// The texts, symbol and tint of one metric card.
struct MetricCardContent
{
    QString title;
    QString value;
    QString detail;
    QString icon;
    QColor tint;
};

/// The seven cards of the metric grid: disk, memory, known AI data, sessions, processes, drive health and
/// thermal state, in that order. A memory reading that is absent shows "Unavailable" in orange (never a
/// red 0 %).
std::vector<MetricCardContent> overviewCards(const AIHealthReport& report);

/// "AI tool health looks stable", "Potential AI tool health issues found" or "Immediate attention
/// recommended".
QString statusHeadline(AIHealthSeverity highest);
/// The critical sentence when there is a critical finding, else the warning sentence when there is a
/// warning, else "No configured thresholds were exceeded during this scan."; counts without grouping.
QString statusSummary(std::int64_t criticalCount, std::int64_t warningCount);

/// "<n> critical, <m> warning".
QString findingsSubtitle(const AIHealthReport& report);
/// "<n> tools with local data or active processes".
QString detectedToolsSubtitle(std::size_t toolCount);
/// The detected tools sorted by display name (the user's locale, ignoring case).
std::vector<AIToolKind> sortedDetectedTools(const AIHealthReport& report);
/// Whether a process of `tool` was sampled.
bool isToolActive(const AIHealthReport& report, AIToolKind tool);
/// "Scan completed <date time> in <seconds, one decimal> seconds."
QString footerText(const AIHealthReport& report, const QLocale& locale);

/// One line of a list card: a tinted symbol tile, two or three lines of text, two figures and, for a
/// location, the path its reveal button shows.
struct ListRowContent
{
    QString symbol;
    QColor tileTint;
    QString title;
    QString titleNote;         ///< beside the title, small and secondary; may be empty
    QString detail;            ///< the second line
    bool detailIsPath = false; ///< shortened in the middle rather than at the end
    QString growth;            ///< the third line; empty for none
    QColor growthColor;
    QString figure;
    QString subFigure;
    std::optional<QColor> subFigureColor; ///< the secondary text colour when not set
    std::optional<std::filesystem::path> revealPath;
};

/// `path` with `home` written "~" (home is the real home folder when not given).
QString displayPath(const std::filesystem::path& path);

ListRowContent safeCleanupCandidateRow(const AICleanupCandidate& candidate);
ListRowContent processRow(const AIProcessSample& process);
ListRowContent artifactRow(const AIArtifact& artifact, const QLocale& locale);

} // namespace brimvale::aihealthoverview
