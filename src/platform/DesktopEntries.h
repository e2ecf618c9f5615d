#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brimvale {

// Desktop entries (".desktop" files) of installed applications, as the freedesktop.org rules place them.
// The environment is read on every call, so a test that points the XDG folders elsewhere is honoured.
// Any thread.

/// The folders that hold desktop entries, the one that wins first: "$XDG_DATA_HOME/applications", then
/// "<dir>/applications" for each folder of $XDG_DATA_DIRS (default "/usr/local/share:/usr/share"), then the
/// Flatpak export folders of the user and of the system and snapd's folder of snap entries, where the
/// session's $XDG_DATA_DIRS leaves them out.
std::vector<std::filesystem::path> desktopEntryFolders();

/// The display name of the desktop entry `desktopFileID` (without ".desktop"): the "Name" of the first
/// "<id>.desktop" found in `desktopEntryFolders()`, in the user's language where the entry has it. Absent
/// when no folder holds the entry, it cannot be read or it has no name.
std::optional<QString> desktopEntryName(const std::string& desktopFileID);

/// The "Name" key of the "[Desktop Entry]" group in `contents`: "Name[ll_CC]", then "Name[ll]", then
/// "Name", for `localeName` "ll_CC" (QLocale's form). Escapes (\s \n \t \r \\) are decoded.
std::optional<QString> parseDesktopEntryName(const QByteArray& contents, const QString& localeName);

} // namespace brimvale
