#pragma once

#include "ai/model/SystemHealthSnapshot.h"
#include "services/AIToolKind.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace brimvale {

/// Where the monitor reads the machine's state. Tests point every place at a fixture tree and replace the
/// readings that come from elsewhere.
struct SystemPlaces
{
    std::filesystem::path procRoot = "/proc";
    std::filesystem::path sysRoot = "/sys";
    std::filesystem::path volume = "/"; ///< whose capacity is reported
    uid_t user = 0;                     ///< whose processes are sampled
    pid_t ownProcess = 0;               ///< left out of the samples
    long clockTicksPerSecond = 100;
    long pageSize = 4096;
    std::function<std::int64_t()> physicalMemory;
    /// The startup drive's self-test verdict: "Verified", "Failing", or nothing when it is not known.
    std::function<std::optional<QString>()> diskHealth;
    /// Waits between the two processor samples.
    std::function<void(std::chrono::milliseconds)> pause;

    /// This machine, this user and this process.
    static SystemPlaces current();
};

/// One of the user's processes, as /proc showed it.
struct ProcessRecord
{
    std::int32_t pid = 0;
    double cpuPercentage = 0;        ///< of one core between two looks; 0 when only one look was taken
    std::int64_t residentMemory = 0; ///< bytes
    QString elapsedTime;             ///< "[[dd-]hh:]mm:ss"
    std::string executablePath;      ///< " (deleted)" removed
    std::vector<std::string> arguments;
    std::string flatpakID;
};

/// Disk capacity of the volume, free memory, thermal state, drive health and physical memory. Never
/// fails: a reading that cannot be had is 0 (sizes) or absent (memory, drive health) or "Unknown".
SystemHealthSnapshot systemSnapshot(const SystemPlaces& places);

/// Whether a reading of the processes measures their processor use.
enum class ProcessorShare
{
    measured,  ///< two looks at /proc half a second apart; a process that ends between them is left out
    notNeeded, ///< one look, no pause: enough to tell what runs; `cpuPercentage` stays 0
};

/// The user's processes in ascending identifier order, this process left out. With `measured`, blocks for
/// the pause between the two looks.
std::vector<ProcessRecord> processRecords(const SystemPlaces& places,
                                          ProcessorShare share = ProcessorShare::measured);

/// The tool of a process, as `aiToolOfProcess` tells it.
std::optional<AIToolKind> toolForProcess(const ProcessRecord& process);

/// MemAvailable ÷ MemTotal × 100 of a /proc/meminfo text; nothing when either is missing or MemTotal is 0.
std::optional<double> memoryFreePercentage(std::string_view meminfo);

/// "mm:ss", "hh:mm:ss" or "d-hh:mm:ss", as the process list writes an elapsed time.
QString elapsedTimeText(std::int64_t seconds);

/// "Nominal", "Fair", "Serious" or "Critical" from the thermal zones below `sysRoot` (the highest trip
/// point a zone's temperature reached: passive, hot, critical); "Unknown" without zones. A trip point below
/// 1 °C or above 150 °C counts as not set.
QString thermalState(const std::filesystem::path& sysRoot);

} // namespace brimvale
