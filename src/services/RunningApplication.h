#pragma once

#include "platform/ProcessTable.h"

#include <QString>
#include <filesystem>
#include <optional>
#include <vector>

namespace brimvale {

/// An application that runs now, as far as cleaning is concerned: the deletion service refuses, and the
/// review sheet flags, an item whose path names one of them.
///
/// On Linux an application is a process of the current user. Its identifier (`bundleID`) is the
/// desktop-file ID, Flatpak ID or snap name that the process carries (its control group or its sandbox),
/// else the basename of its executable, or for an interpreter the script it runs. Its `name` is the
/// desktop entry's display name, else the executable's (or script's) name.
///
/// A running AI coding tool, as the AI health monitor tells it (`runningAITools`), is an application too:
/// its identifier is the tool's raw value ("claude_code"), its name the tool's ("Claude Code"), and its
/// `places` are the tool's places under the home folder (`aiToolPlaces`), which belong to it whatever their
/// names ("~/.cache/claude-cli-nodejs" has no component named after it).
///
/// Threads: plain values; both functions may run on any thread and keep no state between calls.
struct RunningApplication
{
    QString name;     ///< display name; the identifier when there is none
    QString bundleID; ///< the identifier, as found (not lower-cased); never empty in a listed record
    /// Folders and files that belong to it by place rather than by name, lexically normal; empty for most.
    std::vector<std::filesystem::path> places = {};

    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;

    /// The current user's running applications, read from /proc now: first the running AI coding tools,
    /// in the order of their kinds, then the processes' applications in ascending PID order with the first
    /// of equal records kept (the many processes of one application give one record). Processes without
    /// any identifier are left out. Never fails: an unreadable /proc gives an empty list.
    static std::vector<RunningApplication> runningApplications();

    /// The records for `processes`, as `runningApplications` makes them (desktop entries are looked up
    /// in the XDG folders of the environment, the AI tools' places below the real home folder).
    static std::vector<RunningApplication> fromProcesses(const std::vector<ProcessEntry>& processes);

    /// The `name` of the first application of `applications` that `path` belongs to, or nothing. The path
    /// is standardised lexically ("." and ".." resolved, links not followed) and split into components;
    /// it belongs to an application when it lies at or inside one of its `places`, or when a whole
    /// component equals, ignoring case, its identifier, its name or one of the aliases that the alias table
    /// holds for its identifier. Reads nothing but its arguments and the fixed alias table.
    static std::optional<QString> owner(const std::filesystem::path& path,
                                        const std::vector<RunningApplication>& applications);
};

} // namespace brimvale
