#include "services/AIToolPlaces.h"

namespace brimvale {

// Derived from the places these tools use on macOS: "Library/Application Support/X" is ".config/X" (Zed's
// ".local/share/zed", kiro-cli's ".local/share/kiro-cli"), "Library/Caches/X" is ".cache/X" (Zed's
// ".cache/zed", the Cursor updater's ".cache/cursor-updater"). Rows that would repeat another, and rows that
// would lie inside another row of the same tool (their bytes would count twice), are left out; so are the
// macOS sandbox containers and saved window states, which have no counterpart here. The extension tools'
// data in the editors' folders is found by the extension's name (the monitor's `extensionTool`).

const std::vector<LocationDefinition>& aiToolLocations()
{
    using T = AIToolKind;
    using K = AIArtifactKind;
    static const std::vector<LocationDefinition> rows = {
        {T::claudeCode, ".claude", K::sessions},
        {T::claudeCode, ".claude.json", K::configuration},
        {T::claudeCode, ".config/claude", K::configuration},
        {T::claudeCode, ".config/Claude", K::appData},
        {T::claudeCode, ".config/com.anthropic.claudefordesktop", K::appData},
        {T::claudeCode, ".cache/Claude", K::cache},
        {T::claudeCode, ".cache/claude-cli-nodejs", K::cache},
        {T::claudeCode, ".cache/com.anthropic.claudefordesktop", K::cache},
        {T::codex, ".codex", K::sessions},
        {T::codex, ".config/codex", K::configuration},
        {T::codex, ".config/Codex", K::appData},
        {T::codex, ".config/com.openai.codex", K::appData},
        {T::codex, ".cache/Codex", K::cache},
        {T::codex, ".cache/com.openai.codex", K::cache},
        {T::cursor, ".cursor", K::appData},
        {T::cursor, ".cursor.json", K::configuration},
        {T::cursor, ".config/Cursor", K::appData},
        {T::cursor, ".cache/cursor-updater", K::cache},
        {T::cursor, ".cache/Cursor", K::cache},
        {T::windsurf, ".windsurf", K::appData},
        {T::windsurf, ".codeium", K::appData},
        {T::windsurf, ".config/Windsurf", K::appData},
        {T::windsurf, ".cache/Windsurf", K::cache},
        {T::zed, ".config/zed", K::configuration},
        {T::zed, ".local/state/Zed", K::appData},
        {T::zed, ".local/share/zed", K::appData},
        {T::zed, ".cache/zed", K::cache},
        {T::cline, ".cline", K::sessions},
        {T::cline, "Documents/Cline", K::configuration},
        {T::continueDev, ".continue", K::appData},
        {T::githubCopilot, ".copilot", K::sessions},
        {T::githubCopilot, ".cache/copilot", K::cache},
        {T::aider, ".aider", K::appData},
        {T::openCode, ".config/opencode", K::configuration},
        {T::openCode, ".local/share/opencode", K::sessions},
        {T::openCode, ".cache/opencode", K::cache},
        {T::kiro, ".kiro", K::sessions},
        {T::kiro, ".config/Kiro", K::appData},
        {T::kiro, ".local/share/kiro-cli", K::appData},
        {T::kiro, ".cache/Kiro", K::cache},
    };
    return rows;
}

std::vector<std::filesystem::path> aiToolPlaces(AIToolKind tool, const std::filesystem::path& home)
{
    std::vector<std::filesystem::path> places;
    const auto base = home.lexically_normal();
    for (const auto& row : aiToolLocations()) {
        if (row.tool == tool)
            places.push_back(base / row.relativePath);
    }
    return places;
}

} // namespace brimvale
