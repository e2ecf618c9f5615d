#pragma once

#include <QString>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>

namespace brimvale {

/// Measures the disk space one watched folder takes by running `du -sk -- <folder>` through the bounded
/// command runner (30 s, 4 MiB of output). Every failure gives no value and says nothing: a command that
/// ends with a non-zero status (an unreadable item inside the folder), times out or writes too much, a
/// folder path that is not absolute, a path where no real folder is (a file, a symbolic link) or where
/// another folder is when the command ends, output that is not a number, a total beyond the 64-bit range,
/// and cancellation.
///
/// Threading: `measure` blocks while the command runs, so it is called from a worker thread. Calls run one
/// at a time: a second call waits for the first. When `stopToken` fires the command is stopped (within
/// about half a second) and the call gives no value.
class LiveDiskFolderMeasurer
{
public:
    static constexpr double timeLimitSeconds = 30.0;
    static constexpr std::int64_t outputCap = 4 * 1024 * 1024;

    /// `executable` is the disk-usage command; tests put a stand-in there.
    explicit LiveDiskFolderMeasurer(std::filesystem::path executable = "/usr/bin/du");

    /// The folder's allocated size in bytes (always a multiple of 1,024), or nothing.
    std::optional<std::int64_t> measure(const std::filesystem::path& folder, std::stop_token stopToken);

    /// Reads the output of `du -sk`: the first whitespace-separated piece (Unicode white space) as a signed
    /// decimal number of KiB, times 1,024. Nothing for empty output, a first piece that is not a number, or
    /// a product beyond the 64-bit range.
    static std::optional<std::int64_t> parseOutput(const QString& output);

private:
    std::filesystem::path m_executable;
    std::mutex m_mutex; ///< one measurement at a time
};

} // namespace brimvale
