/*
 * Works out where each clean-up base folder lies for one home folder. `resolve` standardises the
 * home and takes the XDG cache, config and data folders from absolute environment values or their
 * defaults. It reads the user folders from the config folder and derives the Cargo, Gradle and Go
 * folders. Each candidate is standardised and kept only when it lies strictly inside the home.
 * `current` feeds in the process environment, and `defaults` an empty one.
 */
#include "cleanup/CleanupLocations.h"

#include "base/HomeDirectory.h"
#include "base/NormalizedSelection.h"
#include "platform/XdgUserDirectories.h"

#include <cstdlib>

namespace brimvale {
namespace {

/// An absolute value of `name`, else nothing.
std::optional<std::filesystem::path> absoluteVariable(const CleanupLocations::Environment& environment,
                                                      const char* name)
{
    // An empty function, as `defaults` passes, behaves as if every variable were unset.
    if (!environment)
        return std::nullopt;
    const auto value = environment(name);
    // Empty or relative values are ignored: XDG_CACHE_HOME="cache" falls back to ~/.cache.
    if (!value || value->empty() || value->front() != '/')
        return std::nullopt;
    return std::filesystem::path(*value);
}

std::filesystem::path variableOr(const CleanupLocations::Environment& environment, const char* name,
                                 std::filesystem::path fallback)
{
    if (auto value = absoluteVariable(environment, name))
        return *value;
    return fallback;
}

} // namespace

std::optional<std::filesystem::path> CleanupLocations::folder(CleanupBase base) const
{
    if (base == CleanupBase::home)
        return home;
    // The home is answered separately because slot 0 of `m_folders` is never filled.
    return m_folders[static_cast<int>(base)];
}

CleanupLocations CleanupLocations::resolve(const std::filesystem::path& home, const Environment& environment)
{
    CleanupLocations locations;
    locations.home = standardizedPath(home);
    const auto& root = locations.home;

    // These three are resolved before the table: the Go build cache defaults below `cacheHome`,
    // and the user folders are read from below `configHome`.
    const auto cacheHome = variableOr(environment, "XDG_CACHE_HOME", root / ".cache");
    const auto configHome = variableOr(environment, "XDG_CONFIG_HOME", root / ".config");
    const auto dataHome = variableOr(environment, "XDG_DATA_HOME", root / ".local/share");

    std::filesystem::path goModuleCache = root / "go/pkg/mod";
    // GOMODCACHE wins. GOPATH="/opt/go:/x" gives /opt/go/pkg/mod, while a relative first entry
    // such as "go:/x" keeps ~/go/pkg/mod without trying later entries.
    if (auto value = absoluteVariable(environment, "GOMODCACHE")) {
        goModuleCache = *value;
    } else if (auto path = environment ? environment("GOPATH") : std::nullopt; path && !path->empty()) {
        // GOPATH is a list; the module cache lives below its first entry.
        const std::string first = path->substr(0, path->find(':'));
        if (!first.empty() && first.front() == '/')
            goModuleCache = std::filesystem::path(first) / "pkg/mod";
    }

    const std::pair<CleanupBase, std::filesystem::path> folders[] = {
        {CleanupBase::cacheHome, cacheHome},
        {CleanupBase::configHome, configHome},
        {CleanupBase::dataHome, dataHome},
        {CleanupBase::downloads, xdgUserDirectory("DOWNLOAD", root, configHome)},
        {CleanupBase::desktop, xdgUserDirectory("DESKTOP", root, configHome)},
        {CleanupBase::pictures, xdgUserDirectory("PICTURES", root, configHome)},
        {CleanupBase::cargoHome, variableOr(environment, "CARGO_HOME", root / ".cargo")},
        {CleanupBase::gradleHome, variableOr(environment, "GRADLE_USER_HOME", root / ".gradle")},
        {CleanupBase::goModuleCache, goModuleCache},
        {CleanupBase::goBuildCache, variableOr(environment, "GOCACHE", cacheHome / "go-build")},
    };
    for (const auto& [base, path] : folders) {
        const auto folder = standardizedPath(path);
        // For home /home/u, XDG_CACHE_HOME=/tmp/c leaves `cacheHome` absent. A downloads folder
        // equal to /home/u is dropped as well, since it is not strictly inside.
        if (folder != root && isSameOrInside(folder, root))
            locations.m_folders[static_cast<int>(base)] = folder;
    }
    return locations;
}

CleanupLocations CleanupLocations::current()
{
    return resolve(realHomeDirectory(), [](const char* name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name))
            return std::string(value);
        return std::nullopt;
    });
}

CleanupLocations CleanupLocations::defaults(const std::filesystem::path& home)
{
    return resolve(home, {});
}

} // namespace brimvale
