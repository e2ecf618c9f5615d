/*
 * Maps each AIToolKind to three strings: the stable raw identifier written into identifiers and
 * history labels, the name the user reads, and the symbol name the screens draw. Each mapping is a
 * switch over all twelve cases. fromRaw goes the other way by handing allToolKinds and the text to
 * caseWithRaw. Adding a tool therefore means extending all three switches and that array together.
 */
#include "services/AIToolKind.h"

namespace brimvale {

QString toRaw(AIToolKind tool)
{
    switch (tool) {
    case AIToolKind::claudeCode:
        return QStringLiteral("claude_code");
    case AIToolKind::codex:
        return QStringLiteral("codex");
    case AIToolKind::cursor:
        return QStringLiteral("cursor");
    case AIToolKind::windsurf:
        return QStringLiteral("windsurf");
    case AIToolKind::zed:
        return QStringLiteral("zed");
    case AIToolKind::cline:
        return QStringLiteral("cline");
    case AIToolKind::rooCode:
        return QStringLiteral("roo_code");
    case AIToolKind::continueDev:
        // continue is a C++ keyword, hence the case name continueDev; the raw value is still plain
        // "continue", and fromRaw must map it back to this case.
        return QStringLiteral("continue");
    case AIToolKind::githubCopilot:
        return QStringLiteral("github_copilot");
    case AIToolKind::aider:
        return QStringLiteral("aider");
    case AIToolKind::openCode:
        return QStringLiteral("opencode");
    case AIToolKind::kiro:
        return QStringLiteral("kiro");
    }
    // Reached only for a value outside the twelve declared cases; the empty result matches none of
    // the raw names above.
    return {};
}

// fromRaw can only return cases that appear in allToolKinds, because that is the only set of cases
// caseWithRaw is given.
template <> std::optional<AIToolKind> fromRaw<AIToolKind>(QStringView raw)
{
    return caseWithRaw(allToolKinds, raw);
}

QString displayName(AIToolKind tool)
{
    switch (tool) {
    case AIToolKind::claudeCode:
        return QStringLiteral("Claude Code");
    case AIToolKind::codex:
        return QStringLiteral("Codex");
    case AIToolKind::cursor:
        return QStringLiteral("Cursor");
    case AIToolKind::windsurf:
        return QStringLiteral("Windsurf");
    case AIToolKind::zed:
        return QStringLiteral("Zed");
    case AIToolKind::cline:
        return QStringLiteral("Cline");
    case AIToolKind::rooCode:
        return QStringLiteral("Roo Code");
    case AIToolKind::continueDev:
        return QStringLiteral("Continue");
    case AIToolKind::githubCopilot:
        return QStringLiteral("GitHub Copilot");
    case AIToolKind::aider:
        return QStringLiteral("Aider");
    case AIToolKind::openCode:
        return QStringLiteral("OpenCode");
    case AIToolKind::kiro:
        return QStringLiteral("Kiro");
    }
    return {};
}

// Every tool gets a different symbol name, so a screen can tell tools apart by their icon alone.
QString iconName(AIToolKind tool)
{
    switch (tool) {
    case AIToolKind::claudeCode:
        return QStringLiteral("c.circle.fill");
    case AIToolKind::codex:
        return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case AIToolKind::cursor:
        return QStringLiteral("cursorarrow");
    case AIToolKind::windsurf:
        return QStringLiteral("wind");
    case AIToolKind::zed:
        return QStringLiteral("z.square.fill");
    case AIToolKind::cline:
        return QStringLiteral("terminal.fill");
    case AIToolKind::rooCode:
        return QStringLiteral("hare.fill");
    case AIToolKind::continueDev:
        return QStringLiteral("forward.fill");
    case AIToolKind::githubCopilot:
        return QStringLiteral("person.crop.circle.badge.checkmark");
    case AIToolKind::aider:
        return QStringLiteral("wand.and.stars");
    case AIToolKind::openCode:
        return QStringLiteral("curlybraces");
    case AIToolKind::kiro:
        return QStringLiteral("cube.fill");
    }
    // As in the other two maps, a value outside the declared cases yields an empty name.
    return {};
}

} // namespace brimvale
