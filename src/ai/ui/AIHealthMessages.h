#pragma once

#include "ai/model/AICleanupCandidate.h"
#include "ai/model/AICleanupTally.h"
#include "ai/model/AIFullCleanupCandidate.h"
#include "ai/model/ProjectArchivePlan.h"
#include "ai/model/ProjectArchiveResult.h"
#include "deletion/CleanupPreviewItem.h"
#include "services/AIToolKind.h"

#include <QLocale>
#include <QString>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

/// The texts of the AI Tool Health flows and their confirmations, built from values only. Pure functions;
/// the main thread calls them (sizes go through the shared byte-count formatter, which follows the user's
/// locale, and grouped counts through `locale`).
namespace brimvale::aihealthmessages {

/// The display names of `tools` sorted by plain character codes (case-sensitive, no locale), joined with
/// ", ": {Codex, Claude Code} → "Claude Code, Codex"; empty for no tools.
QString joinedToolNames(const std::set<AIToolKind>& tools);

/// The result text of a Safe Clean: what moved (count, digits grouped, and size), the tools skipped because
/// they ran, how many items could not be moved, then the notes, one paragraph each (a note in the same
/// words as one before it only once), paragraphs separated by a blank line.
QString makeSafeCleanupMessage(const AICleanupTally& tally);
/// The same for Full Clean, in its own words (data roots, editors protected).
QString makeFullCleanupMessage(const AICleanupTally& tally);

/// The text shown when a clean-up's reviewed items are no longer in the current report.
QString reviewOutdatedMessage();

/// "Created a verified dependency-light copy with N files (size). M dependency, build, or cache folder(s)
/// were excluded. The source project was preserved.", the counts grouped as `locale` groups digits.
QString archiveResultMessage(const ProjectArchiveResult& result, const QLocale& locale);
/// The archive error for a copy that failed with `description` (the failure's own text) or, with none,
/// for a cancelled copy.
QString archiveFailureMessage(const std::optional<QString>& description);
/// The archive error for "Create Archive" pressed while another task of the screen runs.
QString archiveBusyMessage();

/// The message of the archive confirmation: project, copy, excluded folders, the reduction (only when the
/// copy is at least 1 byte smaller than the source), the destination with `home` written "~", the
/// promise to keep the source, and the plan's warnings (only when there are some), paragraphs separated by
/// a blank line; "Brimvale could not load the archive plan." without a plan.
QString archiveConfirmationMessage(const std::optional<ProjectArchivePlan>& plan,
                                   const std::filesystem::path& home, const QLocale& locale);

/// The rows of the Safe Clean review: each candidate's location and size, its reason followed by
/// " (folder contents only)", risk "Safe"; then the same of each candidate of `heldBack`, held back for its
/// tool (`CleanupPreviewItem::heldBackFor`), which ran at the scan.
std::vector<CleanupPreviewItem> safeCleanupPreviewItems(const std::vector<AICleanupCandidate>& candidates,
                                                        const std::vector<AICleanupCandidate>& heldBack = {});
/// The rows of the Full Clean review: one per data root, candidate by candidate, reason "All local data for
/// <tool>, including settings and session history", risk "Risky"; then the same of `heldBack`, each held
/// back for its editor, which ran at the scan.
std::vector<CleanupPreviewItem>
fullCleanupPreviewItems(const std::vector<AIFullCleanupCandidate>& candidates,
                        const std::vector<AIFullCleanupCandidate>& heldBack = {});

/// One line of the Full Clean review's installation check for `tool`: the evidence the installed probe
/// found, or that it found none.
QString installedEvidenceText(AIToolKind tool, const std::vector<QString>& evidence);

} // namespace brimvale::aihealthmessages
