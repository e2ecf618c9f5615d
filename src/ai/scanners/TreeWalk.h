#pragma once

#include "platform/FileStat.h"
#include "platform/FolderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale {

/// One item met by `walkTree`.
struct TreeEntry
{
    int depth = 0;                  ///< 0 for the root, 1 for an item directly inside it
    std::string_view name;          ///< the item's own name ("" for the root)
    std::string_view relativePath;  ///< below the root, "/"-separated ("" for the root)
    const FileStat* stat = nullptr; ///< null when the item could not be measured

    bool isDirectory() const { return stat && stat->isDirectory; }
    bool isSymbolicLink() const { return stat && stat->isSymbolicLink; }
};

/// Walks the tree at `root` the way a disk-usage count reads it: depth first, each folder's items in the
/// order the kernel lists them, hidden ones included, across file systems, never following a symbolic link
/// below the root (the root itself may be a link to a folder). Every folder is read relative to its open
/// parent, through a `FolderWalk`: no recursion and a few folders open at once, at any depth. Calls, in walk
/// order:
///   bool visitor.enter(const TreeEntry&)  every item, the root first; for a folder, true goes inside
///   void visitor.leave(const TreeEntry&)  after the contents of a folder it went inside
///   void visitor.failed(int depth)        the folder at `depth` could not be opened or listed, or one of
///                                         its items could not be measured (that item is then entered
///                                         with no facts)
/// Returns false when `stop` was requested (looked at before every item): the walk then ends at once,
/// without leaving the folders it was in. Blocks on the file system; any thread.
template <typename Visitor>
bool walkTree(const std::filesystem::path& root, Visitor& visitor, const std::stop_token& stop)
{
    struct Level
    {
        std::size_t pathLength = 0; ///< of the folder's own relative path in `path`
        std::size_t nameOffset = 0;
        FileStat stat;
    };
    std::string path; // the relative path of the current item, grown and cut as the walk goes
    std::vector<Level> levels;
    const auto entryOf = [&path](int depth, const Level& level) {
        const std::string_view relative(path.data(), level.pathLength);
        return TreeEntry{depth, relative.substr(level.nameOffset), relative, &level.stat};
    };

    if (stop.stop_requested())
        return false;
    // The root is a fixed place the caller chose: a link there is followed to what it names. It is looked
    // at through a descriptor that opens nothing (a device a link leads to stays closed), and only a
    // folder is opened for reading, through that descriptor.
    Level top;
    const DirectoryHandle rootFd(::open(root.c_str(), O_PATH | O_CLOEXEC));
    if (!rootFd.isOpen() || statOpen(rootFd.fd(), top.stat)) {
        visitor.failed(0);
        return true;
    }
    if (!top.stat.isDirectory) {
        visitor.enter(entryOf(0, top));
        return true;
    }
    if (!visitor.enter(entryOf(0, top)))
        return true;
    FolderWalk walk(rootFd.fd());
    if (walk.enter(".", top.stat.identity)) {
        visitor.failed(0);
        visitor.leave(entryOf(0, top));
        return true;
    }
    levels.push_back(top);

    // The folder above could not be taken up again as the one entered: nothing more of it, nor of the
    // folders above it, can be read.
    const auto abandon = [&] {
        for (; !levels.empty(); levels.pop_back()) {
            path.resize(levels.back().pathLength);
            visitor.failed(static_cast<int>(levels.size()) - 1);
            visitor.leave(entryOf(static_cast<int>(levels.size()) - 1, levels.back()));
        }
    };
    while (!levels.empty()) {
        const int depth = static_cast<int>(levels.size()); // of the items inside the deepest folder
        const DirectoryEntryName* item = walk.next();
        if (!item) {
            if (walk.listingError())
                visitor.failed(depth - 1);
            path.resize(levels.back().pathLength);
            visitor.leave(entryOf(depth - 1, levels.back()));
            levels.pop_back();
            if (walk.leave()) {
                abandon();
                return true;
            }
            if (!levels.empty())
                path.resize(levels.back().pathLength);
            continue;
        }
        if (stop.stop_requested())
            return false;
        path.resize(levels.back().pathLength);
        if (!path.empty())
            path.push_back('/');
        const std::size_t nameOffset = path.size();
        path.append(item->name);
        // A folder is opened first and looked at through its descriptor: one look instead of two, and
        // nothing swapped between them. One that cannot be opened is looked at by its name.
        FileStat stat;
        const bool opened = item->type == DT_DIR && !walk.enter(item->name, stat, false);
        if (!opened && statAt(walk.fd(), item->name.c_str(), stat)) {
            visitor.failed(depth - 1);
            visitor.enter(TreeEntry{depth, std::string_view(path).substr(nameOffset), path, nullptr});
            continue;
        }
        const TreeEntry entry{depth, std::string_view(path).substr(nameOffset), path, &stat};
        if (!visitor.enter(entry) || !stat.isDirectory) {
            if (opened && walk.leave()) {
                abandon();
                return true;
            }
            continue;
        }
        if (!opened && walk.enter(item->name, stat.identity)) {
            visitor.failed(depth);
            visitor.leave(entry);
            continue;
        }
        levels.push_back({path.size(), nameOffset, stat});
    }
    return true;
}

} // namespace brimvale
