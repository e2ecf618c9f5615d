#pragma once

#include <QString>
#include <filesystem>

class QFileDialog;

namespace brimvale {

/// Where a file or folder chooser opens: by the folder last chosen for the same purpose ("scanFolder",
/// "watchFolders", ...), while that folder still exists, otherwise by the home folder, never at the
/// program's working folder. The folder is kept per purpose in the user's preferences, as the path's bytes.
///
/// A chooser lists its folder on the main thread, so it never opens in a folder of more entries than
/// `largestStartFolder`: such a folder gives way to the folder that holds it, with it selected there, as
/// often as needed. Main thread only.
namespace chooserfolder {

/// The most entries a folder may hold for a chooser to open in it.
constexpr int largestStartFolder = 2'000;

/// The folder last chosen for `purpose` (the home folder when there is none).
std::filesystem::path startFolder(const QString& purpose);
/// Keeps `chosen` as the folder of `purpose`: a folder itself, or the folder a chosen file lies in.
void remember(const QString& purpose, const std::filesystem::path& chosen);

/// Where a chooser opens, and the entry it shows selected there (empty: none).
struct Start
{
    std::filesystem::path folder;
    std::filesystem::path selected;
};
/// Where a chooser for `purpose` opens: a folder chooser (`forFolders`) in the folder that holds the one
/// last chosen, with that one selected, so the same choice is one click and its neighbours are in view; a
/// file chooser in the folder of the last file chosen; with nothing chosen yet, in the home folder. Either
/// way never in a folder of more than `largestStartFolder` entries (see above); nor above "/".
Start startFor(const QString& purpose, bool forFolders);

/// Opens `dialog` where `startFor` says (a folder chooser when its file mode is Directory), and has it name
/// its entries' types and icons from their names and kinds alone: the platform's typing reads every file
/// it lists, on the main thread. Remembers nothing.
void open(QFileDialog& dialog, const QString& purpose);
/// `open`, and remembers what the dialog accepts.
void attach(QFileDialog& dialog, const QString& purpose);
/// Whether `dialog` names its entries' types without reading them (it went through `open`).
bool typesByName(const QFileDialog& dialog);
/// The preference key of `purpose`; must not change.
QString preferenceKey(const QString& purpose);

} // namespace chooserfolder
} // namespace brimvale
