#pragma once

#include "services/AIToolKind.h"

#include <QString>
#include <filesystem>
#include <vector>

namespace brimvale {

/// Where an installed editor may be found. Tests point every place at a fixture tree.
struct InstallationPlaces
{
    std::filesystem::path home;
    std::filesystem::path systemRoot = "/"; ///< where /opt, /usr/share, /var/lib/flatpak and /snap are
    std::vector<std::filesystem::path> executableFolders; ///< the folders of PATH
    std::vector<std::filesystem::path> desktopEntryFolders;

    /// This machine: PATH with ~/.local/bin and ~/bin, and the XDG, Flatpak and Snap desktop entry folders.
    static InstallationPlaces current(const std::filesystem::path& home);
};

/// What was found of a tool's installation.
struct InstallationCheck
{
    bool installed = false;
    /// One line per piece of evidence ("Executable on PATH: /usr/bin/zed"); empty when nothing was found.
    std::vector<QString> evidence;
};

/// Whether the editor of `tool` is installed. Cursor, Windsurf, Zed and Kiro count as installed when any
/// one of these is found: an executable on PATH of the editor's name ("cursor", "windsurf", "zed" or
/// "zeditor", "kiro"), a desktop entry whose file name, Name or Exec names it, /opt/<Name> or
/// /usr/share/<name>, a "<name>*.AppImage" in ~/Applications, ~/Downloads, ~/.local/bin, ~/bin or /opt, or
/// a Flatpak or Snap install of it. Every other tool has no editor of its own and counts as installed,
/// without looking. Reads only; any thread.
InstallationCheck checkInstallation(AIToolKind tool, const InstallationPlaces& places);

} // namespace brimvale
