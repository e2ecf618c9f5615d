/*
 * Makes scan errors stamped with a fresh node id and the current UTC time, and decides whether a
 * whole-disk result warns that its mapped total exceeds the volume's capacity plus a slack.
 */
#include "scan/ScanResult.h"

#include "base/NormalizedSelection.h"

#include <algorithm>

namespace brimvale {

ScanError ScanError::make(std::filesystem::path path, std::shared_ptr<const BrimvaleError> error)
{
    return ScanError{newNodeId(), std::move(path), std::move(error), QDateTime::currentDateTimeUtc()};
}

std::optional<QString> ScanResult::capacityNote() const
{
    if (standardizedPath(rootPath) != "/" || !volumeCapacity || *volumeCapacity < 1)
        return std::nullopt;
    constexpr std::int64_t oneGiB = std::int64_t{1} << 30;
    const std::int64_t capacity = *volumeCapacity;
    // A twentieth of the capacity, at least 1 GiB: a 500 GiB volume allows 525 GiB, while a 10 GiB
    // volume allows 11 GiB because the 0.5 GiB twentieth is below the floor.
    const std::int64_t slack = std::max(capacity / 20, oneGiB);
    // Saturate instead of overflowing for a capacity near the top of the range.
    const std::int64_t threshold = capacity > INT64_MAX - slack ? INT64_MAX : capacity + slack;
    if (totalSize <= threshold)
        return std::nullopt;
    return QStringLiteral(
        "The logical file map exceeds this volume's physical capacity. Copy-on-write clones or virtual "
        "paths may share storage, so mapped sizes are not all independently reclaimable.");
}

} // namespace brimvale
