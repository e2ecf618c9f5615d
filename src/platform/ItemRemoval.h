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

/// A fresh private name (`privateRemovalPrefix` and 32 random hexadecimal digits) that no one can know before
/// it exists; nothing, with the system's error in `error`, when the kernel gives no random bytes. A caller
/// that must record the name before the move (a journal) takes it here and hands it to `removeCheckedItem`.
std::optional<std::string> newPrivateRemovalName(int& error);

/// What stops an item from being removed whole, found before anything of it is removed.
struct RemovalObstacle
{
    /// The entry that cannot be removed, relative to the item ("" for the item itself, "sub/z1" below it).
    std::filesystem::path path;
    /// EACCES: its folder may not be written or searched (nor made writable by its owner), a sticky folder
    /// keeps it, or a folder cannot be listed; EPERM: an immutable or append-only flag on it or its folder;
    /// EROFS: a read-only file system; EXDEV: a folder of another file system or a mount point; otherwise
    /// the error of a look that failed.
    std::error_code error;
};

/// Walks the item `name` of the open folder `parentFd` as `removeItemAt` would remove it, removing nothing,
/// and returns the first entry it could not remove: every folder that holds an entry must be writable and
/// searchable by the caller (or one its owner may only not write, which the removal makes writable first),
/// without an immutable or append-only flag; no entry may carry such a flag, nor be kept by a sticky folder
/// it and the caller do not own; every folder must be listable, of the file system `device` and no mount
/// point. An entry that vanishes during the walk is passed over. Nothing when the whole item can go.
std::optional<RemovalObstacle> findRemovalObstacle(int parentFd, const std::string& name,
                                                   std::uint64_t device);

/// What a checked removal did.
struct CheckedRemoval
{
    /// Why the removal failed, before anything or part-way (`filesRemoved` says how far); none when the item
    /// went, when it was not the item judged, and when the check refused it (`obstacle`).
    std::error_code error;
    /// Where the item was put back: it was not the item judged, the check refused it, or (when it could be
    /// found) what remains of it after a failure part-way.
    std::optional<UndoneMove> undone;
    /// What the check before the removal found: nothing of the item was removed.
    std::optional<RemovalObstacle> obstacle;
    /// The files (entries that are not folders) removed, also before a failure.
    std::int64_t filesRemoved = 0;
    /// The private name the item had while it was removed.
    std::string privateName;
};

/// Removes the item `name` of the open folder `parentFd` for good, acting first and checking after: the name
/// is moved to a private, unguessable name in the same folder (`privateName` when given, a fresh one
/// otherwise; RENAME_NOREPLACE, or a plain rename once that name is seen free where the file system refuses
/// the flag), `isExpected` judges what now lies there, and only then is it finished with
/// `finishPrivateRemoval`. When `isExpected` says no, the move is undone with `moveBack` and nothing is
/// removed (`undone` tells where the item was left). A failed first move returns its error with nothing done.
CheckedRemoval removeCheckedItem(int parentFd, const std::string& name, std::uint64_t device,
                                 const MovedItemCheck& isExpected, const std::string& privateName = {},
                                 const RemovalProgress& progress = {});

/// Removes the item under the private name `privateName` of the open folder `parentFd`, which must be the
/// file `expected` (EAGAIN otherwise, and it is moved back), checking first with `findRemovalObstacle` and
/// then removing it with `removeItemAt` (`device` as there). When the check finds an obstacle, or the
/// removal fails part-way, the item (or what remains) is moved back to `name` with `moveBack`, never left
/// under a hidden name where it can be found. Running out of memory in the check or the removal is such a
/// failure (ENOMEM); any other exception from inside (a `progress` that throws) is passed on once the item
/// has been moved back the same way.
CheckedRemoval finishPrivateRemoval(int parentFd, const std::string& privateName, const std::string& name,
                                    std::uint64_t device, const FileIdentity& expected,
                                    const RemovalProgress& progress = {});

/// For tests: `fault` is asked before every entry a removal takes away (its name in its folder) and an errno
/// value it returns stands for the system refusing that entry; empty turns it off. Not for concurrent use.
void setRemovalFaultForTesting(std::function<int(const std::string& name)> fault);

} // namespace brimvale
