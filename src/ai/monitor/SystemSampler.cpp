/*
 * Samples the machine's health and the current user's processes from the /proc and /sys trees
 * named in `SystemPlaces`. `SystemPlaces::current` fills those with this process's user id, clock
 * tick rate and page size, plus callbacks for physical memory, drive health and pausing, any of
 * which tests can replace. `systemSnapshot` combines free disk space, available memory, a thermal
 * level and whichever callbacks are set. `processRecords` reads each process's stat and statm
 * once. When a processor share is wanted, it pauses, reads stat again and turns the tick
 * difference into a percentage of one core.
 */
#include "ai/monitor/SystemSampler.h"

#include "base/FileHelpers.h"
#include "platform/DiskHealth.h"
#include "platform/FileStat.h"
#include "platform/ProcessTable.h"
#include "services/AIToolProcesses.h"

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

// Also the smallest interval that `processRecords` divides by, even when `pause` returns sooner or
// is absent.
constexpr std::chrono::milliseconds sampleInterval(500);
// Trip points in millidegrees Celsius that a zone can really have.
constexpr long minimumTripPoint = 1'000;
constexpr long maximumTripPoint = 150'000;

// A file that cannot be opened gives empty text, which every parser below treats as no value.
std::string readText(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The whole text must be the number: "42" parses, while "42\n" and empty text give nothing, so
// callers trim first.
template <typename Number> std::optional<Number> parseNumber(std::string_view text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The fields of /proc/PID/stat after the command name (which may hold spaces and parentheses): the first is
// the state, field 3 of the file.
std::vector<std::string_view> statFields(const std::string& stat)
{
    // The search starts from the last ')', so a command name holding ')' or spaces cannot shift
    // the fields.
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
    // Index i is field i + 3 of the file: 11 and 12 are user and system time (fields 14 and 15),
    // and 19 is the start time (field 22), all in clock ticks. The views point into `text`, which
    // the caller keeps alive.
    if (fields.size() < 20)
        return std::nullopt;
    const auto user = parseNumber<std::uint64_t>(fields[11]);
    const auto system = parseNumber<std::uint64_t>(fields[12]);
    const auto start = parseNumber<std::uint64_t>(fields[19]);
    if (!user || !system || !start)
        return std::nullopt;
    return CpuTime{*user + *system, *start};
}

} // namespace

SystemPlaces SystemPlaces::current()
{
    SystemPlaces places;
    places.user = ::getuid();
    places.ownProcess = ::getpid();
    // Converts stat times to seconds; a failing sysconf gives -1, which `processRecords` replaces
    // with 100.
    places.clockTicksPerSecond = ::sysconf(_SC_CLK_TCK);
    places.pageSize = ::sysconf(_SC_PAGESIZE);
    places.physicalMemory = [] {
        return static_cast<std::int64_t>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
    };
    // Callbacks run the drive check and the pause at sampling time, and tests can swap them out.
    places.diskHealth = [] { return rootDriveHealth(); };
    places.pause = [](std::chrono::milliseconds interval) { std::this_thread::sleep_for(interval); };
    return places;
}

std::optional<AIToolKind> toolForProcess(const ProcessRecord& process)
{
    return aiToolOfProcess({process.executablePath, process.arguments, process.flatpakID});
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
    // Both lines are in the same unit, so the ratio has none: MemTotal 16000000 and MemAvailable
    // 4000000 give 25. Either line missing, or a zero total, gives nothing.
    return *available / *total * 100.0;
}

QString elapsedTimeText(std::int64_t seconds)
{
    // Formats as [[days-]hh:]mm:ss, showing hours and days only when nonzero: 75 gives "01:15",
    // 3725 gives "01:02:05", 90061 gives "1-01:01:01". A negative input shows as "00:00".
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
        // Reads up to 32 trip points per zone; a missing one has an empty type and is skipped.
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
            // The worst level crossed in any zone wins. A zone at 85000 with a passive trip at
            // 80000 and a hot one at 95000 gives 1, shown as "Fair".
            if (level > 0 && *temperature >= *limit)
                reached = std::max(reached, level);
        }
    }
    // With no zone whose temperature could be read, the state is Unknown, not Nominal.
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
    // f_bavail counts the blocks free to unprivileged users, and f_frsize is the unit of both
    // counts. If statvfs fails, the disk figures keep their defaults.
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
    // The first word of uptime is seconds since boot and may have a fraction; empty text gives 0.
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
        // Skips this process, processes with no known executable, and any whose stat or statm
        // cannot be read or parsed, such as one that ended between listing and reading.
        if (entry.pid == places.ownProcess || entry.executable.empty())
            continue;
        const auto time = cpuTime(places.procRoot, entry.pid, text);
        if (!time)
            continue;
        const auto statm = readText(places.procRoot / std::to_string(entry.pid) / "statm");
        const auto pages = splitOnWhitespace(statm);
        // The second field of statm is resident pages, turned into bytes by the page size.
        const auto resident = pages.size() >= 2 ? parseNumber<std::int64_t>(pages[1]) : std::nullopt;
        if (!resident)
            continue;
        First first;
        first.time = *time;
        first.record.pid = entry.pid;
        first.record.residentMemory = *resident * places.pageSize;
        // The start time in ticks becomes seconds after boot. Uptime 1000.5 with a start of 50000
        // ticks at 100 per second gives 500.5, truncated to 500 and shown as "08:20".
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
    // Uses the real elapsed time, but never less than half a second, so a pause that returns at
    // once cannot shrink the divisor toward zero.
    const double interval =
        std::max(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                 std::chrono::duration<double>(sampleInterval).count());
    for (auto& [record, before] : sampled) {
        const auto after = cpuTime(places.procRoot, record.pid, text);
        if (!after || after->startTicks != before.startTicks) // ended, or its number was reused
            continue;
        // A counter that went backwards counts as no use. 60 ticks at 100 per second over 0.5 s
        // gives 120, so a process busy on more than one core exceeds 100.
        const auto used = after->ticks >= before.ticks ? after->ticks - before.ticks : 0;
        record.cpuPercentage = static_cast<double>(used) / ticks / interval * 100.0;
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace brimvale
