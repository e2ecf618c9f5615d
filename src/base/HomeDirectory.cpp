/*
 * Finds the user's real home. The platform home comes from HOME or the password entry, and a home
 * inside an application container is then mapped to the folder outside it.
 */
#include "base/HomeDirectory.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace brimvale {
namespace {

std::filesystem::path platformHome()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r writes into the caller's buffer; if the call fails or finds no entry, the home
    // falls back to "/".
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

} // namespace

std::optional<std::filesystem::path> homeOutsideContainer(const std::filesystem::path& path)
{
    std::vector<std::string> components;
    for (const auto& part : path.lexically_normal()) {
        const auto text = part.string();
        // This skips the root component and the empty one that a trailing slash leaves.
        if (!text.empty() && text != "/")
            components.push_back(text);
    }
    // "/Users/x/Library/Containers/app/Data" gives "Users", "x", "Library", "Containers", … and
    // maps to "/Users/x".
    if (components.size() >= 4 && components[0] == "Users" && components[2] == "Library"
        && components[3] == "Containers")
        return std::filesystem::path("/Users") / components[1];
    return std::nullopt;
}

std::filesystem::path realHomeDirectory()
{
    const auto home = platformHome();
    const auto text = home.string();
    // A cheap text test passes most homes through without splitting them. A home that contains the
    // text but not the pattern is kept as it is.
    if (!text.empty() && text.find("/Library/Containers/") == std::string::npos)
        return home;
    if (auto outside = homeOutsideContainer(home))
        return *outside;
    return home;
}

} // namespace brimvale
