#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>

namespace brimvale {

/// Measures the disk space one watched folder takes, as "du -sB1" counts it (`measureDiskUsage`: the folder's
/// own blocks and everything below it, each physical file once, other file systems mounted inside it too, as
/// the tool goes into them), within 30 s. Every failure gives no value and says nothing: a folder path that
/// is not absolute, a path where no real folder is (a file, a symbolic link) or where another folder is when
/// the measure ends, an item inside that cannot be read (where the tool would end with an error), a measure
/// that passes the time limit, and cancellation.
///
/// Threading: `measure` blocks while it walks, so it is called from a worker thread. Calls run one at a
/// time: a second call waits for the first. When `stopToken` fires the walk ends at its next item and the
/// call gives no value.
class LiveDiskFolderMeasurer
{
public:
    static constexpr std::chrono::seconds timeLimit{30};

    /// The folder's allocated size in bytes, or nothing.
    std::optional<std::int64_t> measure(const std::filesystem::path& folder, std::stop_token stopToken);

private:
    std::mutex m_mutex; ///< one measurement at a time
};

} // namespace brimvale
