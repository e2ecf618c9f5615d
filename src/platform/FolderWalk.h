#pragma once

#include "platform/FileStat.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace brimvale {

/// The branch of a walk below one folder, from the top down to the folder being read, with no recursion and
/// a bounded number of open folders however deep the tree goes.
///
/// One level per folder of the branch: its name, its identity (dev:ino) as seen when it was entered and its
/// listing. Only the deepest `openLimit` levels keep a descriptor, and an open folder's listing is read part
/// by part as the walk goes; entering one more closes the shallowest open one, whose unread names are then
/// kept, and leaving a level opens its parent again when that was closed: through ".." of the folder being
/// left (which is open), taken only when it is the folder seen when it was entered (ESTALE otherwise). So
/// the walk acts on the folders it looked at, wherever they have been moved meanwhile, and a folder swapped
/// for another one (a link, another file system) makes it fail instead of reaching somewhere else. Folders
/// are opened with O_NOFOLLOW: nothing is entered through a link.
///
/// Memory: the names of the branch, a listing buffer per open folder and the unread names of the closed
/// ones, never a path per item.
/// Threads: none of its own; one walk is used by one thread at a time.
class FolderWalk
{
public:
    static constexpr std::size_t defaultOpenLimit = 16;

    /// `parentFd` (not owned) holds the walk's top folder; it must stay open while the walk is used.
    explicit FolderWalk(int parentFd, std::size_t openLimit = defaultOpenLimit);
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;
    ~FolderWalk();

    /// Opens the folder `name` of the deepest folder (of `parentFd` at depth 0), checks that it is the folder
    /// `expected` (ESTALE when not) and makes it the deepest. `opened` (optional) receives what was opened.
    /// On an error the walk stays as it was.
    std::error_code enter(const std::string& name, const FileIdentity& expected, FileStat* opened = nullptr);

    /// Opens the folder `name` of the deepest folder and makes it the deepest, taking the folder the name
    /// leads to at the moment it is opened: `opened` receives the statx of the open descriptor, so nothing
    /// can be swapped between a look and the open. With `sameFileSystem`, a mount point (a bind mount of
    /// the same file system too) is refused with EXDEV without being entered or automounted where the
    /// kernel has openat2; the caller still compares devices (a btrfs subvolume is no mount point). On an
    /// error the walk stays as it was.
    std::error_code enter(const std::string& name, FileStat& opened, bool sameFileSystem);

    /// The next item of the deepest folder's listing, or null when there is none left (or at depth 0); then
    /// `listingError()` says whether the listing ended in a failure. Valid until the next `next` or `leave`
    /// (`enter` leaves it as it is).
    const DirectoryEntryName* next();

    /// Why the deepest folder's listing ended early; none while it is read or when it ended whole.
    std::error_code listingError() const;

    /// Leaves the deepest folder (closing it), so that its parent is the deepest again, opened again when it
    /// was closed. On an error (the parent is no longer the folder that was entered, or cannot be opened) the
    /// walk cannot go on: `fd()` is then -1.
    std::error_code leave();

    /// The deepest folder's descriptor (`parentFd` at depth 0).
    int fd() const;
    /// Folders in the branch: 0 before the top folder is entered and after it is left.
    std::size_t depth() const { return m_levels.size(); }
    /// The deepest folder's name in its parent and its identity when it was entered (depth > 0).
    const std::string& name() const { return m_levels.back().name; }
    const FileIdentity& identity() const { return m_levels.back().identity; }
    /// Folders open at this moment (at most the limit, plus one while a parent is opened again).
    std::size_t openCount() const { return m_levels.size() - m_firstOpen; }
    /// The deepest folder's path below the top folder: the names of the levels under the first one, ""
    /// for the top folder itself (and at depth 0). Built anew on each call, from the names the walk keeps
    /// anyway: for reporting a place, not for every entry.
    std::filesystem::path pathBelowTop() const;

private:
    struct Level
    {
        std::string name;
        FileIdentity identity;
        int fd = -1; ///< owned; -1 while closed
        /// While the listing is read as the walk goes: the part read last (none before the first).
        std::unique_ptr<char[]> buffer;
        DirectoryChunk chunk;
        bool ended = false;    ///< the kernel has nothing more to list
        std::error_code error; ///< why the listing ended early
        /// Once closed: the names it had not handed out yet, read before its descriptor went.
        std::vector<DirectoryEntryName> unread;
        std::size_t next = 0;
    };

    void push(const std::string& name, int fd, const FileIdentity& identity);
    /// Reads the rest of an open level's listing into `unread`, so that its descriptor can be closed.
    void keepUnread(Level& level);
    std::unique_ptr<char[]> takeBuffer();

    int m_parentFd;
    std::size_t m_openLimit;
    std::vector<Level> m_levels;
    std::size_t m_firstOpen = 0;  ///< levels below this index are closed, those from it on are open
    bool m_broken = false;        ///< a parent could not be opened again
    DirectoryEntryName m_current; ///< what `next` handed out from a buffer
    std::vector<std::unique_ptr<char[]>> m_spareBuffers; ///< of levels left, for the next ones entered
};

/// Opens the folder `name` of the open folder `parentFd` for listing (O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
/// never through a symbolic link. With `sameFileSystem`, a mount point (a bind mount too) is refused with
/// EXDEV without being entered where the kernel has openat2; elsewhere it is opened, and the caller finds
/// it by the mount flag of what it opened. The descriptor, or -1 with errno set.
int openFolderAt(int parentFd, const char* name, bool sameFileSystem);

/// Tests only: false makes every walk open folders as it does where the kernel has no openat2 (a plain open,
/// then the mount check on what was opened).
void setFolderWalkOpenat2Enabled(bool enabled);

} // namespace brimvale
