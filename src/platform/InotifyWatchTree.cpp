#include "platform/InotifyWatchTree.h"

#include "base/NormalizedSelection.h"
#include "platform/FileSystemKind.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace brimvale {

void FileSystemEventBatch::add(const std::string& path, std::uint32_t flags)
{
    auto [found, inserted] = m_indexByPath.try_emplace(path, m_events.size());
    if (inserted)
        m_events.push_back({path, flags});
    else
        m_events[found->second].flags |= flags;
}

std::vector<FileSystemEvent> FileSystemEventBatch::take()
{
    m_indexByPath.clear();
    return std::exchange(m_events, {});
}

namespace {

// Everything that changes what a folder holds or what its items say about themselves. IN_EXCL_UNLINK keeps
// an unlinked file that is still open from reporting its later writes.
constexpr std::uint32_t folderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                     IN_EXCL_UNLINK;

std::string join(const std::string& folder, const char* name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// Asked before the folder is opened, from what the kernel already knows (no round trip to a file server), so
// that a mount the walk must leave alone is never touched.
bool isMountRoot(const std::string& folder)
{
    struct statx info
    {};
    if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, 0,
                &info) != 0)
        return false;
    return (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
           (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

std::vector<std::string> standardizedTexts(const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::string> texts;
    for (const auto& path : paths) {
        if (path.is_absolute())
            texts.push_back(standardizedPath(path).string());
    }
    return texts;
}

} // namespace

InotifyWatchTree::InotifyWatchTree(int inotifyFd, const FileSystemEventStream::Options& options)
    : m_fd(inotifyFd), m_roots(standardizedTexts(options.roots)),
      m_excluded(standardizedTexts(options.excludedFolders)), m_watchLimit(options.watchLimit),
      m_fileEvents(options.fileEvents), m_watchRoot(options.watchRoot), m_entersMount(options.entersMount)
{}

void InotifyWatchTree::watchRoots(FileSystemEventBatch& batch, std::stop_token stopToken)
{
    for (const auto& root : m_roots)
        watchTree(root, batch, stopToken);
}

bool InotifyWatchTree::isRoot(const std::string& path) const
{
    return std::find(m_roots.begin(), m_roots.end(), path) != m_roots.end();
}

bool InotifyWatchTree::isExcluded(const std::string& path) const
{
    return std::any_of(m_excluded.begin(), m_excluded.end(),
                       [&](const std::string& folder) { return isSameOrInsideText(path, folder); });
}

const std::string& InotifyWatchTree::rootOf(const std::string& path) const
{
    static const std::string none;
    const std::string* best = m_roots.empty() ? &none : &m_roots.front();
    std::size_t bestLength = 0;
    for (const auto& root : m_roots) {
        if (root.size() >= bestLength && isSameOrInsideText(path, root)) {
            best = &root;
            bestLength = root.size();
        }
    }
    return *best;
}

void InotifyWatchTree::watchTree(const std::string& top, FileSystemEventBatch& batch,
                                 std::stop_token stopToken)
{
    // Depth first with an explicit stack: folder trees can be deeper than a thread's stack allows.
    std::vector<std::string> pending{top};
    while (!pending.empty() && !stopToken.stop_requested()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        if (isExcluded(folder))
            continue;
        // A root may be reached through a symbolic link; below it a link is never entered, so a link loop
        // cannot make the walk endless and no folder outside the roots is watched.
        const bool root = isRoot(folder);
        if (!root && m_entersMount && isMountRoot(folder) && !m_entersMount(folder))
            continue;
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (root ? 0 : O_NOFOLLOW));
        if (fd < 0) {
            // A path longer than the kernel takes can be neither opened nor watched (a watch is placed by
            // path): what changes below it would go unseen, so its root has to be rescanned as a whole, as
            // at the watch limit. The rest of the tree is still watched.
            if (errno == ENAMETOOLONG)
                batch.add(rootOf(folder), FileSystemEvent::mustScanSubDirs);
            continue; // gone, unreadable or not a folder: there is nothing below it to watch
        }
        DIR* listing = ::fdopendir(fd);
        if (!listing) {
            ::close(fd);
            continue;
        }
        // Folders of kernel file systems describe the kernel, not stored data: inotify reports nothing
        // useful there, and /proc and /sys alone hold enough folders to use up the watch limit.
        if (isOnPseudoFileSystem(fd)) {
            ::closedir(listing);
            continue;
        }

        // The watch goes in before the listing, so an item created meanwhile is either listed or reported.
        int watch = -1;
        int error = ENOSPC;
        if (m_watchLimit == 0 || m_folderByWatch.size() < m_watchLimit) {
            watch = ::inotify_add_watch(m_fd, folder.c_str(), folderMask | (root ? 0 : IN_DONT_FOLLOW));
            error = errno;
        }
        if (watch < 0) {
            ::closedir(listing);
            if (error == ENOSPC) {
                // The user's watch limit: this folder and whatever is still to walk go unseen, so the root
                // has to be rescanned as a whole, and walking on would only fail the same way.
                batch.add(rootOf(folder), FileSystemEvent::mustScanSubDirs);
                return;
            }
            continue;
        }
        // Two paths can lead to one folder (a bind mount); the first name found stays its name.
        if (m_folderByWatch.try_emplace(watch, folder).second)
            m_watchByFolder[folder] = watch;

        while (const dirent* entry = ::readdir(listing)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info
                {};
                isFolder = ::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
            }
            if (isFolder)
                pending.push_back(join(folder, name));
        }
        ::closedir(listing);
    }
}

void InotifyWatchTree::forget(int watch)
{
    auto found = m_folderByWatch.find(watch);
    if (found == m_folderByWatch.end())
        return;
    auto byFolder = m_watchByFolder.find(found->second);
    if (byFolder != m_watchByFolder.end() && byFolder->second == watch)
        m_watchByFolder.erase(byFolder);
    m_folderByWatch.erase(found);
}

void InotifyWatchTree::unwatchTree(const std::string& top)
{
    // The folder itself, then its descendants: every path that begins with top + "/" sorts into one range
    // (paths such as "top-x" or "top.d" sort between "top" and "top/", outside it).
    std::vector<int> watches;
    if (auto exact = m_watchByFolder.find(top); exact != m_watchByFolder.end())
        watches.push_back(exact->second);
    const std::string prefix = top == "/" ? "/" : top + "/";
    for (auto it = m_watchByFolder.lower_bound(prefix);
         it != m_watchByFolder.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        watches.push_back(it->second);
    }
    for (int watch : watches) {
        // The kernel answers with IN_IGNORED for each; by then the watch is unknown and the event dropped.
        ::inotify_rm_watch(m_fd, watch);
        forget(watch);
    }
}

void InotifyWatchTree::rootChanged(const std::string& root, FileSystemEventBatch& batch,
                                   std::stop_token stopToken)
{
    if (m_watchRoot)
        batch.add(root, FileSystemEvent::rootChanged);
    // The watches below follow the moved folder, so their names are wrong now. Start over at the root's
    // path: when something is there again (the root replaced by a rename), it is watched from now on.
    unwatchTree(root);
    watchTree(root, batch, stopToken);
}

void InotifyWatchTree::handleBuffer(const char* data, std::size_t length, FileSystemEventBatch& batch,
                                    std::stop_token stopToken)
{
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= length) {
        inotify_event header;
        std::memcpy(&header, data + offset, sizeof header);
        const std::size_t recordLength = sizeof(inotify_event) + header.len;
        if (offset + recordLength > length)
            break;
        // The record (with its name) is copied out, so the name is read from properly aligned storage.
        alignas(inotify_event) char record[sizeof(inotify_event) + NAME_MAX + 1] = {};
        std::memcpy(record, data + offset, std::min(recordLength, sizeof record - 1));
        handle(*reinterpret_cast<const inotify_event*>(record), batch, stopToken);
        offset += recordLength;
    }
}

void InotifyWatchTree::handle(const inotify_event& event, FileSystemEventBatch& batch,
                              std::stop_token stopToken)
{
    if (event.mask & IN_Q_OVERFLOW) {
        // Events were lost and nobody knows where: every root must be looked at again.
        for (const auto& root : m_roots)
            batch.add(root, FileSystemEvent::kernelDropped | FileSystemEvent::mustScanSubDirs);
        return;
    }
    auto found = m_folderByWatch.find(event.wd);
    if (found == m_folderByWatch.end())
        return;
    const std::string folder = found->second; // a copy: the tables change below
    if (event.mask & IN_IGNORED) {
        forget(event.wd);
        return;
    }
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // A folder below a root that goes is reported by its parent; only a root has no watched parent.
        if (isRoot(folder))
            rootChanged(folder, batch, stopToken);
        return;
    }
    if (event.mask & IN_UNMOUNT)
        return; // IN_IGNORED follows and drops the watch

    const bool isFolder = event.mask & IN_ISDIR;
    std::uint32_t flags = isFolder ? std::uint32_t{FileSystemEvent::itemIsDirectory} : 0u;
    if (event.mask & (IN_CREATE | IN_MOVED_TO))
        flags |= FileSystemEvent::itemCreated;
    if (event.mask & (IN_DELETE | IN_MOVED_FROM))
        flags |= FileSystemEvent::itemRemoved;
    if (event.mask & (IN_MOVED_FROM | IN_MOVED_TO))
        flags |= FileSystemEvent::itemRenamed;
    if (event.mask & IN_MODIFY)
        flags |= FileSystemEvent::itemModified;
    if (event.mask & IN_ATTRIB)
        flags |= FileSystemEvent::itemAttributesChanged;

    if (event.len == 0 || event.name[0] == 0) {
        // The watched folder's own attributes.
        if (!isExcluded(folder))
            batch.add(folder, flags | FileSystemEvent::itemIsDirectory);
        return;
    }
    const std::string path = join(folder, event.name);
    if (isExcluded(path))
        return;
    batch.add(m_fileEvents ? path : folder, flags);

    if (!isFolder)
        return;
    // A folder that leaves keeps its watches, under a name that is no longer true: drop them. One that
    // arrives (made here or moved in from elsewhere) is walked; a move inside the tree does both.
    if (event.mask & IN_MOVED_FROM)
        unwatchTree(path);
    if (event.mask & (IN_CREATE | IN_MOVED_TO))
        watchTree(path, batch, stopToken);
}

} // namespace brimvale
