/*
 * Composes the user-visible texts of the AI Tool Health screens: both clean-up results, the
 * archive confirmation and its results, installation evidence, and the review lists shown before a
 * clean-up. Both clean-up messages go through tallyMessage, which builds paragraphs from an
 * AICleanupTally and one TallyWords set, so only the wording differs between the two.
 * Multi-paragraph texts are joined with a blank line. The preview builders flatten candidates,
 * then held-back candidates, into CleanupPreviewItem lists.
 */
#include "ai/ui/AIHealthMessages.h"

#include "ai/ui/AIHealthFormat.h"
#include "base/ByteCountFormatter.h"
#include "base/CountText.h"

#include <QStringList>
#include <algorithm>

namespace brimvale::aihealthmessages {
namespace {

const QString paragraphBreak = QStringLiteral("\n\n");

// The words that differ between the two clean-up texts.
struct TallyWords
{
    QString nothingMoved;
    QString movedOne;    ///< between "Moved 1" and the size
    QString movedBefore; ///< between "Moved N" and the size
    QString movedAfter;  ///< after the size
    QString skippedBefore;
    QString skippedAfter;
    QString notMovedOne;   ///< after "1"
    QString notMovedAfter; ///< after "N"
};

// Builds up to three fixed paragraphs and then the notes. They cover what moved (or nothingMoved
// when movedCount is zero or less), the skipped tools, and how many items were not moved. For
// example, two moved items with the Safe words read "Moved 2 cache/log items, approximately
// <size>, to Trash. Empty Trash…".
QString tallyMessage(const AICleanupTally& tally, const TallyWords& words)
{
    QStringList paragraphs;
    if (tally.movedCount < 1)
        paragraphs << words.nothingMoved;
    else
        paragraphs << QStringLiteral("Moved ") + groupedCount(tally.movedCount) +
                          countNoun(tally.movedCount, words.movedOne, words.movedBefore) +
                          formatByteCount(tally.movedBytes) + words.movedAfter;
    // All skipped tools share one paragraph between skippedBefore and skippedAfter, e.g. "Skipped
    // <names> because the tool is currently running."
    if (!tally.skippedTools.empty())
        paragraphs << words.skippedBefore + joinedToolNames(tally.skippedTools) + words.skippedAfter;
    // Only the count of items not moved is reported, not which items they were.
    if (!tally.notMoved.empty()) {
        const auto count = static_cast<std::int64_t>(tally.notMoved.size());
        paragraphs << groupedCount(count) + countNoun(count, words.notMovedOne, words.notMovedAfter);
    }
    // Safe Clean runs once per folder: a history that cannot be saved says so after each run, in the same
    // words, which the message says once.
    for (const auto& note : tally.notes)
        if (!paragraphs.contains(note))
            paragraphs << note;
    return paragraphs.join(paragraphBreak);
}

} // namespace

// A std::set iterates in enum order, so the display names are sorted afterwards to read in
// character order. An empty set gives an empty string.
QString joinedToolNames(const std::set<AIToolKind>& tools)
{
    QStringList names;
    for (const AIToolKind tool : tools)
        names << displayName(tool);
    // QString's operator< compares UTF-16 code units: plain character codes, no locale, case-sensitive.
    std::sort(names.begin(), names.end());
    return names.join(QStringLiteral(", "));
}

QString makeSafeCleanupMessage(const AICleanupTally& tally)
{
    // Built once, on the first call, and then reused. The literals fill TallyWords' fields in
    // their declaration order, so the two must stay in step.
    static const TallyWords words{
        QStringLiteral("No cache or log items were moved."),
        QStringLiteral(" cache/log item, approximately "),
        QStringLiteral(" cache/log items, approximately "),
        QStringLiteral(", to Trash. Empty Trash when you are ready to reclaim the disk space."),
        QStringLiteral("Skipped "),
        QStringLiteral(" because the tool is currently running."),
        QStringLiteral(" item could not be moved due to permissions or active file use."),
        QStringLiteral(" items could not be moved due to permissions or active file use."),
    };
    return tallyMessage(tally, words);
}

QString makeFullCleanupMessage(const AICleanupTally& tally)
{
    static const TallyWords words{
        QStringLiteral("No full-clean data roots were moved."),
        QStringLiteral(" complete local data root, approximately "),
        QStringLiteral(" complete local data roots, approximately "),
        QStringLiteral(
            ", to Trash. You can restore it from your file manager's Trash until Trash is emptied."),
        QStringLiteral("Protected "),
        QStringLiteral(" because the editor was running or had been reinstalled since the scan."),
        QStringLiteral(" root was protected because it failed the allowlist, path, permission, or file-use "
                       "safety checks."),
        QStringLiteral(" roots were protected because they failed the allowlist, path, permission, or "
                       "file-use safety checks."),
    };
    return tallyMessage(tally, words);
}

QString reviewOutdatedMessage()
{
    return QStringLiteral("Nothing was moved: the AI tool health report changed after you reviewed these "
                          "items. Review them again before cleaning.");
}

// The singular wording is chosen only at exactly 1, and zero takes the plural: 0 excluded folders
// give "0 dependency, build, or cache folders were excluded." Counts use the given locale's
// grouping.
QString archiveResultMessage(const ProjectArchiveResult& result, const QLocale& locale)
{
    const auto excluded = static_cast<qlonglong>(result.excludedFolderCount);
    return QStringLiteral("Created a verified dependency-light copy with ") +
           locale.toString(static_cast<qlonglong>(result.copiedFileCount)) +
           (result.copiedFileCount == 1 ? QStringLiteral(" file (") : QStringLiteral(" files (")) +
           formatByteCount(result.copiedBytes) + QStringLiteral("). ") + locale.toString(excluded) +
           (excluded == 1 ? QStringLiteral(" dependency, build, or cache folder was excluded.")
                          : QStringLiteral(" dependency, build, or cache folders were excluded.")) +
           QStringLiteral(" The source project was preserved.");
}

// No description means the archive was cancelled. Otherwise the description leads, followed by the
// sentence about the preserved incomplete copy.
QString archiveFailureMessage(const std::optional<QString>& description)
{
    const QString preserved = QStringLiteral("Any incomplete copy was preserved with an INCOMPLETE name for "
                                             "review; the source project was not changed.");
    if (!description)
        return QStringLiteral("Project Archive was cancelled. ") + preserved;
    return *description + QLatin1Char(' ') + preserved;
}

QString archiveBusyMessage()
{
    return QStringLiteral("Another AI Tool Health task is running, so the archive was not created. Prepare "
                          "the archive again when it has finished.");
}

// A missing plan gives a single sentence instead of the paragraphs.
QString archiveConfirmationMessage(const std::optional<ProjectArchivePlan>& plan,
                                   const std::filesystem::path& home, const QLocale& locale)
{
    if (!plan)
        return QStringLiteral("Brimvale could not load the archive plan.");
    QStringList paragraphs;
    paragraphs << QStringLiteral("Project: ") + plan->projectName;
    paragraphs << QStringLiteral("Copy: ") + locale.toString(static_cast<qlonglong>(plan->fileCount)) +
                      countNoun(plan->fileCount, QStringLiteral(" file"), QStringLiteral(" files")) +
                      QStringLiteral(", approximately ") + formatByteCount(plan->estimatedCopySize);
    paragraphs << QStringLiteral("Excluded: ") +
                      locale.toString(static_cast<qlonglong>(plan->excludedFolderCount)) +
                      countNoun(plan->excludedFolderCount,
                                QStringLiteral(" dependency, build, or cache folder"),
                                QStringLiteral(" dependency, build, or cache folders"));
    // The excluded folders' own size: the project's size less the copy's byte count would set a size on
    // disk against a count of bytes and promise a saving where nothing is left out.
    if (plan->estimatedReduction && *plan->estimatedReduction >= 1)
        paragraphs << QStringLiteral("Estimated reduction: ") + formatByteCount(*plan->estimatedReduction);
    paragraphs << QStringLiteral("Destination: ") + aihealthformat::tildePath(plan->destinationURL, home);
    paragraphs << QStringLiteral("The source project will not be deleted or modified.");
    // All warnings share one "Review:" paragraph, joined with single spaces.
    if (!plan->warnings.empty()) {
        QStringList warnings(plan->warnings.begin(), plan->warnings.end());
        paragraphs << QStringLiteral("Review: ") + warnings.join(QLatin1Char(' '));
    }
    return paragraphs.join(paragraphBreak);
}

// Candidates come first, then the held-back ones, and only held-back items get the tool's display
// name in heldBackFor. Each reason has " (folder contents only)" appended.
std::vector<CleanupPreviewItem> safeCleanupPreviewItems(const std::vector<AICleanupCandidate>& candidates,
                                                        const std::vector<AICleanupCandidate>& heldBack)
{
    std::vector<CleanupPreviewItem> items;
    items.reserve(candidates.size() + heldBack.size());
    // Loops over the two lists by address, so list == &heldBack tells which list an item came
    // from.
    for (const auto* list : {&candidates, &heldBack}) {
        for (const auto& candidate : *list) {
            CleanupPreviewItem item{candidate.url, candidate.size,
                                    candidate.reason + QStringLiteral(" (folder contents only)"),
                                    QStringLiteral("Safe"), std::nullopt};
            // The folder stays: the review measures what the run moves out of it.
            item.contentsOnly = true;
            // Stores what the candidate frees separately from its size.
            item.freedBytes = candidate.freesBytes();
            if (list == &heldBack)
                item.heldBackFor = displayName(candidate.tool);
            items.push_back(std::move(item));
        }
    }
    return items;
}

// Each candidate expands into one item per location, and all of them share one reason that names
// the tool. An editor with three roots gives three "Risky" items. Held-back items carry the tool
// name, as in the safe list.
std::vector<CleanupPreviewItem> fullCleanupPreviewItems(const std::vector<AIFullCleanupCandidate>& candidates,
                                                        const std::vector<AIFullCleanupCandidate>& heldBack)
{
    std::vector<CleanupPreviewItem> items;
    for (const auto* list : {&candidates, &heldBack}) {
        for (const auto& candidate : *list) {
            const QString reason = QStringLiteral("All local data for ") + displayName(candidate.tool) +
                                   QStringLiteral(", including settings and session history");
            for (const auto& location : candidate.locations) {
                CleanupPreviewItem item{location.url, location.size, reason, QStringLiteral("Risky"),
                                        std::nullopt};
                item.freedBytes = location.freesBytes();
                if (list == &heldBack)
                    item.heldBackFor = displayName(candidate.tool);
                items.push_back(std::move(item));
            }
        }
    }
    return items;
}

// Empty evidence yields the no-installation sentence. Otherwise the evidence strings follow the
// tool name, joined by "; " and ended with a period: two entries give "<name>: installation
// evidence found: a; b."
QString installedEvidenceText(AIToolKind tool, const std::vector<QString>& evidence)
{
    if (evidence.empty())
        return displayName(tool) + QStringLiteral(": no installation found (no program on the PATH, desktop "
                                                  "entry, /opt or /usr/share folder, AppImage, Flatpak or "
                                                  "Snap).");
    QStringList lines(evidence.begin(), evidence.end());
    return displayName(tool) + QStringLiteral(": installation evidence found: ") +
           lines.join(QStringLiteral("; ")) + QLatin1Char('.');
}

} // namespace brimvale::aihealthmessages
