#include "deletion/CleanupPreviewItem.h"

#include <algorithm>
#include <string>
#include <unordered_set>

namespace brimvale {

std::vector<CleanupPreviewItem>
CleanupPreviewItem::displayedItems(const std::vector<CleanupPreviewItem>& items)
{
    std::vector<std::filesystem::path> urls;
    urls.reserve(items.size());
    for (const auto& item : items)
        urls.push_back(item.url);
    // The same reduction the deletion service applies, so the sheet promises exactly what will be processed.
    const auto normalized = normalizedSelection(urls);
    std::unordered_set<std::string> remaining;
    for (const auto& path : normalized)
        remaining.insert(standardizedPath(path).native());

    std::vector<CleanupPreviewItem> shown;
    shown.reserve(normalized.size());
    for (const auto& item : items) {
        // Compared in standardised form, and taken out once used: a path given twice (or once as "/a/b"
        // and once as "/a/./b") is one item to the deletion service and must be one row and one size here.
        if (remaining.erase(item.id().native()) > 0)
            shown.push_back(item);
    }
    std::stable_sort(shown.begin(), shown.end(),
                     [](const CleanupPreviewItem& a, const CleanupPreviewItem& b) {
                         return a.estimatedBytes > b.estimatedBytes;
                     });
    return shown;
}

std::int64_t CleanupPreviewItem::totalBytes(const std::vector<CleanupPreviewItem>& items)
{
    std::int64_t total = 0;
    for (const auto& item : items)
        total += item.estimatedBytes;
    return total;
}

} // namespace brimvale
