#pragma once

#include "base/NormalizedSelection.h"

#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace brimvale {

/// One row of the review sheet that comes before every deletion, built by the screen that asks for it.
/// A plain value; any thread.
struct CleanupPreviewItem
{
    std::filesystem::path url;                   ///< the item to delete
    std::int64_t estimatedBytes = 0;             ///< the caller's size estimate
    QString reason;                              ///< why the item is offered
    QString risk;                                ///< "Safe", "Review", "Caution", "Risky", ...
    std::optional<std::filesystem::path> keeper; ///< for a duplicate, the copy that is kept
    /// The name the screen's own list gave the item ("pip cache"), so the sheet names it the same; empty:
    /// the item's file name.
    QString name = {};
    /// For a folder of a scan, how many items below it the scan showed, files and folders. The review then
    /// measures the folder on disk, everything in it, and says how many items go with it that the scan did
    /// not show (hidden ones it left out, or items made since). Absent: the caller's estimate stands.
    std::optional<std::int64_t> shownItemCount = {};
    /// The run empties the folder and keeps it (a cache the tool expects to find): the review measures what
    /// lies in it, without the folder's own blocks.
    bool contentsOnly = false;
    /// What removing the item frees as part of the review's whole set (`DiskUsageCount::freedAsPartOfSet`),
    /// once the review has measured it on disk; absent until then.
    std::optional<std::int64_t> freedBytes = {};
    /// The application the screen held the item back for already, because it ran when the screen looked:
    /// the run never receives the item, and the review counts it among the skipped whatever runs now.
    /// Empty: none.
    QString heldBackFor = {};

    /// The row's identity: the standardised path of `url`.
    std::filesystem::path id() const { return standardizedPath(url); }

    friend bool operator==(const CleanupPreviewItem&, const CleanupPreviewItem&) = default;

    /// The rows a review shows for `items`, as the deletion service will see them: an item that lies
    /// inside another item of the list is dropped (its bytes are part of the outer one), an item named
    /// twice (equal after standardisation) counts once, the first of them kept; the rest is ordered by
    /// `estimatedBytes`, largest first, equal sizes in the given order.
    static std::vector<CleanupPreviewItem> displayedItems(const std::vector<CleanupPreviewItem>& items);

    /// The sum of `estimatedBytes` over `items`.
    static std::int64_t totalBytes(const std::vector<CleanupPreviewItem>& items);
};

} // namespace brimvale
