/*
 * Maps model enums to the shared symbols, tints and titles, with one switch per function. Each
 * switch returns for every enumerator it lists. The return after the switch serves only a value
 * outside those: blue for the colour functions, the info symbol for a severity, and an empty
 * string for a category title or an artifact kind symbol.
 */
#include "ai/ui/AIHealthLook.h"

#include "widgets/TextStyle.h"

namespace brimvale::aihealthlook {

// AIHealthFindingRow passes this name to symbolimage::symbolLabel.
QString severitySymbolName(AIHealthSeverity severity)
{
    switch (severity) {
    case AIHealthSeverity::info:
        return QStringLiteral("info.circle.fill");
    case AIHealthSeverity::warning:
        return QStringLiteral("exclamationmark.triangle.fill");
    case AIHealthSeverity::critical:
        return QStringLiteral("exclamationmark.octagon.fill");
    }
    // Reached only by a value that is none of the three listed enumerators.
    return QStringLiteral("info.circle.fill");
}

QColor severityTint(AIHealthSeverity severity)
{
    switch (severity) {
    case AIHealthSeverity::info:
        return systemBlue();
    case AIHealthSeverity::warning:
        return systemOrange();
    case AIHealthSeverity::critical:
        return systemRed();
    }
    return systemBlue();
}

QColor toolTint(AIToolKind tool)
{
    switch (tool) {
    case AIToolKind::claudeCode:
        return systemOrange();
    case AIToolKind::codex:
        return systemBlue();
    case AIToolKind::cursor:
        return systemIndigo();
    case AIToolKind::windsurf:
        return systemCyan();
    case AIToolKind::zed:
        return systemGreen();
    case AIToolKind::cline:
        return systemPink();
    case AIToolKind::rooCode:
        return systemBrown();
    case AIToolKind::continueDev:
        return systemMint();
    case AIToolKind::githubCopilot:
        return systemPurple();
    case AIToolKind::aider:
        return systemYellow();
    case AIToolKind::openCode:
        return systemTeal();
    case AIToolKind::kiro:
        return systemRed();
    }
    return systemBlue();
}

// These titles fill the CategoryBadge on each finding row.
QString findingCategoryTitle(AIHealthFindingCategory category)
{
    switch (category) {
    case AIHealthFindingCategory::storage:
        return QStringLiteral("Storage");
    case AIHealthFindingCategory::memory:
        return QStringLiteral("Memory");
    case AIHealthFindingCategory::process:
        return QStringLiteral("AI Process");
    case AIHealthFindingCategory::artifactGrowth:
        return QStringLiteral("Rapid Growth");
    case AIHealthFindingCategory::sessionStorage:
        return QStringLiteral("AI Sessions");
    case AIHealthFindingCategory::device:
        return QStringLiteral("Disk Health");
    }
    return {};
}

QString artifactKindSymbolName(AIArtifactKind kind)
{
    switch (kind) {
    case AIArtifactKind::sessions:
        return QStringLiteral("clock.arrow.circlepath");
    case AIArtifactKind::configuration:
        return QStringLiteral("gearshape");
    case AIArtifactKind::cache:
        return QStringLiteral("archivebox");
    case AIArtifactKind::logs:
        return QStringLiteral("doc.text");
    case AIArtifactKind::appData:
        return QStringLiteral("externaldrive");
    }
    return {};
}

} // namespace brimvale::aihealthlook
