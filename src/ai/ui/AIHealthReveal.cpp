#include "ai/ui/AIHealthReveal.h"

#include "widgets/RevealInFileManager.h"

#include <QDesktopServices>
#include <sys/stat.h>

namespace brimvale::aihealthreveal {
namespace {

std::optional<mode_t> itemType(const std::filesystem::path& path)
{
    struct stat status
    {};
    if (path.empty() || ::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return status.st_mode & S_IFMT;
}

} // namespace

bool isExistingFolder(const std::filesystem::path& path)
{
    return itemType(path) == S_IFDIR;
}

std::optional<std::filesystem::path> folderOpenedFor(const std::filesystem::path& item)
{
    if (itemType(item))
        return std::nullopt;
    const std::filesystem::path parent = item.lexically_normal().parent_path();
    if (!isExistingFolder(parent))
        return std::nullopt;
    return parent;
}

void revealInFileManager(const std::filesystem::path& item)
{
    if (itemType(item)) {
        RevealInFileManager::reveal(item);
        return;
    }
    if (const auto folder = folderOpenedFor(item))
        QDesktopServices::openUrl(RevealInFileManager::fileUrl(*folder));
}

void revealProjectFolder(const std::filesystem::path& folder)
{
    if (isExistingFolder(folder))
        RevealInFileManager::reveal(folder);
}

} // namespace brimvale::aihealthreveal
