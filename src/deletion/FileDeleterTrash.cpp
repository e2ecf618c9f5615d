// What a run needs to know of trashes: whether an item's folder lies in one, asked once for each folder.

#include "base/FileHelpers.h"
#include "base/NormalizedSelection.h"
#include "deletion/FileDeleterParts.h"
#include "platform/Trash.h"

#include <map>

namespace brimvale {

namespace deleterparts {

bool TrashedFolders::hold(int folderFd, const FileIdentity& folder)
{
    const auto [known, added] = m_known.try_emplace(folder, false);
    if (added)
        known->second = Trash::holdsTrashedItem(folderFd);
    return known->second;
}

} // namespace deleterparts

std::vector<bool> FileDeleter::areAlreadyTrashed(const std::vector<std::filesystem::path>& urls)
{
    // Items of one review mostly share a few folders: each is looked at once.
    std::map<std::filesystem::path, bool> trashedFolders;
    std::vector<bool> trashed(urls.size(), false);
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const auto item = standardizedPath(urls[i]);
        if (!item.is_absolute() || !item.has_filename())
            continue;
        auto [folder, added] = trashedFolders.try_emplace(item.parent_path(), false);
        if (added) {
            std::error_code error;
            const auto resolved = std::filesystem::canonical(item.parent_path(), error);
            const auto handle = error ? DirectoryHandle() : openFolderWithoutLinks(resolved, error);
            folder->second = !error && Trash::holdsTrashedItem(handle.fd());
        }
        trashed[i] = folder->second;
    }
    return trashed;
}

} // namespace brimvale
