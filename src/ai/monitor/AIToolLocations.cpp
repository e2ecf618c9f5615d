/*
 * Holds the fixed tables the health monitor acts from: the Safe Clean allowlist of cache and log
 * folders per tool, the Full Clean data roots of three editors, the editors' extension and
 * globalStorage folders, and the extension name matchers. Each table is a function-local static
 * built on the first call and returned by reference, so every caller shares one copy for the
 * program's life. The clean-ups resolve each relative row against the home folder before comparing
 * it with a candidate. `extensionTool` lower-cases a folder name, drops the publisher before the
 * first dot, and tries the matchers in table order against the rest.
 */
#include "ai/monitor/AIToolLocations.h"

#include "ai/scanners/FileFacts.h"

#include <algorithm>
#include <cctype>

namespace brimvale {

// Derived from the places these tools use on macOS, as the inventory is (see AIToolPlaces.cpp): an
// Electron editor's caches and logs lie under ".config/X/", Zed's logs in ".local/share/zed/logs". Rows that
// would repeat another, and Full Clean rows that would lie inside another row of the same tool, are left
// out. The extension tools' data in the editors' globalStorage is not listed here: it is found by the
// extension's name whatever its publisher, as their installed folders are (`extensionTool`). A Linux
// "macOS ..." reason names the place without the system.

const std::vector<SafeLocationDefinition>& aiSafeCleanLocations()
{
    using T = AIToolKind;
    using K = AIArtifactKind;
    // Initialised once, on the first call, which C++ makes thread-safe. Some paths also appear
    // among the Full Clean rows (".cache/Cursor", ".cache/cursor-updater", ".cache/Windsurf",
    // ".cache/zed"): Safe Clean empties such a folder, keeping the folder itself, while Full Clean
    // moves it whole.
    static const std::vector<SafeLocationDefinition> rows = {
        {T::claudeCode, ".claude/cache", K::cache, QStringLiteral("Re-creatable Claude Code cache")},
        {T::claudeCode, ".claude/debug", K::logs, QStringLiteral("Claude Code diagnostic logs")},
        {T::claudeCode, ".cache/Claude", K::cache, QStringLiteral("Claude cache")},
        {T::claudeCode, ".cache/claude-cli-nodejs", K::cache, QStringLiteral("Claude CLI runtime cache")},
        {T::claudeCode, ".cache/com.anthropic.claudefordesktop", K::cache,
         QStringLiteral("Claude Desktop cache")},
        {T::claudeCode, ".config/Claude/logs", K::logs, QStringLiteral("Claude Desktop logs")},
        {T::claudeCode, ".config/Claude/Cache", K::cache, QStringLiteral("Re-creatable web cache")},
        {T::claudeCode, ".config/Claude/Code Cache", K::cache, QStringLiteral("Re-creatable code cache")},
        {T::claudeCode, ".config/Claude/GPUCache", K::cache, QStringLiteral("Re-creatable GPU cache")},
        {T::claudeCode, ".config/Claude/DawnCache", K::cache, QStringLiteral("Re-creatable graphics cache")},
        {T::claudeCode, ".config/Claude/Crashpad/reports", K::logs,
         QStringLiteral("Submitted and pending crash reports")},
        {T::codex, ".codex/cache", K::cache, QStringLiteral("Re-creatable Codex cache")},
        {T::codex, ".codex/tmp", K::cache, QStringLiteral("Codex temporary files")},
        {T::codex, ".codex/log", K::logs, QStringLiteral("Codex logs")},
        {T::codex, ".codex/logs", K::logs, QStringLiteral("Codex logs")},
        {T::codex, ".cache/Codex", K::cache, QStringLiteral("Codex cache")},
        {T::codex, ".cache/com.openai.codex", K::cache, QStringLiteral("Codex application cache")},
        {T::codex, ".config/Codex/logs", K::logs, QStringLiteral("Codex application logs")},
        {T::codex, ".config/Codex/Cache", K::cache, QStringLiteral("Re-creatable web cache")},
        {T::codex, ".config/Codex/Code Cache", K::cache, QStringLiteral("Re-creatable code cache")},
        {T::codex, ".config/Codex/GPUCache", K::cache, QStringLiteral("Re-creatable GPU cache")},
        {T::codex, ".config/Codex/DawnCache", K::cache, QStringLiteral("Re-creatable graphics cache")},
        {T::codex, ".config/Codex/Crashpad/reports", K::logs,
         QStringLiteral("Submitted and pending crash reports")},
        {T::cursor, ".config/Cursor/Cache", K::cache, QStringLiteral("Re-creatable Cursor web cache")},
        {T::cursor, ".config/Cursor/CachedData", K::cache,
         QStringLiteral("Re-creatable Cursor version cache")},
        {T::cursor, ".config/Cursor/CachedExtensionVSIXs", K::cache,
         QStringLiteral("Downloaded Cursor extension packages")},
        {T::cursor, ".config/Cursor/Code Cache", K::cache, QStringLiteral("Re-creatable Cursor code cache")},
        {T::cursor, ".config/Cursor/GPUCache", K::cache, QStringLiteral("Re-creatable Cursor GPU cache")},
        {T::cursor, ".config/Cursor/DawnGraphiteCache", K::cache,
         QStringLiteral("Re-creatable Cursor graphics cache")},
        {T::cursor, ".config/Cursor/DawnWebGPUCache", K::cache,
         QStringLiteral("Re-creatable Cursor WebGPU cache")},
        {T::cursor, ".config/Cursor/Crashpad/reports", K::logs, QStringLiteral("Cursor crash reports")},
        {T::cursor, ".config/Cursor/logs", K::logs, QStringLiteral("Cursor diagnostic logs")},
        {T::cursor, ".cache/cursor-updater", K::cache, QStringLiteral("Downloaded Cursor updater cache")},
        {T::cursor, ".cache/Cursor", K::cache, QStringLiteral("Cursor cache")},
        {T::windsurf, ".config/Windsurf/Cache", K::cache, QStringLiteral("Re-creatable Windsurf web cache")},
        {T::windsurf, ".config/Windsurf/CachedData", K::cache,
         QStringLiteral("Re-creatable Windsurf version cache")},
        {T::windsurf, ".config/Windsurf/CachedExtensionVSIXs", K::cache,
         QStringLiteral("Downloaded Windsurf extension packages")},
        {T::windsurf, ".config/Windsurf/Code Cache", K::cache,
         QStringLiteral("Re-creatable Windsurf code cache")},
        {T::windsurf, ".config/Windsurf/GPUCache", K::cache,
         QStringLiteral("Re-creatable Windsurf GPU cache")},
        {T::windsurf, ".config/Windsurf/DawnGraphiteCache", K::cache,
         QStringLiteral("Re-creatable Windsurf graphics cache")},
        {T::windsurf, ".config/Windsurf/DawnWebGPUCache", K::cache,
         QStringLiteral("Re-creatable Windsurf WebGPU cache")},
        {T::windsurf, ".config/Windsurf/Crashpad/reports", K::logs, QStringLiteral("Windsurf crash reports")},
        {T::windsurf, ".config/Windsurf/logs", K::logs, QStringLiteral("Windsurf diagnostic logs")},
        {T::windsurf, ".cache/Windsurf", K::cache, QStringLiteral("Windsurf cache")},
        {T::zed, ".cache/zed", K::cache, QStringLiteral("Re-creatable Zed cache")},
        {T::zed, ".local/share/zed/logs", K::logs, QStringLiteral("Zed diagnostic logs")},
        {T::continueDev, ".continue/logs", K::logs, QStringLiteral("Continue diagnostic logs")},
        {T::githubCopilot, ".copilot/logs", K::logs, QStringLiteral("GitHub Copilot CLI logs")},
        {T::githubCopilot, ".cache/copilot", K::cache, QStringLiteral("GitHub Copilot cache")},
        {T::aider, ".aider/caches", K::cache, QStringLiteral("Re-creatable Aider cache")},
        {T::openCode, ".cache/opencode", K::cache, QStringLiteral("Re-creatable OpenCode cache")},
        {T::openCode, ".local/share/opencode/log", K::logs, QStringLiteral("OpenCode diagnostic logs")},
        {T::kiro, ".cache/Kiro", K::cache, QStringLiteral("Re-creatable Kiro cache")},
        {T::kiro, ".config/Kiro/logs", K::logs, QStringLiteral("Kiro diagnostic logs")},
    };
    return rows;
}

const std::vector<FullLocationDefinition>& aiFullCleanLocations()
{
    using T = AIToolKind;
    // Only Cursor, Windsurf and Zed have rows here. performFullCleanup keys each row's resolved
    // place to its tool and drops a place that rows of two tools lead to. ".cursor.json" is a
    // file, not a folder. Moving ".cursor" or ".config/Cursor" also takes the extension folder and
    // globalStorage listed below, since both lie inside those roots.
    static const std::vector<FullLocationDefinition> rows = {
        {T::cursor, ".cursor"},
        {T::cursor, ".cursor.json"},
        {T::cursor, ".config/Cursor"},
        {T::cursor, ".cache/cursor-updater"},
        {T::cursor, ".cache/Cursor"},
        {T::windsurf, ".windsurf"},
        {T::windsurf, ".codeium/windsurf"},
        {T::windsurf, ".config/Windsurf"},
        {T::windsurf, ".cache/Windsurf"},
        {T::zed, ".config/zed"},
        {T::zed, ".local/state/Zed"},
        {T::zed, ".local/share/zed"},
        {T::zed, ".cache/zed"},
    };
    return rows;
}

const std::vector<std::string>& aiExtensionRoots()
{
    // Folder names here take the "<publisher>.<name>-<version>" form, so callers pass
    // ExtensionFolder::installed. VS Code has no Full Clean row, so these folders are its only
    // place in these tables.
    static const std::vector<std::string> roots = {".vscode/extensions", ".cursor/extensions",
                                                   ".windsurf/extensions"};
    return roots;
}

const std::vector<std::string>& aiExtensionStorageRoots()
{
    // These folders name an extension's data "<publisher>.<name>" with no version, so callers pass
    // ExtensionFolder::storage.
    static const std::vector<std::string> roots = {".config/Code/User/globalStorage",
                                                   ".config/Cursor/User/globalStorage",
                                                   ".config/Windsurf/User/globalStorage"};
    return roots;
}

const std::vector<ExtensionMatcher>& aiExtensionMatchers()
{
    // Order matters: the first matcher with a matching name wins. Example for an installed folder
    // "github.copilot-chat-0.9.0": "copilot" fails because the character after "copilot-" is 'c',
    // not a digit, while "copilot-chat" matches because '-' is followed by '0'.
    static const std::vector<ExtensionMatcher> matchers = {
        {AIToolKind::cline, {"claude-dev", "cline"}},
        {AIToolKind::rooCode, {"roo-cline"}},
        {AIToolKind::continueDev, {"continue"}},
        {AIToolKind::githubCopilot, {"copilot-chat", "copilot"}},
    };
    return matchers;
}

std::optional<AIToolKind> extensionTool(std::string_view folderName, ExtensionFolder folder)
{
    // Lower-casing lets "GitHub.Copilot-Chat-0.9.0" meet the lower-case names in the matchers.
    const std::string lower = asciiLowerCased(folderName);
    // The publisher comes first and may differ between builds of one extension (a marketplace's ID, an
    // open registry's, a fork's): only the name after its dot tells the extension.
    const auto dot = lower.find('.');
    // With no dot there is no publisher, and with a leading dot the publisher is empty; either way
    // the name has the wrong form. Only the first dot counts, so a version's dots ("3.1.0") stay
    // part of the name.
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    // A view into `lower`, which outlives every use of the lambda below.
    const std::string_view name = std::string_view(lower).substr(dot + 1);
    // Captures `name` and `folder` by reference; `std::any_of` calls it once for each wanted name
    // of a matcher.
    const auto names = [&](const std::string& wanted) {
        // Storage folders carry no version, so only an exact name matches: "x.claude-dev" gives
        // "claude-dev", which is Cline's.
        if (folder == ExtensionFolder::storage)
            return name == wanted;
        // "<name>-<version>": a version begins with a digit, so that another extension whose name merely
        // begins with a tool's ("continue-helper") is no match.
        return name.size() > wanted.size() + 1 && name.starts_with(wanted) && name[wanted.size()] == '-' &&
               std::isdigit(static_cast<unsigned char>(name[wanted.size() + 1]));
    };
    // Example: "saoudrizwan.claude-dev-3.1.0" gives the name "claude-dev-3.1.0". For "claude-dev"
    // (10 characters), the name is longer than 11, name[10] is '-' and name[11] is '3', so the
    // result is Cline. The size check makes sure name[wanted.size() + 1] exists before it is read.
    for (const auto& matcher : aiExtensionMatchers()) {
        if (std::any_of(matcher.names.begin(), matcher.names.end(), names))
            return matcher.tool;
    }
    // Any other extension, or a name with no digit after the hyphen such as "continue-helper",
    // falls through to here.
    return std::nullopt;
}

} // namespace brimvale
