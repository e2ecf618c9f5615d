#include "platform/FolderReadLog.h"

#include <ctime>

namespace brimvale {
namespace {

bool isBefore(const FileTime& a, const FileTime& b)
{
    return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
}

FileTime coarseNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return {now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec)};
}

/// The moment just past the last one a change stamped `stamp` can have been made at. A file system keeps
/// its times to a step of its own (whole seconds on ext4 with small inodes or HFS+, two seconds on FAT,
/// hundredths on exFAT) and stamps a change with its time cut down to that step, which no call tells; a
/// stamp so cut ends in zeros, so its step is read from them, and a stamp of whole seconds may be FAT's.
/// A finer stamp that happens to end in zeros only reaches a little further.
FileTime endOfStep(const FileTime& stamp)
{
    constexpr std::uint32_t second = 1'000'000'000;
    if (stamp.nanoseconds == 0)
        return {stamp.seconds + 2, 0};
    std::uint32_t step = 1;
    for (std::uint32_t rest = stamp.nanoseconds; rest % 10 == 0; rest /= 10)
        step *= 10;
    const std::uint32_t end = stamp.nanoseconds + step; // below 2 seconds: no overflow
    return end >= second ? FileTime{stamp.seconds + 1, end - second} : FileTime{stamp.seconds, end};
}

} // namespace

void FolderReadLog::beginWalk()
{
    // Just after now on the precise clock: a change made before this line is stamped no later than now,
    // whether its file system took the precise time or the coarse one (which lags behind it).
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    m_walkStart = {now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec)};
    if (++m_walkStart.nanoseconds == 1'000'000'000) {
        ++m_walkStart.seconds;
        m_walkStart.nanoseconds = 0;
    }
    // A change is stamped with the coarse clock or later: once that clock has reached the start, every
    // change from then on is stamped at or after it. It moves on with the scheduler's tick, which may come
    // late on an idle processor; a short nap lets it.
    while (isBefore(coarseNow(), m_walkStart)) {
        const timespec pause{0, 200'000};
        ::nanosleep(&pause, nullptr);
    }
}

void FolderReadLog::reading(int folderFd)
{
    if (m_watchesPlaced.load(std::memory_order_acquire))
        return;
    FileStat folder;
    if (statOpen(folderFd, folder))
        return;
    std::lock_guard lock(m_mutex);
    if (!m_watchesPlaced.load(std::memory_order_relaxed))
        m_read.insert(folder.identity);
}

bool FolderReadLog::readBeforeWatched(int folderFd, FileStat& folder)
{
    if (m_watchesPlaced.load(std::memory_order_acquire))
        return false;
    if (statOpen(folderFd, folder))
        return false;
    std::lock_guard lock(m_mutex);
    return m_read.erase(folder.identity) > 0;
}

void FolderReadLog::watchesPlaced()
{
    std::lock_guard lock(m_mutex);
    m_watchesPlaced.store(true, std::memory_order_release);
    m_read = {};
}

bool FolderReadLog::changedSinceWalkStart(const FileStat& stat) const
{
    // The change may have come anywhere within its stamp's step: counted when that reaches past the start.
    return !stat.changed || isBefore(m_walkStart, endOfStep(*stat.changed));
}

} // namespace brimvale
