#pragma once

#include <cstdint>
#include <filesystem>

namespace brimvale {

/// A finished archive copy.
struct ProjectArchiveResult
{
    std::filesystem::path destinationURL;
    std::int64_t copiedFileCount = 0;
    std::int64_t copiedBytes = 0;
    std::int64_t excludedFolderCount = 0;
};

} // namespace brimvale
