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
    return {};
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

} // namespace brimvale::aihealthlook
