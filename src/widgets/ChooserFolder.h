#pragma once

#include <QString>
#include <filesystem>

class QFileDialog;

namespace brimvale {

/// Where a file or folder chooser opens: at the folder last chosen for the same purpose ("scanFolder",
/// "watchFolders", ...), while that folder still exists, otherwise at the home folder, never at the
/// program's working folder. The folder is kept per purpose in the user's preferences, as the path's bytes.
/// Main thread only.
namespace chooserfolder {

/// The folder a chooser for `purpose` opens at.
std::filesystem::path startFolder(const QString& purpose);
/// Keeps `chosen` as the folder of `purpose`: a folder itself, or the folder a chosen file lies in.
void remember(const QString& purpose, const std::filesystem::path& chosen);
/// Opens `dialog` at the start folder of `purpose` and remembers what it accepts.
void attach(QFileDialog& dialog, const QString& purpose);
/// The preference key of `purpose`; must not change.
QString preferenceKey(const QString& purpose);

} // namespace chooserfolder
} // namespace brimvale
