#pragma once

#include <QString>
#include <chrono>
#include <filesystem>

class QFileDialog;

namespace brimvale {

/// Where a file or folder chooser opens: by the folder last chosen for the same purpose ("scanFolder",
/// "watchFolders", ...), while that folder still exists, otherwise by the home folder, never at the
/// program's working folder. The folder is kept per purpose in the user's preferences, as the path's bytes.
///
/// The checks that look at the file system run on a thread of their own, for at most `startCheckLimit`: a
/// folder on a network mount that does not answer must not hold the window, so past the limit the chooser
/// opens in the home folder. A file chooser (Qt's dialog) lists its folder on the main thread, so it never
/// opens in a folder of more entries than `largestStartFolder`: such a folder gives way to the folder that
/// holds it, with it selected there, as often as needed. Main thread only.
namespace chooserfolder {

/// The most entries a folder may hold for a file chooser to open in it.
constexpr int largestStartFolder = 2'000;
/// How long the main thread waits for the start folder's checks.
constexpr std::chrono::milliseconds startCheckLimit{500};

/// Keeps `folder` as the folder of `purpose` (a relative or empty path is not kept). Looks at nothing.
void remember(const QString& purpose, const std::filesystem::path& folder);

/// Where a chooser opens, and the entry it shows selected there (empty: none).
struct Start
{
    std::filesystem::path folder;
    std::filesystem::path selected;
};
/// Where a chooser for `purpose` opens: a folder chooser (`forFolders`) in the folder that holds the one
/// last chosen, with that one selected, so the same choice is one click and its neighbours are in view; a
/// file chooser in the folder of the last file chosen, never in one of more than `largestStartFolder`
/// entries (see above); with nothing chosen yet, or when the checks take longer than `startCheckLimit`, in
/// the home folder. Never above "/".
Start startFor(const QString& purpose, bool forFolders);

/// Opens the file chooser `dialog` where `startFor` says, and has it name its entries' types and icons from
/// their names and kinds alone: the platform's typing reads every file it lists, on the main thread.
/// Remembers nothing.
void open(QFileDialog& dialog, const QString& purpose);
/// Whether `dialog` names its entries' types without reading them (it went through `open`).
bool typesByName(const QFileDialog& dialog);
/// The preference key of `purpose`; must not change.
QString preferenceKey(const QString& purpose);

/// Tests only: the start folder's checks first wait this long (a folder that does not answer).
void setStartCheckDelayForTesting(std::chrono::milliseconds delay);

} // namespace chooserfolder
} // namespace brimvale
