/*
 * Turns one VibeProject into the strings and ordered lists that a project card paints: the tool
 * and stack chips, sorted and capped, the Git tile's label and tooltip, the generated-data line
 * and the signals line. Each function reads only the project it is given and returns a new value,
 * so they can be called in any order. Tools and stacks are ordered by sortedByName, and the caps
 * on chips and generated folders come from the constants at the top.
 */
#include "ai/ui/VibeProjectCardText.h"

#include "ai/model/LocalizedCompare.h"
#include "ai/model/PathText.h"
#include "base/ByteCountFormatter.h"
#include "base/CountText.h"

#include <QStringList>
#include <algorithm>

namespace brimvale::vibeprojectcard {
namespace {

constexpr std::size_t shownTools = 5;
constexpr std::size_t shownStacks = 3;
constexpr std::size_t shownArtifacts = 4;

const QString bulletSeparator = QStringLiteral(" \u2022 ");

// Copies the set into a vector, then sorts it by each value's displayName; the set's own order is
// not kept, and the sort is not stable, so two names that compare equal may end up in either
// order.
template <typename Value> std::vector<Value> sortedByName(const std::set<Value>& values)
{
    std::vector<Value> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end(), [](Value a, Value b) {
        return localizedCaseInsensitiveCompare(displayName(a), displayName(b)) < 0;
    });
    return sorted;
}

} // namespace

std::vector<AIToolKind> sortedTools(const std::set<AIToolKind>& tools)
{
    return sortedByName(tools);
}

std::vector<VibeProjectStack> sortedStacks(const std::set<VibeProjectStack>& stacks)
{
    return sortedByName(stacks);
}

ChipRow chipRow(const VibeProject& project)
{
    ChipRow row;
    row.noAIMarker = project.tools.empty();
    row.tools = sortedTools(project.tools);
    // Example: seven tools give moreToolsText "+2" and keep the first five in name order, while
    // exactly five tools leave moreToolsText empty.
    if (row.tools.size() > shownTools) {
        row.moreToolsText = QStringLiteral("+") + QString::number(row.tools.size() - shownTools);
        row.tools.resize(shownTools);
    }
    row.stacks = sortedStacks(project.stacks);
    // Stacks past the third are dropped and get no "+N" text.
    if (row.stacks.size() > shownStacks)
        row.stacks.resize(shownStacks);
    return row;
}

QString gitStateText(const VibeProject& project)
{
    // The checks run in this order. A repository whose state could not be read shows that label
    // even if it has a change count, and a count of zero falls through to the branch name, then to
    // "Clean".
    if (!project.isGitRepository)
        return QStringLiteral("No Git");
    if (project.gitError)
        return QStringLiteral("Could not be read");
    if (project.trackedChangeCount && *project.trackedChangeCount >= 1)
        return countText(*project.trackedChangeCount, QStringLiteral("change"), QStringLiteral("changes"));
    if (project.gitBranch)
        return *project.gitBranch;
    return QStringLiteral("Clean");
}

QString gitToolTipText(const VibeProject& project)
{
    if (!project.isGitRepository || !project.gitError)
        return {};
    return QStringLiteral("The Git state could not be read. ") + *project.gitError;
}

std::int64_t generatedSize(const VibeProject& project)
{
    return project.generatedBytes();
}

QString generatedDataText(const VibeProject& project)
{
    QStringList parts;
    // Takes buildArtifacts in their stored order, at most four; each part is the folder's last
    // path component and its formatted size.
    const std::size_t count = std::min(project.buildArtifacts.size(), shownArtifacts);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& artifact = project.buildArtifacts[i];
        parts.append(lastComponentText(artifact.url) + QLatin1Char(' ') + formatByteCount(artifact.size));
    }
    return QStringLiteral("Local generated data: ") + parts.join(bulletSeparator);
}

QString signalsText(const VibeProject& project)
{
    // A project found by its Git folder or a web page alone has no manifest to speak of: its stacks come
    // from the manifests and lock files found.
    if (project.markers.empty())
        return project.stacks.empty()
                   ? QStringLiteral("Signals: no AI marker \u00b7 AI usage not confirmed")
                   : QStringLiteral("Signals: project manifest only \u00b7 AI usage not confirmed");
    // The markers are copied into a QStringList so that join can place the bullet separator
    // between them.
    QStringList markers;
    for (const QString& marker : project.markers)
        markers.append(marker);
    return QStringLiteral("Signals: ") + markers.join(bulletSeparator);
}

} // namespace brimvale::vibeprojectcard
