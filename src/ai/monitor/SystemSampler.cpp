#include "ai/monitor/SystemSampler.h"

#include "ai/scanners/FileFacts.h"
#include "base/FileHelpers.h"
#include "platform/DiskHealth.h"
#include "platform/FileStat.h"
#include "platform/ProcessTable.h"
#include "services/InterpreterCommandLine.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace brimvale {
namespace {

constexpr std::chrono::milliseconds sampleInterval(500);
// Trip points in millidegrees Celsius that a zone can really have.
constexpr long minimumTripPoint = 1'000;
constexpr long maximumTripPoint = 150'000;

std::string readText(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

template <typename Number> std::optional<Number> parseNumber(std::string_view text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string_view baseName(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The fields of /proc/PID/stat after the command name (which may hold spaces and parentheses): the first is
// the state, field 3 of the file.
std::vector<std::string_view> statFields(const std::string& stat)
{
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    return splitOnWhitespace(std::string_view(stat).substr(close + 1));
}

struct CpuTime
{
    std::uint64_t ticks = 0;      ///< user + system
    std::uint64_t startTicks = 0; ///< after boot
};

std::optional<CpuTime> cpuTime(const std::filesystem::path& procRoot, std::int32_t pid, std::string& text)
{
    text = readText(procRoot / std::to_string(pid) / "stat");
    const auto fields = statFields(text);
    if (fields.size() < 20)
        return std::nullopt;
    const auto user = parseNumber<std::uint64_t>(fields[11]);
    const auto system = parseNumber<std::uint64_t>(fields[12]);
    const auto start = parseNumber<std::uint64_t>(fields[19]);
    if (!user || !system || !start)
        return std::nullopt;
    return CpuTime{*user + *system, *start};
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

// The interpreters that run the AI tools' scripts; a shell's or another language's arguments are not looked
// at.
bool runsToolScripts(Interpreter interpreter)
{
    return interpreter == Interpreter::node || interpreter == Interpreter::python ||
           interpreter == Interpreter::bun || interpreter == Interpreter::deno;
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
std::optional<AIToolKind> toolOfInterpreterScript(const ProcessRecord& process)
{
    const auto interpreter = interpreterNamed(baseName(asciiLowerCased(process.executablePath)));
    if (!runsToolScripts(interpreter))
        return std::nullopt;
    const auto script = interpreterScript(interpreter, process.arguments);
    if (!script)
        return std::nullopt;
    if (auto tool = toolForExecutable(script->name))
        return tool;
    for (std::size_t i = script->nextArgument; i < process.arguments.size(); ++i) {
        const std::string_view argument = process.arguments[i];
        if (argument.starts_with('-') || argument.find('/') == std::string_view::npos)
            continue;
        if (auto tool = toolForExecutable(argument))
            return tool;
    }
    return std::nullopt;
}

} // namespace

SystemPlaces SystemPlaces::current()
{
    SystemPlaces places;
    places.user = ::getuid();
    places.ownProcess = ::getpid();
    places.clockTicksPerSecond = ::sysconf(_SC_CLK_TCK);
    places.pageSize = ::sysconf(_SC_PAGESIZE);
    places.physicalMemory = [] {
        return static_cast<std::int64_t>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
    };
    places.diskHealth = [] { return rootDriveHealth(); };
    places.pause = [](std::chrono::milliseconds interval) { std::this_thread::sleep_for(interval); };
    return places;
}

std::optional<AIToolKind> toolForExecutable(std::string_view path)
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

std::optional<AIToolKind> toolForProcess(const ProcessRecord& process)
{
    if (auto tool = toolForExecutable(process.executablePath))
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
        return toolForExecutable(process.flatpakID);
    return std::nullopt;
}

bool isExtensionHost(const ProcessRecord& process)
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
    const auto tool = toolForProcess(process);
    return tool == AIToolKind::cursor || tool == AIToolKind::windsurf;
}

std::optional<double> memoryFreePercentage(std::string_view meminfo)
{
    std::optional<double> total;
    std::optional<double> available;
    while (!meminfo.empty()) {
        const auto end = meminfo.find('\n');
        const auto line = meminfo.substr(0, end);
        const auto words = splitOnWhitespace(line);
        if (words.size() >= 2) {
            if (words[0] == "MemTotal:")
                total = parseNumber<std::uint64_t>(words[1]);
            else if (words[0] == "MemAvailable:")
                available = parseNumber<std::uint64_t>(words[1]);
        }
        if (end == std::string_view::npos)
            break;
        meminfo.remove_prefix(end + 1);
    }
    if (!total || !available || *total <= 0)
        return std::nullopt;
    return *available / *total * 100.0;
}

QString elapsedTimeText(std::int64_t seconds)
{
    seconds = std::max<std::int64_t>(seconds, 0);
    const auto days = seconds / 86'400;
    const auto hours = seconds / 3'600 % 24;
    const auto minutes = seconds / 60 % 60;
    const auto rest = seconds % 60;
    const auto two = [](std::int64_t value) {
        return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
    };
    QString text = two(minutes) + QLatin1Char(':') + two(rest);
    if (days > 0)
        return QString::number(days) + QLatin1Char('-') + two(hours) + QLatin1Char(':') + text;
    if (hours > 0)
        return two(hours) + QLatin1Char(':') + text;
    return text;
}

QString thermalState(const std::filesystem::path& sysRoot)
{
    const auto folder = sysRoot / "class" / "thermal";
    std::error_code error;
    int zones = 0;
    int reached = 0; // 1 passive, 2 hot, 3 critical
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.path().filename().native().starts_with("thermal_zone"))
            continue;
        const auto temperature = parseNumber<long>(
            QString::fromStdString(readText(entry.path() / "temp")).trimmed().toStdString());
        if (!temperature)
            continue;
        ++zones;
        for (int trip = 0; trip < 32; ++trip) {
            const auto prefix = entry.path() / ("trip_point_" + std::to_string(trip));
            const auto type = QString::fromStdString(readText(prefix.native() + "_type")).trimmed();
            const auto limit = parseNumber<long>(
                QString::fromStdString(readText(prefix.native() + "_temp")).trimmed().toStdString());
            // Firmware writes -274000 and the like for a trip point it does not use: anything outside
            // 1 to 150 degrees Celsius is not set, or every cool zone would count as having crossed it.
            if (type.isEmpty() || !limit || *limit < minimumTripPoint || *limit > maximumTripPoint)
                continue;
            const int level = type == QLatin1String("critical")  ? 3
                              : type == QLatin1String("hot")     ? 2
                              : type == QLatin1String("passive") ? 1
                                                                 : 0;
            if (level > 0 && *temperature >= *limit)
                reached = std::max(reached, level);
        }
    }
    if (zones == 0)
        return QStringLiteral("Unknown");
    constexpr std::array<const char*, 4> names = {"Nominal", "Fair", "Serious", "Critical"};
    return QString::fromLatin1(names[static_cast<std::size_t>(reached)]);
}

SystemHealthSnapshot systemSnapshot(const SystemPlaces& places)
{
    SystemHealthSnapshot snapshot;
    struct statvfs volume
    {};
    if (::statvfs(places.volume.c_str(), &volume) == 0) {
        snapshot.diskTotal =
            static_cast<std::int64_t>(volume.f_blocks) * static_cast<std::int64_t>(volume.f_frsize);
        snapshot.diskAvailable =
            static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
    }
    snapshot.memoryAvailablePercentage = memoryFreePercentage(readText(places.procRoot / "meminfo"));
    snapshot.thermalState = thermalState(places.sysRoot);
    if (places.diskHealth)
        snapshot.smartStatus = places.diskHealth();
    if (places.physicalMemory)
        snapshot.physicalMemory = places.physicalMemory();
    return snapshot;
}

std::vector<ProcessRecord> processRecords(const SystemPlaces& places, ProcessorShare share)
{
    const std::string uptimeText = readText(places.procRoot / "uptime");
    const auto uptimeWords = splitOnWhitespace(uptimeText);
    const double uptime =
        uptimeWords.empty() ? 0.0 : std::strtod(std::string(uptimeWords[0]).c_str(), nullptr);
    const double ticks =
        places.clockTicksPerSecond > 0 ? static_cast<double>(places.clockTicksPerSecond) : 100.0;

    struct First
    {
        ProcessRecord record;
        CpuTime time;
    };
    std::vector<First> sampled;
    std::string text;
    for (auto& entry : readUserProcesses(places.user, places.procRoot)) {
        if (entry.pid == places.ownProcess || entry.executable.empty())
            continue;
        const auto time = cpuTime(places.procRoot, entry.pid, text);
        if (!time)
            continue;
        const auto statm = readText(places.procRoot / std::to_string(entry.pid) / "statm");
        const auto pages = splitOnWhitespace(statm);
        const auto resident = pages.size() >= 2 ? parseNumber<std::int64_t>(pages[1]) : std::nullopt;
        if (!resident)
            continue;
        First first;
        first.time = *time;
        first.record.pid = entry.pid;
        first.record.residentMemory = *resident * places.pageSize;
        first.record.elapsedTime = elapsedTimeText(
            static_cast<std::int64_t>(uptime - static_cast<double>(time->startTicks) / ticks));
        first.record.executablePath = std::move(entry.executable);
        first.record.arguments = std::move(entry.arguments);
        first.record.flatpakID = std::move(entry.flatpakID);
        sampled.push_back(std::move(first));
    }

    std::vector<ProcessRecord> records;
    if (share == ProcessorShare::notNeeded) {
        // "Is it running" needs one look: no pause, no second reading.
        for (auto& [record, first] : sampled)
            records.push_back(std::move(record));
        return records;
    }
    // The share of a core over half a second, not the average over the process's whole life.
    const auto started = std::chrono::steady_clock::now();
    if (places.pause)
        places.pause(sampleInterval);
    const double interval =
        std::max(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                 std::chrono::duration<double>(sampleInterval).count());
    for (auto& [record, before] : sampled) {
        const auto after = cpuTime(places.procRoot, record.pid, text);
        if (!after || after->startTicks != before.startTicks) // ended, or its number was reused
            continue;
        const auto used = after->ticks >= before.ticks ? after->ticks - before.ticks : 0;
        record.cpuPercentage = static_cast<double>(used) / ticks / interval * 100.0;
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace brimvale
