#pragma once

#include "platform/FileIdentitySet.h"
#include "platform/FileStat.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace brimvale {

// The one measure of a folder that every screen shows: what "du -sB1" prints for it.

/// Counts disk space as "du -sB1" does: the allocated blocks of every item, a folder's own included, and a
/// file with several names (hard links) once per count, by dev:ino. Sums saturate at the 64-bit maximum.
/// Threads: none of its own; guard it as any container.
class DiskUsageCount
{
public:
    /// Counts an item as a statx described it; returns the bytes it added (0 for another name of a file
    /// counted already).
    std::int64_t add(const FileStat& item);
    std::int64_t bytes() const { return m_bytes; }

private:
    std::int64_t m_bytes = 0;
    FileIdentitySet m_linked; ///< files with more than one name, counted once
};

/// The allocated bytes a statx reports for an item (its logical size where the file system gives no blocks).
std::int64_t allocatedBytes(const FileStat& item);

/// `a + b`, held at the 64-bit maximum instead of overflowing.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b);

/// What measuring one item found.
struct DiskUsage
{
    std::int64_t bytes = 0;   ///< as "du -sB1" counts, over what could be read
    std::int64_t files = 0;   ///< items that are not folders (1 for an item that is a file)
    std::int64_t folders = 0; ///< folders below the item
    bool isFolder = false;    ///< the item is a folder (its own blocks are in `bytes`, not in `folders`)
    bool readable = true;     ///< false when the item itself could not be looked at (then all else is 0)
    bool complete = true;     ///< false when anything below could not be read, or the walk was stopped
    bool stopped = false;     ///< `stop` was requested, or the deadline passed, before the walk ended
};

struct DiskUsageOptions
{
    /// Never enter, nor count, a folder of another file system or a mount root below the item (as
    /// "du -x"); false walks into them, as plain "du" does.
    bool sameFileSystem = true;
    /// When given, the walk stops (as a stop request does) once this moment has passed.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

/// Measures the item `name` of the open folder `parentFd` (AT_FDCWD and a path also work) as "du -sB1" of
/// it: a file or link its own blocks (a link is never followed), a folder its own blocks and everything
/// below it, hidden items too, each physical file once. The walk is a `FolderWalk`: no recursion, a few
/// folders open at once, any depth. An item below that cannot be read is left out and the walk goes on
/// (`complete` false), as the tool does. When `count` is given, the item is counted into it, so several
/// measures share one set of hard links; `bytes` is then what this item added. `stop` is looked at before
/// every item. Blocks on the file system; any thread.
DiskUsage measureDiskUsage(int parentFd, const std::string& name, std::stop_token stop = {},
                           const DiskUsageOptions& options = {}, DiskUsageCount* count = nullptr);

} // namespace brimvale
