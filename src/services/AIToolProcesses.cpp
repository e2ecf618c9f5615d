#include "services/AIToolProcesses.h"

#include "base/FileHelpers.h"
#include "services/InterpreterCommandLine.h"

#include <algorithm>
#include <array>

namespace brimvale {
namespace {

std::string_view baseName(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct Rule
{
    AIToolKind tool;
    std::vector<std::string_view> names;
    std::vector<std::string_view> pieces;
    /// Names of the folder the tool installs itself into (see `isInstallFolder`), lower case.
    std::vector<std::string_view> installFolders = {};
};

// Tried in order: the extension tools first, so that an extension's program inside an editor counts as
// the extension, not the editor.
const std::vector<Rule>& rules()
{
    static const std::vector<Rule> table = {
        {AIToolKind::cline, {"cline", "cline-core"}, {"marrowfen.claude-dev", "cline.cline", "/.cline/"}},
        {AIToolKind::rooCode, {"roo", "roo-code"}, {"rooveterinaryinc.roo-cline", "roo-cline"}},
        {AIToolKind::continueDev, {"cn", "continue"}, {"continue.continue", "/.continue/"}},
        {AIToolKind::githubCopilot, {"copilot", "github-copilot"}, {"github.copilot", "/.copilot/"}},
        // "/@openai/codex/": the npm package, whose script node runs.
        {AIToolKind::codex,
         {"codex"},
         {"/codex.app/", "com.openai.codex", "/.codex/", "openai-codex", "/@openai/codex/"},
         {"codex"}},
        // The native installer keeps one binary per version, named after the version
        // ("~/.local/share/claude/versions/2.0.14") and started through a "claude" link.
        {AIToolKind::claudeCode,
         {"claude"},
         {"/claude.app/", "claude-code", "com.anthropic.claude", "/.claude/", "/claude/versions/"},
         {"claude"}},
        {AIToolKind::aider, {"aider"}, {"/aider/", "aider-chat"}},
        {AIToolKind::openCode, {"opencode"}, {"/opencode.app/", "/.local/share/opencode/"}, {"opencode"}},
        {AIToolKind::kiro, {"kiro", "kiro-cli"}, {"/kiro.app/", "/.kiro/"}, {"kiro", "kiro-cli"}},
        {AIToolKind::cursor, {"cursor"}, {"/cursor.app/", "com.todesktop.230313mzl4w4u92"}, {"cursor"}},
        {AIToolKind::windsurf, {"windsurf"}, {"/windsurf.app/", "/.codeium/windsurf/"}, {"windsurf"}},
        // The Linux builds call the editor "zed-editor" or "zeditor" as well.
        {AIToolKind::zed, {"zed", "zed-editor", "zeditor"}, {"/zed.app/", "dev.zed.zed"}, {"zed", "zed.app"}},
    };
    return table;
}

// The interpreters that run the AI tools' scripts: a tool may also be started through a shell script of
// its name ("#!/bin/sh -e" runs it as "/bin/sh -e /path/to/tool"). Another language's arguments are not
// looked at.
bool runsToolScripts(Interpreter interpreter)
{
    return interpreter == Interpreter::node || interpreter == Interpreter::python ||
           interpreter == Interpreter::bun || interpreter == Interpreter::deno ||
           interpreter == Interpreter::shell;
}

// The folders a packaged or hand-installed program lives in, one level above its own folder:
// "/opt/Cursor/cursor", "/usr/share/windsurf/windsurf", "~/.local/share/zed/...", "/snap/cursor/...".
// A folder named like a tool anywhere else (a project checkout, a theme) says nothing.
bool isInstallPlace(std::string_view parent)
{
    constexpr std::array<std::string_view, 8> places = {
        "/opt",           "/usr/share",     "/usr/lib", "/usr/lib64", "/usr/local/share",
        "/usr/local/lib", "/usr/local/opt", "/snap"};
    return std::find(places.begin(), places.end(), parent) != places.end() ||
           parent.ends_with("/.local/share") || parent.ends_with("/.local/lib");
}

// Whether a folder on the lower-cased `path` is where `rule`'s tool is installed: a folder of one of its
// install names in an install place, or the mount of an AppImage named after it ("/tmp/.mount_CursorAb12").
bool isInstallFolder(const Rule& rule, std::string_view path)
{
    if (rule.installFolders.empty())
        return false;
    std::size_t start = path.find('/');
    while (start != std::string_view::npos) {
        const std::size_t end = path.find('/', start + 1);
        if (end == std::string_view::npos)
            break; // the last component is the program itself, not a folder
        const auto folder = path.substr(start + 1, end - start - 1);
        for (const auto name : rule.installFolders) {
            if (folder == name && isInstallPlace(path.substr(0, start)))
                return true;
            if (folder.starts_with(".mount_") && folder.substr(7).starts_with(name))
                return true;
        }
        start = end;
    }
    return false;
}

// Whether the lower-cased file name `name` names `rule`'s tool.
bool namesTool(const Rule& rule, std::string_view name)
{
    // "copilot-language-server" names a program, not a folder: a folder of that name must not match.
    return std::find(rule.names.begin(), rule.names.end(), name) != rule.names.end() ||
           (rule.tool == AIToolKind::githubCopilot &&
            name.find("copilot-language-server") != std::string_view::npos);
}

// The tool whose name is the lower-cased file name `name`, in rule order.
std::optional<AIToolKind> toolForName(std::string_view name)
{
    for (const auto& rule : rules()) {
        if (namesTool(rule, name))
            return rule.tool;
    }
    return std::nullopt;
}

// The tool whose script an interpreter runs: the script it names, else a later argument that is a path to a
// tool's installed script (a launcher may put its own script first). Option values never count.
std::optional<AIToolKind> toolOfInterpreterScript(const AIToolProcess& process)
{
    const auto interpreter = interpreterNamed(baseName(asciiLowerCased(process.executablePath)));
    if (!runsToolScripts(interpreter))
        return std::nullopt;
    const auto script = interpreterScript(interpreter, process.arguments);
    if (!script)
        return std::nullopt;
    if (auto tool = aiToolOfExecutable(script->name))
        return tool;
    for (std::size_t i = script->nextArgument; i < process.arguments.size(); ++i) {
        const std::string_view argument = process.arguments[i];
        if (argument.starts_with('-') || argument.find('/') == std::string_view::npos)
            continue;
        if (auto tool = aiToolOfExecutable(argument))
            return tool;
    }
    return std::nullopt;
}

} // namespace

std::optional<AIToolKind> aiToolOfExecutable(std::string_view path)
{
    const std::string lower = asciiLowerCased(path);
    const std::string_view name = baseName(lower);
    for (const auto& rule : rules()) {
        const bool contains =
            std::any_of(rule.pieces.begin(), rule.pieces.end(),
                        [&](std::string_view piece) { return lower.find(piece) != std::string::npos; });
        if (namesTool(rule, name) || contains || isInstallFolder(rule, lower))
            return rule.tool;
    }
    return std::nullopt;
}

std::optional<AIToolKind> aiToolOfProcess(const AIToolProcess& process)
{
    if (auto tool = aiToolOfExecutable(process.executablePath))
        return tool;
    // What the process was started as: launchers and "exec -a" set it, and a versioned binary
    // (".../versions/2.0.14") is started through a link named after its tool.
    if (!process.arguments.empty()) {
        if (auto tool = toolForName(baseName(asciiLowerCased(process.arguments.front()))))
            return tool;
    }
    if (auto tool = toolOfInterpreterScript(process))
        return tool;
    if (!process.flatpakID.empty())
        return aiToolOfExecutable(process.flatpakID);
    return std::nullopt;
}

bool hostsAIToolExtensions(const AIToolProcess& process)
{
    const std::string lower = asciiLowerCased(process.executablePath);
    const std::string_view name = baseName(lower);
    constexpr std::array<std::string_view, 5> hosts = {"code", "code-insiders", "codium", "cursor",
                                                       "windsurf"};
    constexpr std::array<std::string_view, 5> places = {"/visual studio code.app/", "/cursor.app/",
                                                        "/windsurf.app/", "/usr/share/code/", "/snap/code/"};
    if (std::find(hosts.begin(), hosts.end(), name) != hosts.end() ||
        std::any_of(places.begin(), places.end(),
                    [&lower](std::string_view place) { return lower.find(place) != std::string::npos; }))
        return true;
    // A Cursor or Windsurf however it was started (a launcher, "exec -a", an AppImage) hosts them too.
    const auto tool = aiToolOfProcess(process);
    return tool == AIToolKind::cursor || tool == AIToolKind::windsurf;
}

std::set<AIToolKind> runningAITools(std::span<const AIToolProcess> processes)
{
    std::set<AIToolKind> tools;
    bool hostRuns = false;
    for (const auto& process : processes) {
        if (const auto tool = aiToolOfProcess(process))
            tools.insert(*tool);
        hostRuns = hostRuns || hostsAIToolExtensions(process);
    }
    // The extension tools live inside an editor: while one runs, they may be using their files.
    if (hostRuns)
        tools.insert(
            {AIToolKind::cline, AIToolKind::rooCode, AIToolKind::continueDev, AIToolKind::githubCopilot});
    return tools;
}

std::set<AIToolKind> runningAITools(const std::vector<ProcessEntry>& processes)
{
    std::vector<AIToolProcess> identities;
    for (const auto& process : processes) {
        if (!process.executable.empty())
            identities.push_back({process.executable, process.arguments, process.flatpakID});
    }
    return runningAITools(identities);
}

} // namespace brimvale
