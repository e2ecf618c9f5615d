#pragma once

#include "ai/model/AIHealthFindingCategory.h"
#include "ai/model/AIHealthSeverity.h"
#include "services/AIArtifactKind.h"
#include "services/AIToolKind.h"

#include <QColor>
#include <QString>

/// The look the AI Tool Health screens share: the symbol and colour of a severity, the colour of each tool,
/// the titles of the finding categories and the symbols of the artifact kinds, and the named system colours
/// the shared text styles lack. Pure functions; main thread.
namespace brimvale::aihealthlook {

/// "info.circle.fill", "exclamationmark.triangle.fill" or "exclamationmark.octagon.fill".
QString severitySymbolName(AIHealthSeverity severity);
/// Blue, orange or red.
QColor severityTint(AIHealthSeverity severity);

/// Claude Code orange, Codex blue, Cursor indigo, Windsurf cyan, Zed green, Cline pink, Roo Code brown,
/// Continue mint, GitHub Copilot purple, Aider yellow, OpenCode teal, Kiro red.
QColor toolTint(AIToolKind tool);

/// "Storage", "Memory", "AI Process", "Rapid Growth", "AI Sessions", "Disk Health".
QString findingCategoryTitle(AIHealthFindingCategory category);
/// "clock.arrow.circlepath", "gearshape", "archivebox", "doc.text", "externaldrive".
QString artifactKindSymbolName(AIArtifactKind kind);

} // namespace brimvale::aihealthlook
