#pragma once

#include "platform/ItemRemoval.h"
#include "platform/Volumes.h"

#include <QByteArray>
#include <QDateTime>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace brimvale {

/// The current user's freedesktop.org Trash.
///
/// An item goes to the trash of the file system that holds it, never anywhere else:
///  - the home trash "$XDG_DATA_HOME/Trash" when the item lies on the same file system;
///  - otherwise, on the file system mounted at $topdir, "$topdir/.Trash/$uid" when "$topdir/.Trash" is a
///    real folder (not a symbolic link) with the sticky bit, else "$topdir/.Trash-$uid";
///  - "files" and "info" inside, created 0700 (as is every trash folder made here) when missing.
/// The "info/<name>.trashinfo" file (0600) is created exclusively before the item is renamed into
/// "files/<name>" with RENAME_NOREPLACE (where the file system refuses renameat2's flags, as NFS, CIFS and
/// many FUSE file systems do, with a plain rename once the name is seen free); a name in use in either
/// folder moves on to a numbered variant ("report.2.pdf", "report.3.pdf", ...) whose number is found in a
/// few looks, never counted up to one by one: a trash that holds thousands of one name takes one more as
/// quickly as the first, and no count of them makes a move fail. Nothing is ever copied: when
/// no trash on the item's own file system takes it, the move fails with the system's message and the item
/// stays where it was. After the move, the caller's check (without one, the identity dev:ino of the item
/// looked at before the move) judges what the move took; what fails it is moved back and its ".trashinfo"
/// removed, so nothing that was not checked stays in the trash.
///
/// Synchronous; may be called from any thread. Two threads trashing items of the same name at once both
/// succeed, under different names, because every name is claimed with O_EXCL or RENAME_NOREPLACE.
class Trash
{
public:
    /// Every trash folder of the system, as text read once: the home trash (as configured and with its links
    /// resolved) and, at the top of every mount, ".Trash" and ".Trash-<uid>" (any user's). What lies inside
    /// one was thrown away, and goes for good when the trash is emptied: it is never a copy to keep.
    /// A plain value; any thread.
    class Folders
    {
    public:
        /// Reads the home trash's location and the mount table now.
        static Folders current();
        /// With the mount points of `mounts` instead of the current table.
        explicit Folders(const std::vector<MountEntry>& mounts);

        /// True when `path` (absolute, standardised) is one of the trash folders or lies inside one.
        bool holds(std::string_view path) const;

    private:
        std::vector<std::string> m_homeTrash; ///< standardised texts
        std::unordered_set<std::string> m_mountPoints;
    };

    /// The outcome of `moveToTrash`.
    struct Move
    {
        std::filesystem::path trashedPath; ///< where the item now lies; empty when the move was undone
        /// Set when `isExpected` said no: where the item was left after the move was undone. When it could
        /// not be moved back (`movedAway`) it stays in the trash under `name`, with its ".trashinfo", so
        /// the user can put it back.
        std::optional<UndoneMove> undone;
    };

    /// Moves the item `name` of the open folder `parentFd` into the trash of its file system. `parentPath`
    /// is the folder's absolute path with its symbolic links resolved: it decides the trash and is recorded,
    /// percent-encoded, as the original location (absolute in the home trash, relative to $topdir in a
    /// per-volume one). The item itself is never followed if it is a symbolic link: the link is trashed.
    /// Once it lies in the trash, `isExpected` (when given) judges it; see the class comment. Throws
    /// SystemError when the move cannot be made.
    static Move moveToTrash(int parentFd, const std::filesystem::path& parentPath, const std::string& name,
                            const MovedItemCheck& isExpected = {});

    /// True when the entry `name` of the open folder `folderFd` is a volume's own trash folder:
    /// ".Trash-<uid>" or the shared ".Trash" at the top of a mount, "<uid>" inside that ".Trash" (any
    /// user's) where it is sticky, as only then is it used, or the "files" or "info" folder of a trash
    /// (`isOwnFolderOfTrash`). Such a folder is never an item to list, clean or delete: it holds what was
    /// trashed from the volume, or its records, and it reappears inside any folder that is a mount point once
    /// something there is trashed. Only a real folder counts, never a link; reads nothing unless `name` has
    /// one of those forms.
    static bool isVolumeTrash(int folderFd, const std::string& name);
    /// True when the entry `name` of the open folder `folderFd` is the "files" or "info" folder of a trash:
    /// the open folder is the home trash (the folder on disk its path leads to) or a volume's (".Trash-<uid>"
    /// or ".Trash/<uid>" at the top of a mount, any user's). Moved or removed, either one leaves the trash's
    /// records without their items, or its items without their records: nothing can be restored from it
    /// then. Only a real folder counts, never a link.
    static bool isOwnFolderOfTrash(int folderFd, const std::string& name);
    /// True when `name` is the name of a volume's own trash at the top of its mount: ".Trash" or
    /// ".Trash-<uid>". Says nothing about what the entry is (see `isVolumeTrash`).
    static bool isVolumeTrashName(std::string_view name);

    /// True when the open folder `folderFd` is the "files" folder of a trash (one `forgetRemovedItem` knows)
    /// or lies inside one: what it holds was thrown away already, and moved to the trash again would only
    /// take another name there, beside its record; it can only go for good. Judged by what the folders are
    /// on disk, from the folder up without following a link, never by their paths: a trash reached through
    /// a bind mount is that trash, and a folder that only looks like one by its path (a home folder's trash
    /// copied into a backup) is none.
    static bool holdsTrashedItem(int folderFd);

    /// Where an item lies with respect to the trashes (`placesOf`).
    enum class Place
    {
        outside,     ///< in no trash's "files" folder
        entry,       ///< right in a trash's "files" folder: an item of the trash, with a record of its own
        withinEntry, ///< deeper, inside such an item: the record is that item's, and stays with it
    };
    /// Where each of `items` (absolute, standardised paths) lies, as `holdsTrashedItem` judges its folder
    /// (links in the path resolved, then by the folders on disk). Every folder on disk is looked at once,
    /// however many items lie in it or below it: thousands of items in per-day folders of a trash cost one
    /// look each. An item that is not absolute, or whose folder cannot be opened, is `outside`. When `stop`
    /// is requested the rest are `outside` too. Reads the file system: never on the main thread.
    static std::vector<Place> placesOf(const std::vector<std::filesystem::path>& items,
                                       const std::stop_token& stop = {});

    /// Called after the item `name` of the open folder `folderFd` was removed for good. When that folder is
    /// the "files" folder of a trash, the home trash's (the folder on disk its path leads to, not merely the
    /// same path) or a volume's (".Trash-<uid>" or ".Trash/<uid>" at the top of a mount, any user's), removes
    /// the matching "info/<name>.trashinfo", reached from the folder's own parent without following a link,
    /// so the trash lists no item that is gone. Does nothing for any other folder. A missing info file is
    /// fine, and a failure to remove it is not reported: the item is gone whatever becomes of its record.
    static void forgetRemovedItem(int folderFd, const std::string& name);

    /// "$XDG_DATA_HOME/Trash" (not created).
    static std::filesystem::path homeTrash();

    /// The ".trashinfo" content for an item recorded as `path` and trashed at the local time `deletionDate`.
    static QByteArray trashInfo(const std::string& path, const QDateTime& deletionDate);

    /// `path` with every byte outside A-Z, a-z, 0-9, "-", ".", "_", "~" and "/" written as "%XX" (upper-case
    /// hexadecimal), so any byte sequence, valid UTF-8 or not, survives the text file.
    static std::string percentEncoded(const std::string& path);

    /// The name an item takes in the trash under `number` (1: its own name; n > 1: n inserted before the
    /// extension, or at the end of a name without one; the leading dot of a hidden name starts none), cut
    /// so that the name with ".trashinfo" fits a file name, the number always whole: at a character
    /// boundary when the name is valid UTF-8, otherwise by bytes. Never "", "." or "..".
    static std::string trashName(const std::string& name, std::uint64_t number);
};

} // namespace brimvale
