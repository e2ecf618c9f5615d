#pragma once

#include <filesystem>
#include <optional>

/// Showing AI tool data in the file manager. The paths come from other tools' metadata, so the desktop's
/// generic opener only ever receives a folder: a file, a program or a launcher named there is shown
/// selected by the file manager, never opened. Main thread.
namespace brimvale::aihealthreveal {

/// Shows `item` selected in the file manager when something exists at its path; otherwise opens its parent
/// folder, when that is a folder itself (not a link to one); otherwise does nothing. Reports nothing.
void revealInFileManager(const std::filesystem::path& item);

/// Shows the project folder `folder` selected in the file manager while it is a folder; nothing otherwise.
void revealProjectFolder(const std::filesystem::path& folder);

/// The folder `revealInFileManager` opens for a missing `item`: its parent when that is a real folder.
/// Nothing when `item` exists (it is shown selected instead) or when the parent is anything else.
std::optional<std::filesystem::path> folderOpenedFor(const std::filesystem::path& item);

/// Whether `path` names a folder (not a link to one) right now.
bool isExistingFolder(const std::filesystem::path& path);

} // namespace brimvale::aihealthreveal
