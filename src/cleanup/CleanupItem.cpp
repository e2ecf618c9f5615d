#include "cleanup/CleanupItem.h"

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

std::int64_t CleanupItem::freedTogether(const std::vector<const CleanupItem*>& items)
{
    // Most items share no file with another: their sum is the answer without a table of files.
    std::int64_t sum = 0;
    bool shared = false;
    for (const CleanupItem* item : items) {
        sum = saturatingSum(sum, item->freedBytes);
        shared = shared || (item->sharedFiles && !item->sharedFiles->empty());
    }
    if (!shared)
        return sum;
    DiskUsageCount count;
    for (const CleanupItem* item : items) {
        if (item->sharedFiles)
            count.addShare(item->size, item->freedBytes, *item->sharedFiles);
        else
            count.addShare(item->size, item->freedBytes, {});
    }
    return count.freedBytes();
}

} // namespace brimvale
