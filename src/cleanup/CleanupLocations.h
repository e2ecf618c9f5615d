#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace brimvale {

/// The folders below which the clean-up categories look, resolved once per scan for one home folder.
enum class CleanupBase
{
    home,
    cacheHome,     ///< $XDG_CACHE_HOME, else ~/.cache
    configHome,    ///< $XDG_CONFIG_HOME, else ~/.config
    dataHome,      ///< $XDG_DATA_HOME, else ~/.local/share
    downloads,     ///< XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads
    desktop,       ///< XDG_DESKTOP_DIR, else ~/Desktop
    pictures,      ///< XDG_PICTURES_DIR, else ~/Pictures
    cargoHome,     ///< $CARGO_HOME, else ~/.cargo
    gradleHome,    ///< $GRADLE_USER_HOME, else ~/.gradle
    goModuleCache, ///< $GOMODCACHE, else the first $GOPATH entry's pkg/mod, else ~/go/pkg/mod
    goBuildCache,  ///< $GOCACHE, else <cache home>/go-build
};

/// Where each `CleanupBase` lies for one home folder. A folder that does not lie strictly inside the home
/// folder is not used (absent): the deletion service would refuse everything found there, and a folder
/// that is the home itself (xdg-user-dirs' way of saying "none", or an environment pointing there) would
/// make every folder of the home a candidate. A plain value; any thread.
struct CleanupLocations
{
    /// Reads one environment variable: its value, or nothing when it is unset.
    using Environment = std::function<std::optional<std::string>(const char* name)>;

    std::filesystem::path home; ///< absolute and standardised

    /// The folder of `base`, absolute and standardised, or nothing when it is not used.
    std::optional<std::filesystem::path> folder(CleanupBase base) const;

    /// The locations for `home` with variables read through `environment` (a relative value is ignored, as
    /// the XDG rules ask) and the user folders read from "<config folder>/user-dirs.dirs".
    static CleanupLocations resolve(const std::filesystem::path& home, const Environment& environment);
    /// `resolve` for the real home folder and this process's environment.
    static CleanupLocations current();
    /// `resolve` for `home` with no environment at all: every folder in its default place.
    static CleanupLocations defaults(const std::filesystem::path& home);

private:
    std::optional<std::filesystem::path> m_folders[11]; ///< indexed by CleanupBase, "home" unused
};

} // namespace brimvale
