#pragma once

#include "platform/FileStat.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace brimvale {

// Removing user items without ever following a symbolic link or leaving a file system.
//
// Every operation works relative to an open folder descriptor, so a folder on the way that is swapped for a
// symbolic link between a check and the act makes the act fail instead of reaching somewhere else.
// Synchronous, any thread; nothing is shared between calls.

/// Opens the folder at the absolute `path` without following a symbolic link at any step (openat2 with
/// RESOLVE_NO_SYMLINKS; where that is not offered, one component at a time from "/", each with O_NOFOLLOW),
/// so a link anywhere on the path makes the open fail (ELOOP, or ENOTDIR on the walk). The descriptor is an
/// O_PATH one: good for the *at calls (statx, renameat2, unlinkat, openat), not for listing. A relative path
/// or a ".." component fails with EINVAL.
DirectoryHandle openFolderWithoutLinks(const std::filesystem::path& path, std::error_code& error);

/// Told now and then during a removal how many files (entries that are not folders) it has removed so far:
/// every `removalProgressStep` files, never per file.
using RemovalProgress = std::function<void(std::int64_t filesRemoved)>;
constexpr std::int64_t removalProgressStep = 1000;

/// Removes the item `name` inside the open folder `parentFd`, a folder with everything inside it. A symbolic
/// link is removed as a link; nothing is entered through one. A folder whose device differs from `device`,
/// or any mount root (a bind mount of the same file system too), is not entered and the removal fails with
/// EXDEV (a file that is a mount root fails with EBUSY). A folder its owner may not write is made writable
/// first. Stops at the first failure and returns its error; what was removed before it stays removed.
std::error_code removeItemAt(int parentFd, const std::string& name, std::uint64_t device,
                             const RemovalProgress& progress = {});

// Linux has no "remove this name only if it still names this file": a check before the act leaves a window in
// which the name can be pointed at another file. So every act moves the name away first, then checks what it
// took, and undoes the move when that is not the item that was checked.

/// The start of the hidden name an item is moved to just before it is removed for good: no other program
/// makes such names, so a change at one is the application's own.
inline constexpr std::string_view privateRemovalPrefix = ".brimvale-removing-";

/// Judges what a move took: given what now lies at the item's new name (never followed if it is a link), true
/// when it is the item that was checked.
using MovedItemCheck = std::function<bool(const FileStat& moved)>;

/// Where an item was left after a move of it was undone.
struct UndoneMove
{
    enum class Place
    {
        ownName,      ///< back under its own name, as if it had never moved
        recoveryName, ///< its own name was taken again meanwhile: beside it, under `name`
        movedAway, ///< it could not be moved back (`error` says why) and lies where the move put it, `name`
    };
    Place place = Place::ownName;
    std::string name; ///< the name it has now, in the folder of that place
    std::error_code error;
};

/// Gives the entry `from` of the open folder `fromFd` the name `to` in the open folder `toFd` without
/// replacing an item of that name: 0, or the errno value (EEXIST when the name is taken). RENAME_NOREPLACE;
/// where the file system refuses renameat2's flags (NFS, CIFS, many FUSE file systems), a plain rename once
/// `to` is seen free. In the moment between, a plain rename could replace only what appears under `to`
/// then, so callers use it where no one else is expected to create that name (a private or claimed name)
/// and check what the rename took by its identity.
int renameIfNameFree(int fromFd, const std::string& from, int toFd, const std::string& to);

/// Moves the entry `movedName` of the open folder `movedFd` back to `name` in the open folder `parentFd`,
/// never replacing anything (RENAME_NOREPLACE; where the file system refuses that flag, a hard link for a
/// file, and where it has no hard links either, or for a folder, a rename once the name is seen free). When
/// `name` was taken again meanwhile, the entry takes the first free recovery name beside it:
/// "<name>.recovered", then "<name>.recovered-2", and so on (shortened to fit a file name). Gives up after
/// 100 taken names, or at the first other refusal: then it stays where it was (`movedAway`).
UndoneMove moveBack(int movedFd, const std::string& movedName, int parentFd, const std::string& name);

/// Removes the item `name` of the open folder `parentFd` for good, acting first and checking after: the name
/// is moved to a private, unguessable name in the same folder (RENAME_NOREPLACE, or a plain rename once that
/// name is seen free where the file system refuses the flag), `isExpected` judges what now lies there, and
/// only then is that removed with `removeItemAt` (`device` as there), provided the private name still names
/// what was judged (EAGAIN otherwise, handled as a failed removal). When `isExpected` says no, the move is
/// undone with `moveBack`, nothing is removed, no error is returned and `undone` tells where the item was
/// left. When the removal fails part-way, what remains is moved back the same way (`undone` set too) and the
/// removal's error is returned. A failed first move returns its error with nothing done.
std::error_code removeCheckedItemAt(int parentFd, const std::string& name, std::uint64_t device,
                                    const MovedItemCheck& isExpected, std::optional<UndoneMove>& undone,
                                    const RemovalProgress& progress = {});

} // namespace brimvale
