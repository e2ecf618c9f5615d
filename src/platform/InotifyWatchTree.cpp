#include "platform/InotifyWatchTree.h"

#include "base/NormalizedSelection.h"
#include "platform/FileSystemKind.h"
#include "platform/FolderWalk.h"
#include "platform/ItemRemoval.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <queue>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace brimvale {

void FileSystemEventBatch::add(std::string_view path, std::uint32_t flags)
{
    if (const auto found = m_numberByPath.find(path); found != m_numberByPath.end()) {
        at(found->second).flags |= flags;
        return;
    }
    if (m_dropped)
        return; // the roots alone are held, and they are found above
    if (m_events.size() < m_eventLimit && m_textSize + path.size() <= m_textLimit) {
        push(path, flags);
        return;
    }
    // Which of the changes collected so far matter is no longer known once this one goes: every root is
    // to be scanned again, as when the kernel's own queue overflows.
    m_firstNumber += m_events.size();
    m_events.clear();
    m_numberByPath.clear();
    m_textSize = 0;
    m_dropped = true;
    for (const auto& root : m_roots)
        push(root, FileSystemEvent::mustScanSubDirs | FileSystemEvent::userDropped);
    if (const auto found = m_numberByPath.find(path); found != m_numberByPath.end())
        at(found->second).flags |= flags;
}

void FileSystemEventBatch::push(std::string_view path, std::uint32_t flags)
{
    m_events.push_back({std::string(path), flags});
    m_numberByPath.emplace(m_events.back().path, m_firstNumber + m_events.size() - 1);
    m_textSize += path.size();
}

void FileSystemEventBatch::limitTo(std::size_t events, std::size_t text, std::vector<std::string> roots)
{
    m_eventLimit = events;
    m_textLimit = text;
    m_roots = std::move(roots);
}

std::vector<FileSystemEvent> FileSystemEventBatch::take(std::size_t events, std::size_t text)
{
    std::vector<FileSystemEvent> taken;
    std::size_t bytes = 0;
    while (!m_events.empty() && taken.size() < events &&
           (taken.empty() || bytes + m_events.front().path.size() <= text)) {
        FileSystemEvent& first = m_events.front();
        m_numberByPath.erase(first.path);
        bytes += first.path.size();
        m_textSize -= first.path.size();
        taken.push_back(std::move(first));
        m_events.pop_front();
        ++m_firstNumber;
    }
    if (m_events.empty())
        m_dropped = false;
    return taken;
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

/// Whether the kernel takes `path` as a whole: a longer one fails with ENAMETOOLONG wherever it is handed
/// over (open, inotify_add_watch).
bool kernelTakes(const std::string& path)
{
    return path.size() < PATH_MAX;
}

/// Counts the folder `name` of the open folder `parentFd` and every folder below it on the same file
/// system, for folders whose paths the kernel does not take (and which therefore cannot be watched). The
/// walk keeps a few folders open whatever the depth and takes a parent up again only when it is the folder
/// it left; a tree moved meanwhile ends the count there.
std::size_t countFoldersAt(int parentFd, const char* name, bool skipHidden, std::stop_token stopToken)
{
    FolderWalk walk(parentFd);
    FileStat top;
    if (walk.enter(name, top, /*sameFileSystem=*/false) || isOnPseudoFileSystem(walk.fd()))
        return 0;
    std::size_t count = 1;
    while (walk.depth() > 0 && !stopToken.stop_requested()) {
        const DirectoryEntryName* entry = walk.next();
        if (!entry) {
            if (walk.leave())
                break;
            continue;
        }
        if (skipHidden && entry->name[0] == '.')
            continue;
        bool isFolder = entry->type == DT_DIR;
        if (entry->type == DT_UNKNOWN) {
            FileStat stat;
            isFolder = !statAt(walk.fd(), entry->name.c_str(), stat) && stat.isDirectory;
        }
        FileStat opened;
        if (!isFolder || walk.enter(entry->name, opened, /*sameFileSystem=*/false))
            continue;
        if (opened.identity.device != top.identity.device || isOnPseudoFileSystem(walk.fd())) {
            if (walk.leave())
                break;
            continue;
        }
        ++count;
    }
    return count;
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
      m_excluded(standardizedTexts(options.excludedFolders)), m_budget(options.budget),
      m_fileEvents(options.fileEvents), m_watchRoot(options.watchRoot), m_skipHidden(options.skipHidden),
      m_entersMount(options.entersMount), m_walkBeside(options.walkBeside), m_beforeWatch(options.beforeWatch)
{
    if (options.watchFirst.is_absolute()) {
        // The walk names folders by the links it went through to the roots only, so the home folder may
        // show up under its own path or under its resolved one (a home below a linked /home).
        m_watchFirst.push_back(standardizedPath(options.watchFirst).string());
        std::error_code error;
        const auto resolved = std::filesystem::canonical(options.watchFirst, error);
        if (!error && resolved.string() != m_watchFirst.front())
            m_watchFirst.push_back(resolved.string());
    }
}

InotifyWatchTree::~InotifyWatchTree()
{
    releaseBudget();
}

void InotifyWatchTree::releaseBudget()
{
    if (m_budget && m_budgetHeld > 0)
        m_budget->giveBack(m_budgetHeld);
    m_budgetHeld = 0;
    m_budget.reset();
}

void InotifyWatchTree::watchRoots(FileSystemEventBatch& batch, std::stop_token stopToken)
{
    watchTree(m_roots, batch, stopToken);
}

FileSystemEventStream::Coverage InotifyWatchTree::coverage() const
{
    FileSystemEventStream::Coverage coverage;
    coverage.watchedFolders = m_folderByWatch.size();
    coverage.totalFolders = coverage.watchedFolders;
    for (const auto& root : m_roots) {
        const auto found = m_unwatchedByRoot.find(root);
        if (found == m_unwatchedByRoot.end() || found->second == 0)
            continue;
        coverage.totalFolders += found->second;
        coverage.partialRoots.emplace_back(root);
    }
    return coverage;
}

bool InotifyWatchTree::goesFirst(const std::string& folder) const
{
    return std::any_of(m_watchFirst.begin(), m_watchFirst.end(), [&](const std::string& first) {
        return isSameOrInsideText(folder, first) || isSameOrInsideText(first, folder);
    });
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

InotifyWatchTree::WatchOutcome InotifyWatchTree::addWatch(const std::string& folder, bool root)
{
    if (m_limitReached || (m_budget && !m_budget->take()))
        return WatchOutcome::beyondLimit;
    const int watch = ::inotify_add_watch(m_fd, folder.c_str(), folderMask | (root ? 0 : IN_DONT_FOLLOW));
    if (watch < 0) {
        const int error = errno;
        if (m_budget)
            m_budget->giveBack();
        if (error != ENOSPC)
            return WatchOutcome::failed;
        // The user's watch limit itself (other programs took what the budget left them): asking again
        // for every folder still to walk would only fail the same way.
        m_limitReached = true;
        return WatchOutcome::beyondLimit;
    }
    // Two paths can lead to one folder (a bind mount); the first name found stays its name, and the kernel
    // gave no second watch for it.
    if (m_folderByWatch.try_emplace(watch, folder).second) {
        m_watchByFolder[folder] = watch;
        if (m_budget)
            ++m_budgetHeld;
    } else if (m_budget) {
        m_budget->giveBack();
    }
    return WatchOutcome::watched;
}

void InotifyWatchTree::watchTree(const std::vector<std::string>& seeds, FileSystemEventBatch& batch,
                                 std::stop_token stopToken)
{
    // Breadth-first, so that when the budget runs out the shallow folders are the watched ones; the
    // folders of the user's home (and those on the way there) go before all others. An explicit queue
    // keeps a deep tree off the thread's stack, and the queue is ordered by depth because the two kinds
    // of folders are found in mixed order.
    struct Pending
    {
        std::size_t depth;
        std::size_t order;
        std::string folder;
        /// The topmost unwatched folder this one lies below, with its count; null when its parent is
        /// watched (or it is a seed).
        UnwatchedTop* unwatchedAbove = nullptr;
        bool operator>(const Pending& other) const
        {
            return depth != other.depth ? depth > other.depth : order > other.order;
        }
    };
    using Queue = std::priority_queue<Pending, std::vector<Pending>, std::greater<>>;
    Queue first;
    Queue rest;
    std::size_t order = 0;
    auto enqueue = [&](std::string folder, std::size_t depth, UnwatchedTop* unwatchedAbove) {
        (goesFirst(folder) ? first : rest).push({depth, order++, std::move(folder), unwatchedAbove});
    };
    for (const auto& seed : seeds)
        enqueue(seed, 0, nullptr);
    m_limitReached = false;

    while ((!first.empty() || !rest.empty()) && !stopToken.stop_requested()) {
        Queue& queue = first.empty() ? rest : first;
        const std::size_t depth = queue.top().depth;
        UnwatchedTop* const unwatchedAbove = queue.top().unwatchedAbove;
        // The queue only hands out const references; the path is moved out just before the pop.
        const std::string folder = std::move(const_cast<Pending&>(queue.top()).folder);
        queue.pop();
        if (isExcluded(folder))
            continue;
        // A root may be reached through a symbolic link; below it a link is never entered, so a link loop
        // cannot make the walk endless and no folder outside the roots is watched.
        const bool root = isRoot(folder);
        if (!root && m_entersMount && isMountRoot(folder) && !m_entersMount(folder))
            continue;
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (root ? 0 : O_NOFOLLOW));
        if (fd < 0)
            continue; // gone, unreadable or not a folder: there is nothing below it to watch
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
        if (m_beforeWatch)
            m_beforeWatch(folder);
        const WatchOutcome outcome = addWatch(folder, root);
        if (outcome == WatchOutcome::failed) {
            ::closedir(listing);
            continue;
        }
        // A folder the scan beside read before its watch was in place: what changed there in between reached
        // neither. Its own status change time tells of items added, removed or renamed, an item's of a change
        // to that item; what changes from here on is reported by the watch.
        FileStat self;
        const bool lookAgain =
            outcome == WatchOutcome::watched && m_walkBeside && m_walkBeside->readBeforeWatched(fd, self);
        bool changed = lookAgain && m_walkBeside->changedSinceWalkStart(self);
        // An unwatched folder is counted with the topmost unwatched one above it, so that it leaves the
        // count when that one goes.
        UnwatchedTop* unwatchedHere = nullptr;
        if (outcome == WatchOutcome::beyondLimit) {
            unwatchedHere = unwatchedAbove ? unwatchedAbove : &startUnwatched(folder);
            countUnwatched(*unwatchedHere, 1);
        }

        while (const dirent* entry = ::readdir(listing)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (m_skipHidden || name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info
                {};
                isFolder = ::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
            }
            // A folder's own times move with what it holds, which its own look tells; not a change here.
            if (lookAgain && !changed && !isFolder) {
                FileStat item;
                changed = !statAt(fd, name, item) && m_walkBeside->changedSinceWalkStart(item);
            }
            if (!isFolder)
                continue;
            std::string child = join(folder, name);
            // A root inside another is walked from its own seed when both are, not twice.
            if (isRoot(child) && std::find(seeds.begin(), seeds.end(), child) != seeds.end())
                continue;
            if (!kernelTakes(child)) {
                // A watch is placed by path, so the kernel cannot watch it: it and everything below it are
                // found but not watched, as a folder beyond the budget is, and the coverage says so. Nothing
                // changed there: reporting the root as changed would offer a refresh after every walk.
                countUnwatched(unwatchedHere ? *unwatchedHere : startUnwatched(child),
                               countFoldersAt(fd, name, m_skipHidden, stopToken));
                continue;
            }
            enqueue(std::move(child), depth + 1, unwatchedHere);
        }
        ::closedir(listing);
        if (changed)
            batch.add(folder, FileSystemEvent::changedBeforeWatched | FileSystemEvent::itemIsDirectory);
    }
}

InotifyWatchTree::UnwatchedTop& InotifyWatchTree::startUnwatched(const std::string& folder)
{
    // Found again (walked once more): what was counted there before is counted anew.
    auto [entry, fresh] = m_unwatchedTops.try_emplace(folder, 0);
    if (!fresh) {
        auto& total = m_unwatchedByRoot[rootOf(folder)];
        total -= std::min(total, entry->second);
        entry->second = 0;
    }
    return *entry;
}

void InotifyWatchTree::countUnwatched(UnwatchedTop& top, std::size_t folders)
{
    top.second += folders;
    m_unwatchedByRoot[rootOf(top.first)] += folders;
}

void InotifyWatchTree::dropUnwatched(const std::string& top)
{
    // The same range as the watches of a subtree (see unwatchTree).
    const std::string prefix = top == "/" ? "/" : top + "/";
    const auto drop = [&](std::map<std::string, std::size_t>::iterator entry) {
        auto& total = m_unwatchedByRoot[rootOf(entry->first)];
        total -= std::min(total, entry->second);
        return m_unwatchedTops.erase(entry);
    };
    if (auto exact = m_unwatchedTops.find(top); exact != m_unwatchedTops.end())
        drop(exact);
    for (auto it = m_unwatchedTops.lower_bound(prefix);
         it != m_unwatchedTops.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
        it = drop(it);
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
    if (m_budget && m_budgetHeld > 0) {
        m_budget->giveBack();
        --m_budgetHeld;
    }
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
    // path: when something is there again (the root replaced by a rename), it is watched from now on. The
    // roots inside it lost their watches too and are walked again with it; what was counted below all of
    // them is counted anew.
    unwatchTree(root);
    dropUnwatched(root);
    std::vector<std::string> seeds;
    for (const auto& other : m_roots) {
        if (isSameOrInsideText(other, root)) {
            seeds.push_back(other);
            m_unwatchedByRoot.erase(other);
        }
    }
    watchTree(seeds, batch, stopToken);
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
    if (isExcluded(path) || (m_skipHidden && event.name[0] == '.'))
        return;
    batch.add(m_fileEvents ? path : folder, flags);

    if (!isFolder)
        return;
    // A folder that leaves keeps its watches, under a name that is no longer true: drop them. One that
    // arrives (made here or moved in from elsewhere) is walked; a move inside the tree does both. The
    // folders that were found below it and not watched leave the coverage with it: no event tells when
    // they go one by one.
    if (event.mask & IN_MOVED_FROM)
        unwatchTree(path);
    if (event.mask & (IN_MOVED_FROM | IN_DELETE))
        dropUnwatched(path);
    // A folder the deletion service moved aside to remove it for good is about to go: watching what it
    // holds would only bring a flood of removals.
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) &&
        std::string_view(event.name).substr(0, privateRemovalPrefix.size()) != privateRemovalPrefix)
        watchTree({path}, batch, stopToken);
}

} // namespace brimvale
