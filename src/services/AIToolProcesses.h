#pragma once

#include "platform/ProcessTable.h"
#include "services/AIToolKind.h"

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale {

// Which of the twelve AI coding tools a process of the user is, as the AI health monitor tells it, and so
// which tools run now: the monitor holds their caches back from Safe Clean, the clean-up shows their places
// locked and the deletion service refuses them while they run. Pure functions of their arguments, except
// `runningAITools()`, which reads /proc once; any thread.

/// What of a process tells which tool it is; views into the process's record, which must outlive it.
struct AIToolProcess
{
    std::string_view executablePath;        ///< /proc/PID/exe, " (deleted)" removed
    std::span<const std::string> arguments; ///< argv, argv[0] first
    std::string_view flatpakID;             ///< empty outside a Flatpak sandbox
};

/// The tool an executable path belongs to, by its file name, pieces of its lower-cased path or the tool's
/// install folder on it; extension tools before editors, so an extension's program inside an editor counts
/// as the extension.
std::optional<AIToolKind> aiToolOfExecutable(std::string_view path);

/// The tool of a process: its executable (see `aiToolOfExecutable`), else the name it was started as
/// (argv[0]: launchers and "exec -a" set it), else for an interpreter (node, python, bun, deno, a shell)
/// the script it runs (by path and name; see `interpreterScript`) or a later argument that is a path to a
/// tool's installed script, else its Flatpak ID.
std::optional<AIToolKind> aiToolOfProcess(const AIToolProcess& process);

/// True when the process is an editor that hosts the extension tools (VS Code and its relatives, and a
/// Cursor or Windsurf however it was started).
bool hostsAIToolExtensions(const AIToolProcess& process);

/// The tools the given processes run: each one's tool, and the extension tools (Cline, Roo Code, Continue,
/// GitHub Copilot) while an editor that hosts them runs, since they may be using their files then.
std::set<AIToolKind> runningAITools(std::span<const AIToolProcess> processes);
/// The same for the processes of the current user, read from /proc now; a process whose executable cannot
/// be read (of another user, or not dumpable) is left out, as the monitor leaves it out.
std::set<AIToolKind> runningAITools(const std::vector<ProcessEntry>& processes);

} // namespace brimvale
