#include "platform/ProcessTable.h"

#include "base/FileHelpers.h"
#include "platform/FileStat.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace brimvale {
namespace {

// The kernel marks its own threads with this task flag (include/linux/sched.h); they have no executable
// and belong to no user session.
constexpr unsigned long kernelThreadFlag = 0x00200000;

// cmdline can be as long as the argument space; more than this is never needed to name a script.
constexpr std::size_t maximumFileBytes = 256 * 1024;

template <typename Number> std::optional<Number> parseNumber(std::string_view text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    return value;
}

// /proc/PID/status: the first number of the "Uid:" line is the real user ID.
std::optional<uid_t> realUserID(const std::string& status)
{
    std::string_view rest(status);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        if (line.starts_with("Uid:")) {
            const auto words = splitOnWhitespace(line.substr(4));
            if (words.empty())
                return std::nullopt;
            return parseNumber<uid_t>(words.front());
        }
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

struct StatFields
{
    char state = '?';
    pid_t processGroup = 0;
    unsigned long flags = 0;
};

// /proc/PID/stat: "pid (comm) state ppid pgrp session tty_nr tpgid flags ...". The name in parentheses
// may hold spaces and parentheses itself, so the fields are counted from the last ')'.
std::optional<StatFields> parseStat(const std::string& stat)
{
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    const auto words = splitOnWhitespace(std::string_view(stat).substr(close + 1));
    if (words.size() < 7 || words[0].empty())
        return std::nullopt;
    StatFields result;
    result.state = words[0].front();
    const auto group = parseNumber<pid_t>(words[2]);
    const auto flags = parseNumber<unsigned long>(words[6]);
    if (!group || !flags)
        return std::nullopt;
    result.processGroup = *group;
    result.flags = *flags;
    return result;
}

std::vector<std::string> splitCommandLine(const std::string& text)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        words.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return words;
}

std::vector<std::string> controlGroupPaths(const std::string& text)
{
    std::string unified;
    std::string systemd;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        if (line.starts_with("0::"))
            unified = line.substr(3);
        else if (const auto at = line.find(":name=systemd:"); at != std::string_view::npos)
            systemd = line.substr(at + 14);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    std::vector<std::string> paths;
    for (auto& path : {unified, systemd}) {
        if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
    }
    return paths;
}

std::string readExecutable(int directoryFd)
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlinkat(directoryFd, "exe", buffer, sizeof buffer);
    if (length <= 0)
        return {};
    std::string target(buffer, static_cast<std::size_t>(length));
    // An executable that was replaced (a package upgrade) or removed while it runs reads back with this
    // suffix; the name is still the program's.
    constexpr std::string_view deleted = " (deleted)";
    if (target.ends_with(deleted))
        target.resize(target.size() - deleted.size());
    return target;
}

// systemd escapes every byte outside [A-Za-z0-9:_.] of a unit name as "\xNN"; a dash in an application ID
// becomes "\x2d" so that the dashes of the unit name stay separators.
std::string unescapeUnitName(std::string_view text)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            unsigned value = 0;
            const auto [end, error] = std::from_chars(text.data() + i + 2, text.data() + i + 4, value, 16);
            if (error == std::errc() && end == text.data() + i + 4) {
                result.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        result.push_back(text[i]);
    }
    return result;
}

bool isUuid(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

} // namespace

std::vector<ProcessEntry> readUserProcesses(uid_t uid, const std::filesystem::path& procRoot)
{
    std::vector<ProcessEntry> processes;
    std::error_code error;
    const auto proc = DirectoryHandle::open(procRoot, error);
    if (error)
        return processes;
    std::vector<std::pair<pid_t, std::string>> pids;
    for (auto& name : proc.listNames(error)) {
        if (auto pid = parseNumber<pid_t>(name); pid && std::to_string(*pid) == name)
            pids.emplace_back(*pid, std::move(name));
    }
    std::sort(pids.begin(), pids.end());

    for (const auto& [pid, name] : pids) {
        // Every file is read relative to the process's own folder, so a PID reused midway cannot mix two
        // processes: the old folder stays the old process's, and its files fail once it is gone.
        int directory = ::openat(proc.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory < 0)
            continue;
        const auto owner = realUserID(readSmallFileAt(directory, "status", maximumFileBytes));
        const auto stat = parseStat(readSmallFileAt(directory, "stat", maximumFileBytes));
        if (!owner || *owner != uid || !stat || stat->state == 'Z' || (stat->flags & kernelThreadFlag)) {
            closeFileHandleQuietly(directory);
            continue;
        }
        ProcessEntry entry;
        entry.pid = pid;
        entry.processGroup = stat->processGroup;
        entry.executable = readExecutable(directory);
        entry.arguments = splitCommandLine(readSmallFileAt(directory, "cmdline", maximumFileBytes));
        entry.command = readSmallFileAt(directory, "comm", maximumFileBytes);
        if (entry.command.ends_with('\n'))
            entry.command.pop_back();
        entry.controlGroups = controlGroupPaths(readSmallFileAt(directory, "cgroup", maximumFileBytes));
        // "root" is the process's view of "/": a Flatpak sandbox carries its description there.
        entry.flatpakID =
            flatpakIDFromInfo(readSmallFileAt(directory, "root/.flatpak-info", maximumFileBytes));
        closeFileHandleQuietly(directory);
        processes.push_back(std::move(entry));
    }
    return processes;
}

std::optional<LaunchedApplication> launchedApplicationOfControlGroup(std::string_view controlGroupPath)
{
    auto leaf = controlGroupPath;
    if (const auto slash = leaf.rfind('/'); slash != std::string_view::npos)
        leaf.remove_prefix(slash + 1);

    const bool isScope = leaf.ends_with(".scope");
    const bool isService = leaf.ends_with(".service");
    if (!isScope && !isService)
        return std::nullopt;
    auto body = leaf.substr(0, leaf.size() - (isScope ? 6 : 8));

    if (body.starts_with("snap.")) {
        body.remove_prefix(5);
        const auto dot = body.find('.');
        if (dot == std::string_view::npos || dot == 0)
            return std::nullopt;
        LaunchedApplication application{
            LaunchedApplication::Kind::snap, std::string(body.substr(0, dot)), {}};
        auto rest = body.substr(dot + 1);
        // A scope ends in a random UUID after a separator; the application's own name may hold dashes.
        if (isScope && rest.size() > 37 && (rest[rest.size() - 37] == '-' || rest[rest.size() - 37] == '.') &&
            isUuid(rest.substr(rest.size() - 36)))
            rest.remove_suffix(37);
        if (rest.find('.') == std::string_view::npos)
            application.snapApplication = rest;
        return application;
    }

    if (!body.starts_with("app-"))
        return std::nullopt;
    body.remove_prefix(4);
    if (isScope) {
        // A scope always carries a random suffix after its last dash; the ID's own dashes are escaped.
        const auto dash = body.rfind('-');
        if (dash == std::string_view::npos)
            return std::nullopt;
        body = body.substr(0, dash);
    } else if (const auto at = body.find('@'); at != std::string_view::npos) {
        body = body.substr(0, at);
    }
    // What remains is "<launcher>-<ID>" or "<ID>": launcher names hold no dash.
    if (const auto dash = body.find('-'); dash != std::string_view::npos)
        body.remove_prefix(dash + 1);
    auto id = unescapeUnitName(body);
    if (id.empty())
        return std::nullopt;
    return LaunchedApplication{LaunchedApplication::Kind::desktopEntry, std::move(id), {}};
}

std::string flatpakIDFromInfo(std::string_view text)
{
    bool inApplication = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.starts_with('['))
            inApplication = line == "[Application]";
        else if (inApplication && line.starts_with("name=")) {
            auto value = line.substr(5);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            return std::string(value);
        }
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return {};
}

int openProcessHandle(pid_t pid)
{
    // The glibc wrapper is recent; the system call is what matters. Old kernels and some sandboxes refuse it
    // (ENOSYS, EPERM).
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return fd < 0 ? -1 : static_cast<int>(fd);
}

} // namespace brimvale
