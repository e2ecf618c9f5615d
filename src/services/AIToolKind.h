#pragma once

#include "base/RawValue.h"

#include <QString>
#include <QStringView>
#include <array>

namespace brimvale {

/// The twelve supported AI coding tools, in declaration order (also the order of `allToolKinds`).
/// Sets of tools order by this declaration order; where the feature sorts tools by name it says so.
enum class AIToolKind
{
    claudeCode,
    codex,
    cursor,
    windsurf,
    zed,
    cline,
    rooCode,
    continueDev,
    githubCopilot,
    aider,
    openCode,
    kiro,
};

inline constexpr std::array allToolKinds = {
    AIToolKind::claudeCode,    AIToolKind::codex, AIToolKind::cursor,   AIToolKind::windsurf,
    AIToolKind::zed,           AIToolKind::cline, AIToolKind::rooCode,  AIToolKind::continueDev,
    AIToolKind::githubCopilot, AIToolKind::aider, AIToolKind::openCode, AIToolKind::kiro,
};

template <> struct RawValue<AIToolKind>
{
    using Type = QStringView;
};

/// "claude_code", "codex", "cursor", "windsurf", "zed", "cline", "roo_code", "continue", "github_copilot",
/// "aider", "opencode", "kiro". Stable: they name tools in identifiers and history labels; must not change.
QString toRaw(AIToolKind tool);
template <> std::optional<AIToolKind> fromRaw<AIToolKind>(QStringView raw);

/// "Claude Code", "Codex", "Cursor", ... as the user reads them.
QString displayName(AIToolKind tool);
/// The symbol the screens show for the tool ("c.circle.fill", ...).
QString iconName(AIToolKind tool);

} // namespace brimvale
