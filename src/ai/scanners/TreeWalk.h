#pragma once

#include "platform/FileStat.h"

#include <fcntl.h>
#include <filesystem>
#include <memory>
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
/// parent. Calls, in walk order:
///   bool visitor.enter(const TreeEntry&)  every item, the root first; for a folder, true goes inside
///   void visitor.leave(const TreeEntry&)  after the contents of a folder it went inside
///   void visitor.failed(int depth)        the folder at `depth` could not be opened or listed, or one of
///                                         its items could not be measured (that item is then entered
///                                         with no facts)
/// Returns false when `stop` was requested (looked at before every item): the walk then ends at once,
/// without leaving the folders it was in. Blocks on the file system; any thread. The folders open at once
/// are those of the current branch.
template <typename Visitor>
bool walkTree(const std::filesystem::path& root, Visitor& visitor, const std::stop_token& stop)
{
    struct Folder
    {
        DirectoryHandle handle;
        std::vector<DirectoryEntryName> entries;
        std::size_t next = 0;
        std::size_t pathLength = 0; ///< of the folder's own relative path in `path`
        FileStat stat;
        std::size_t nameOffset = 0;
    };
    std::string path; // the relative path of the current item, grown and cut as the walk goes
    std::vector<std::unique_ptr<Folder>> stack;
    const auto entryOf = [&path](int depth, const Folder& folder) {
        const std::string_view relative(path.data(), folder.pathLength);
        return TreeEntry{depth, relative.substr(folder.nameOffset), relative, &folder.stat};
    };
    // Opens and lists a folder that was entered; false (after reporting it) when it cannot be read.
    const auto list = [&visitor](Folder& folder, int depth) {
        std::error_code error;
        if (folder.handle.isOpen())
            folder.entries = folder.handle.listEntries(error);
        if (!folder.handle.isOpen() || error) {
            visitor.failed(depth);
            return false;
        }
        return true;
    };

    if (stop.stop_requested())
        return false;
    auto top = std::make_unique<Folder>();
    // The root is a fixed place the caller chose: a link there is followed to what it names. It is looked
    // at through a descriptor that opens nothing (a device a link leads to stays closed), and only a
    // folder is opened for reading, through that descriptor.
    const int rootFd = ::open(root.c_str(), O_PATH | O_CLOEXEC);
    if (rootFd < 0 || statOpen(rootFd, top->stat)) {
        if (rootFd >= 0)
            ::close(rootFd);
        visitor.failed(0);
        return true;
    }
    if (!top->stat.isDirectory) {
        ::close(rootFd);
        visitor.enter(entryOf(0, *top));
        return true;
    }
    const int folderFd = ::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(rootFd);
    if (folderFd < 0) {
        visitor.failed(0);
        return true;
    }
    top->handle = DirectoryHandle(folderFd);
    if (!visitor.enter(entryOf(0, *top)))
        return true;
    if (!list(*top, 0)) {
        visitor.leave(entryOf(0, *top));
        return true;
    }
    stack.push_back(std::move(top));

    while (!stack.empty()) {
        Folder& folder = *stack.back();
        const int depth = static_cast<int>(stack.size()); // of the items inside `folder`
        if (folder.next == folder.entries.size()) {
            path.resize(folder.pathLength);
            visitor.leave(entryOf(depth - 1, folder));
            stack.pop_back();
            if (!stack.empty())
                path.resize(stack.back()->pathLength);
            continue;
        }
        if (stop.stop_requested())
            return false;
        const DirectoryEntryName& item = folder.entries[folder.next++];
        path.resize(folder.pathLength);
        if (!path.empty())
            path.push_back('/');
        const std::size_t nameOffset = path.size();
        path.append(item.name);
        FileStat stat;
        if (statAt(folder.handle.fd(), item.name.c_str(), stat)) {
            visitor.failed(depth - 1);
            visitor.enter(TreeEntry{depth, std::string_view(path).substr(nameOffset), path, nullptr});
            continue;
        }
        const TreeEntry entry{depth, std::string_view(path).substr(nameOffset), path, &stat};
        if (!visitor.enter(entry) || !stat.isDirectory)
            continue;
        auto child = std::make_unique<Folder>();
        std::error_code error;
        child->handle = DirectoryHandle::openAt(folder.handle.fd(), item.name.c_str(), error);
        child->pathLength = path.size();
        child->nameOffset = nameOffset;
        child->stat = stat;
        if (!list(*child, depth)) {
            visitor.leave(entry);
            continue;
        }
        stack.push_back(std::move(child)); // `folder` is not used after this
    }
    return true;
}

} // namespace brimvale
