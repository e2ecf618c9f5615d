#pragma once

#include <cstdint>
#include <filesystem>

namespace brimvale {

/// The running report of a scan, handed by value to the scan's progress observer.
struct ScanProgress
{
    /// The last folder entered, or the file at the last report.
    std::filesystem::path currentPath;
    std::int64_t filesScanned = 0;
    std::int64_t directoriesScanned = 0;
    /// Allocated bytes of every file counted so far.
    std::int64_t bytesScanned = 0;
    /// True only in the last report of a finished scan.
    bool isComplete = false;
};

} // namespace brimvale
