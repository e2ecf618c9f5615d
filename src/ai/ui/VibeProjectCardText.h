#pragma once

#include "ai/model/VibeProject.h"

#include <QString>
#include <cstdint>
#include <set>
#include <vector>

/// The computed texts and lists of one project card. Pure functions of the project; main thread.
namespace brimvale::vibeprojectcard {

/// The tools, and the stacks, ordered by display name as the user's locale compares them, ignoring case.
std::vector<AIToolKind> sortedTools(const std::set<AIToolKind>& tools);
std::vector<VibeProjectStack> sortedStacks(const std::set<VibeProjectStack>& stacks);

/// The chip row: "No AI marker" without tools; at most five tool chips, then "+N" for the tools beyond the
/// fifth; at most three stack labels.
struct ChipRow
{
    bool noAIMarker = false;
    std::vector<AIToolKind> tools;
    /// "+" and the number of tools not shown; empty when all are shown.
    QString moreToolsText;
    std::vector<VibeProjectStack> stacks;
};
ChipRow chipRow(const VibeProject& project);

/// "No Git" outside a repository; "Could not be read" when git failed on it; else "N changes" for one
/// change or more; else the branch; else "Clean".
QString gitStateText(const VibeProject& project);
/// Why the Git state could not be read, for the Git tile's tooltip; empty when it was read.
QString gitToolTipText(const VibeProject& project);
/// The size on disk of the project's generated folders together (`VibeProject::generatedBytes`).
std::int64_t generatedSize(const VibeProject& project);
/// "Local generated data: " and the first four generated folders, each its name and size, joined by " • ".
QString generatedDataText(const VibeProject& project);
/// "Signals: " and every marker joined by " • "; without markers, that only a manifest was found, or, for a
/// project without one (no stack recognised), that no AI marker was.
QString signalsText(const VibeProject& project);

} // namespace brimvale::vibeprojectcard
