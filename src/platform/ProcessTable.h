#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace brimvale {

// Reading the process table from /proc. Every function here reads the file system and nothing else; any
// thread may call it. A process may end while it is read: whatever vanished midway is left out or empty.

/// One process as /proc shows it. Text is kept as the kernel's bytes.
struct ProcessEntry
{
    pid_t pid = 0;
    pid_t processGroup = 0;
    /// The target of /proc/PID/exe with a trailing " (deleted)" removed; empty when it cannot be read (a
    /// process that is not dumpable, or one of another user).
    std::string executable;
    /// The NUL-separated words of /proc/PID/cmdline; argv[0] first.
    std::vector<std::string> arguments;
    /// /proc/PID/comm without its line feed: the kernel's short name (at most 15 bytes).
    std::string command;
    /// The control-group paths of /proc/PID/cgroup, the unified hierarchy ("0::") first, then the systemd
    /// one ("name=systemd"); others are left out.
    std::vector<std::string> controlGroups;
    /// The application ID of a Flatpak sandbox (from its "/.flatpak-info"), empty outside one.
    std::string flatpakID;
};

/// The live processes whose real user ID is `uid`, in ascending PID order. Kernel threads and zombies are
/// skipped. `procRoot` lets a test point the reader at a folder laid out like /proc.
std::vector<ProcessEntry> readUserProcesses(uid_t uid, const std::filesystem::path& procRoot = "/proc");

/// A pidfd of the process `pid` (readable once it has ended), or -1 where the kernel refuses one or there
/// is no such process (errno says which). The caller owns the descriptor.
int openProcessHandle(pid_t pid);

/// What a session manager tells about the application that a control group was started for.
struct LaunchedApplication
{
    enum class Kind
    {
        desktopEntry, ///< `id` is a desktop-file ID without ".desktop" ("org.gnome.Terminal")
        snap,         ///< `id` is the snap's name, `snapApplication` the application inside it
    };
    Kind kind = Kind::desktopEntry;
    std::string id;
    std::string snapApplication;
};

/// Reads the last component of a control-group path as a systemd unit of a launched application:
///   "app[-<launcher>]-<ID>-<random>.scope", "app[-<launcher>]-<ID>[@<random>].service"  -> desktop entry
///   "snap.<name>.<app>-<random>.scope", "snap.<name>.<app>.service"                    -> snap
/// The ID's systemd escapes ("\x2d") are decoded. Anything else gives nothing.
std::optional<LaunchedApplication> launchedApplicationOfControlGroup(std::string_view controlGroupPath);

/// The application ID in the text of a "/.flatpak-info" file (key "name" of the group "[Application]");
/// empty when there is none.
std::string flatpakIDFromInfo(std::string_view text);

} // namespace brimvale
