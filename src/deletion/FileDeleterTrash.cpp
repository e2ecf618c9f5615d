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

Trash::Place TrashedFolders::placeOf(int folderFd, const FileIdentity& folder,
                                     const std::filesystem::path& folderPath)
{
    if (!hold(folderFd, folder))
        return Trash::Place::outside;
    const auto [known, added] = m_places.try_emplace(folder, Trash::Place::entry);
    // Only what the record says: the item goes for good either way. A folder that holds trashed items is
    // a trash's "files" folder or lies inside one; an item of the folder itself tells which.
    if (added && Trash::placesOf({folderPath / "item"}).front() == Trash::Place::withinEntry)
        known->second = Trash::Place::withinEntry;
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
