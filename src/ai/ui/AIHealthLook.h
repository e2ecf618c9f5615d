#pragma once

#include "ai/model/AIHealthSeverity.h"
#include "ai/model/AIToolKind.h"

#include <QColor>
#include <QString>

/// The looks the AI Tool Health screens share: how a severity and a tool are drawn. Pure; main thread.
namespace brimvale::aihealthlook {

/// "info.circle.fill", "exclamationmark.triangle.fill", "exclamationmark.octagon.fill".
QString severitySymbolName(AIHealthSeverity severity);
/// Blue, orange, red.
QColor severityTint(AIHealthSeverity severity);
/// The colour of a tool: Claude Code orange, Codex blue, Cursor indigo, Windsurf cyan, Zed green, Cline pink,
/// Roo Code brown, Continue mint, GitHub Copilot purple, Aider yellow, OpenCode teal, Kiro red.
QColor toolTint(AIToolKind tool);

} // namespace brimvale::aihealthlook
