#include "ai/ui/AIHealthLook.h"

#include "widgets/TextStyle.h"

namespace brimvale::aihealthlook {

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
        return red();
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
        return cyan();
    case AIToolKind::zed:
        return systemGreen();
    case AIToolKind::cline:
        return pink();
    case AIToolKind::rooCode:
        return brown();
    case AIToolKind::continueDev:
        return mint();
    case AIToolKind::githubCopilot:
        return systemPurple();
    case AIToolKind::aider:
        return yellow();
    case AIToolKind::openCode:
        return teal();
    case AIToolKind::kiro:
        return red();
    }
    return systemBlue();
}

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

QColor red()
{
    return QColor(255, 59, 48);
}

QColor cyan()
{
    return QColor(50, 173, 230);
}

QColor pink()
{
    return QColor(255, 45, 85);
}

QColor brown()
{
    return QColor(162, 132, 94);
}

QColor mint()
{
    return QColor(0, 199, 190);
}

QColor yellow()
{
    // Darker than the usual yellow, so that a tinted symbol stays visible on a light card.
    return QColor(214, 168, 0);
}

QColor teal()
{
    return QColor(48, 176, 199);
}

} // namespace brimvale::aihealthlook
