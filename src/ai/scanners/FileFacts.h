#pragma once

#include "base/FileHelpers.h" // asciiLowerCased

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace brimvale {

// Small facts the AI scanners and monitor ask of names and places.

/// Whether something exists at `path`, following links (a link that leads nowhere does not count).
inline bool pathExists(const std::filesystem::path& path)
{
    struct stat info
    {};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace brimvale
