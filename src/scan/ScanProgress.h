#pragma once

#include <cstdint>
#include <string>

namespace brimvale {

/// The running report of a scan, handed by value to the scan's progress observer.
struct ScanProgress
{
    /// The last folder entered, or the file at the last report: the bytes of its absolute path. Not a
    /// std::filesystem::path, which parses a path into one part per level when it is made and copied: at a
    /// hundred thousand levels that cost the walk more than the folders it read between two reports.
    std::string currentPath;
    std::int64_t filesScanned = 0;
    std::int64_t directoriesScanned = 0;
    /// Allocated bytes of every file counted so far.
    std::int64_t bytesScanned = 0;
    /// True only in the last report of a finished scan.
    bool isComplete = false;
};

} // namespace brimvale
