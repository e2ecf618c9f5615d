/*
 * Walks a session store depth first over open folder descriptors and yields the regular files it
 * finds, and it also judges file extensions. Each folder on the stack holds its handle, its path
 * and its listing, read once when the folder is entered, plus a cursor into that listing. An item
 * shares its folder's handle, so the handle outlives the walk's own use of it.
 */
#include "ai/scanners/SessionStoreWalk.h"

#include "base/NormalizedSelection.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>

namespace brimvale {

SessionStoreWalk::SessionStoreWalk(const std::filesystem::path& root)
{
    // The root is a fixed place under the home folder; following a link there reads the user's own store
    // wherever they keep it. Below it nothing is followed.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        enter(DirectoryHandle(fd), standardizedPath(root).native());
}

// A folder that cannot be listed is never pushed, so its contents are skipped, and a root that
// fails this way leaves isOpen false.
void SessionStoreWalk::enter(DirectoryHandle handle, std::string path)
{
    std::error_code error;
    auto entries = handle.listEntries(error, /*skipHidden=*/true);
    if (error)
        return;
    m_stack.push_back(
        {std::make_shared<const DirectoryHandle>(std::move(handle)), std::move(path), std::move(entries), 0});
}

std::optional<SessionStoreWalk::Item> SessionStoreWalk::next(const std::stop_token& stop)
{
    while (!m_stack.empty()) {
        if (stop.stop_requested())
            return std::nullopt;
        Folder& folder = m_stack.back();
        if (folder.nextEntry == folder.entries.size()) {
            m_stack.pop_back();
            continue;
        }
        const DirectoryEntryName& entry = folder.entries[folder.nextEntry++];
        unsigned char type = entry.type;
        // When the listing gives no type, the item is measured by name; an item that cannot be
        // measured is skipped.
        if (type == DT_UNKNOWN) {
            FileStat stat;
            if (statAt(folder.handle->fd(), entry.name.c_str(), stat))
                continue;
            type = stat.isDirectory ? DT_DIR : stat.isRegularFile ? DT_REG : DT_UNKNOWN;
        }
        if (type != DT_DIR && type != DT_REG)
            continue;
        Item item;
        item.path.reserve(folder.path.size() + 1 + entry.name.size());
        // The separator is left out after the root "/": "/" with "a" gives "/a", while "/x" with
        // "a" gives "/x/a".
        item.path.append(folder.path).append(folder.path == "/" ? "" : "/");
        item.nameOffset = item.path.size();
        item.path.append(entry.name);
        if (type == DT_DIR) {
            std::error_code error;
            auto handle = DirectoryHandle::openAt(folder.handle->fd(), entry.name.c_str(), error);
            if (!error)
                enter(std::move(handle), std::move(item.path)); // `folder` may move: not used after this
            continue;
        }
        item.folder = folder.handle;
        return item;
    }
    return std::nullopt;
}

std::string_view fileNameExtension(std::string_view name)
{
    const auto dot = name.rfind('.');
    // ".jsonl" (dot first) and "a." (dot last) have no extension, while "a.b.jsonl" gives "jsonl".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return name.substr(dot + 1);
}

bool hasJSONLinesExtension(std::string_view name)
{
    const auto extension = fileNameExtension(name);
    return extension.size() == 5 && ::strncasecmp(extension.data(), "jsonl", 5) == 0;
}

} // namespace brimvale
