// What a run needs to know of trashes: whether an item's folder lies in one, asked once for each folder.

#include "base/NormalizedSelection.h"
#include "deletion/FileDeleterParts.h"
#include "platform/Trash.h"

#include <algorithm>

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
    std::vector<std::filesystem::path> items;
    items.reserve(urls.size());
    for (const auto& url : urls)
        items.push_back(standardizedPath(url));
    const auto places = Trash::placesOf(items);
    std::vector<bool> trashed(places.size());
    std::transform(places.begin(), places.end(), trashed.begin(),
                   [](Trash::Place place) { return place != Trash::Place::outside; });
    return trashed;
}

} // namespace brimvale
