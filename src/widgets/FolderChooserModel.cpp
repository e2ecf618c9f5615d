#include "widgets/FolderChooserModel.h"

#include "base/NameCollator.h"
#include "base/ReleaseBeside.h"
#include "platform/FileStat.h"

#include <QFile>
#include <QStyle>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>

namespace brimvale::folderchooser {

namespace fs = std::filesystem;

namespace {

/// Above this many folders a list's names are let go beside the main thread, with the memory returned.
constexpr std::size_t largeListing = 10'000;

/// Whether the entry `name` of the open folder `fd` is a folder, by the kind the listing reported, looking
/// at the item only where it did not say or where it is a link (followed: a link to a folder is opened as
/// one).
bool isFolder(int fd, const char* name, unsigned char type, bool& link)
{
    link = type == DT_LNK;
    if (type == DT_DIR)
        return true;
    struct stat info
    {};
    if (type == DT_UNKNOWN) {
        if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (S_ISDIR(info.st_mode))
            return true;
        link = S_ISLNK(info.st_mode);
    }
    return link && ::fstatat(fd, name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

Listing listFolders(const fs::path& folder, std::stop_token stop)
{
    Listing listing;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        listing.error = std::error_code(errno, std::system_category());
        return listing;
    }
    const DirectoryHandle handle(fd);
    listing.error = handle.forEachEntry([&](const char* name, unsigned char type) {
        if (stop.stop_requested())
            return false;
        bool link = false;
        if (isFolder(fd, name, type, link))
            listing.folders.push_back({name, QFile::decodeName(name), name[0] == '.', link});
        return true;
    });
    if (stop.stop_requested())
        return listing;
    auto& folders = listing.folders;
    const QCollator collator = nameCollator(true);
    std::vector<QCollatorSortKey> keys;
    keys.reserve(folders.size());
    for (const auto& entry : folders)
        keys.push_back(collator.sortKey(entry.shown));
    std::vector<std::size_t> order(folders.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int compared = keys[a].compare(keys[b]);
        return compared != 0 ? compared < 0 : folders[a].name < folders[b].name;
    });
    std::vector<Entry> sorted;
    sorted.reserve(folders.size());
    for (const std::size_t index : order)
        sorted.push_back(std::move(folders[index]));
    folders = std::move(sorted);
    return listing;
}

Model::Model(const QStyle& style, QObject* parent)
    : QAbstractListModel(parent), m_folderIcon(style.standardIcon(QStyle::SP_DirIcon)),
      m_linkIcon(style.standardIcon(QStyle::SP_DirLinkIcon))
{}

void release(std::shared_ptr<std::vector<Entry>> entries)
{
    if (entries && entries->size() >= largeListing && entries.use_count() == 1)
        releaseBeside(std::move(entries), AfterRelease::returnFreedMemory);
}

} // namespace brimvale::folderchooser
