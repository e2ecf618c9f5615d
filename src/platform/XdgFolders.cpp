/*
 * Resolves the XDG base folders from the environment, falling back to folders under the real home
 * directory. It creates the application's own folders below them with createFolders, which makes
 * each missing path component in turn.
 */
#include "platform/XdgFolders.h"

#include "base/BrimvaleError.h"
#include "base/HomeDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace brimvale {
namespace {

std::filesystem::path fromEnvironment(const char* name, const char* fallbackBelowHome)
{
    const char* value = std::getenv(name);
    // Only an absolute value counts. An unset, empty or relative one gives the fallback below
    // home, or an empty path when there is no fallback.
    if (value && value[0] == '/')
        return value;
    if (!fallbackBelowHome)
        return {};
    return realHomeDirectory() / fallbackBelowHome;
}

} // namespace

std::filesystem::path xdgDataHome() { return fromEnvironment("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path xdgConfigHome() { return fromEnvironment("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path xdgCacheHome() { return fromEnvironment("XDG_CACHE_HOME", ".cache"); }
std::filesystem::path xdgRuntimeDir() { return fromEnvironment("XDG_RUNTIME_DIR", nullptr); }

void createFolders(const std::filesystem::path& folder, unsigned mode)
{
    std::filesystem::path current;
    for (const auto& part : folder.lexically_normal()) {
        if (part.empty())
            continue;
        current /= part;
        if (::mkdir(current.c_str(), mode) == 0)
            continue;
        const int error = errno;
        struct stat info {};
        // mkdir on an existing component, such as "/" itself, fails with EEXIST. That is accepted
        // only when the component is a folder, and a file in the way is reported as ENOTDIR.
        if (error == EEXIST && ::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        throw SystemError(error == EEXIST ? ENOTDIR : error);
    }
}

std::filesystem::path applicationDataFolder()
{
    auto folder = xdgDataHome() / "Brimvale";
    createFolders(folder);
    return folder;
}

std::filesystem::path applicationConfigFolder()
{
    auto folder = xdgConfigHome() / "Brimvale";
    createFolders(folder);
    return folder;
}

} // namespace brimvale
