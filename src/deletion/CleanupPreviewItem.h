#pragma once

#include "services/NormalizedSelection.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace brimvale {

/// One row of the review sheet that comes before every deletion, built by the screen that asks for it.
/// A plain value.
struct CleanupPreviewItem
{
    std::filesystem::path url;               ///< the item to delete
    std::int64_t estimatedBytes = 0;         ///< the caller's size estimate
    QString reason;                          ///< why the item is offered
    QString risk;                            ///< "Safe", "Review", "Caution", "Risky", ...
    std::optional<std::filesystem::path> keeper; ///< for a duplicate, the copy that is kept

    /// The row's identity: the standardised path of `url`.
    std::filesystem::path id() const { return standardizedPath(url); }
};

} // namespace brimvale
