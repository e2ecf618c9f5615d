#pragma once

#include <filesystem>
#include <string_view>

namespace brimvale {

/// The user's well-known folder `name` ("DOWNLOAD", "DESKTOP", "PICTURES", ...) as the xdg-user-dirs file
/// "<configHome>/user-dirs.dirs" names it: the last line `XDG_<name>_DIR="$HOME/..."` or `="/..."`, with
/// backslash escapes undone. Without such a line, or when the file cannot be read, the English default below
/// `home` (Downloads, Desktop, Pictures, Documents, Music, Videos, Templates, Public); an unknown name
/// without a line gives an empty path. A value of "$HOME" alone yields `home` itself, which xdg-user-dirs
/// uses to mean "no such folder". The file is data: its values never run, and a value in any other form is
/// ignored.
///
/// Reads the file on every call; any thread.
std::filesystem::path xdgUserDirectory(std::string_view name, const std::filesystem::path& home,
                                       const std::filesystem::path& configHome);

} // namespace brimvale
