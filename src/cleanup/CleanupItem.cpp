#include "cleanup/CleanupItem.h"

#include "base/ByteCountFormatter.h"

namespace brimvale {

std::optional<int> CleanupItem::daysSince(const QDateTime& now) const
{
    const auto& date = trashedAt ? trashedAt : lastModified ? lastModified : lastAccessed;
    if (!date || !date->isValid() || !now.isValid())
        return std::nullopt;
    // Calendar days in local time, as a wall calendar counts them: the day count of the two dates, less one
    // when the time of day has not come round yet. A day that a clock change shortens still counts as one.
    const QDateTime from = date->toLocalTime();
    const QDateTime to = now.toLocalTime();
    qint64 days = from.date().daysTo(to.date());
    // The Trash says when an item went in as a day on the calendar ("Trashed yesterday"): an item trashed
    // late last evening is a day old this morning, though not 24 hours have passed.
    if (trashedAt)
        return static_cast<int>(days);
    if (days > 0 && from.addDays(days) > to)
        --days;
    else if (days < 0 && from.addDays(days) < to)
        ++days;
    return static_cast<int>(days);
}

CleanupItem::Together CleanupItem::together(const std::vector<const CleanupItem*>& items)
{
    // Most items share no file with another: their sums are the answer without a table of files. Two items
    // can only share a file when both have files with names outside themselves.
    Together sum;
    std::size_t sharing = 0;
    for (const CleanupItem* item : items) {
        sum.bytes = saturatingSum(sum.bytes, item->size);
        sum.freedBytes = saturatingSum(sum.freedBytes, item->freedBytes);
        if (item->sharedFiles && !item->sharedFiles->empty())
            ++sharing;
    }
    if (sharing < 2)
        return sum;
    DiskUsageCount count;
    for (const CleanupItem* item : items) {
        if (item->sharedFiles)
            count.addShare(item->size, item->freedBytes, *item->sharedFiles);
        else
            count.addShare(item->size, item->freedBytes, {});
    }
    return {count.bytes(), count.freedBytes()};
}

QString CleanupItem::sizeText(std::int64_t bytes, std::int64_t freedBytes)
{
    if (bytes == freedBytes)
        return formatByteCount(bytes);
    return formatByteCount(bytes) + QStringLiteral(" · frees ") + formatByteCount(freedBytes);
}

} // namespace brimvale
