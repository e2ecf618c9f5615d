#pragma once

#include <filesystem>

namespace brimvale {

// The user's XDG base folders, read from the environment on every call so that a test that points them at
// a temporary folder is honoured at once. Relative values are ignored, as the XDG rules require.

std::filesystem::path xdgDataHome();    ///< $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path xdgConfigHome();  ///< $XDG_CONFIG_HOME, else ~/.config
std::filesystem::path xdgCacheHome();   ///< $XDG_CACHE_HOME, else ~/.cache
std::filesystem::path xdgRuntimeDir();  ///< $XDG_RUNTIME_DIR when set and absolute, else empty

/// The application's data folder "$XDG_DATA_HOME/Brimvale", created 0700 (with missing parents) when absent.
/// Throws SystemError when it cannot be created.
std::filesystem::path applicationDataFolder();

/// The application's settings folder "$XDG_CONFIG_HOME/Brimvale", created 0700 when absent.
std::filesystem::path applicationConfigFolder();

/// Creates `folder` and its missing parents, each new one with `mode`; an existing folder is left as it is.
/// Throws SystemError on failure.
void createFolders(const std::filesystem::path& folder, unsigned mode = 0700);

} // namespace brimvale
