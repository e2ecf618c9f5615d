#pragma once

#include <algorithm>
#include <cctype>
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

/// `text` with its ASCII letters lower-cased: the tools' names and markers are ASCII.
inline std::string asciiLowerCased(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

} // namespace brimvale
