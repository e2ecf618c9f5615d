#pragma once

#include "platform/FileStat.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace brimvale {

// The one measure of a folder that every screen shows: what "du -sB1" prints for it.

/// A file with several names (hard links) that an item holds some or all of.
struct LinkedFile
{
    FileIdentity identity;
    std::int64_t bytes = 0;        ///< its allocated blocks
    std::uint64_t linkCount = 0;   ///< its names in all (st_nlink)
    std::uint64_t namesInside = 0; ///< of them, the names met inside the item

    friend bool operator==(const LinkedFile&, const LinkedFile&) = default;
};

/// One measured item as far as what removing it frees depends on other items: kept by a screen that adds up
/// any selection of items it measured once (`DiskUsageCount::addShare`), without walking them again.
struct DiskUsageShare
{
    std::int64_t bytes = 0;              ///< its size on disk, as "du -sB1" of it alone
    std::int64_t freedBytes = 0;         ///< what removing it alone frees
    std::vector<LinkedFile> sharedFiles; ///< its files with names outside it, each once

    friend bool operator==(const DiskUsageShare&, const DiskUsageShare&) = default;
};

/// Counts the disk space of a set of items two ways.
///
/// Size on disk, as "du -sB1" of the items together counts it: the allocated blocks of every entry, a
/// folder's own included, and a file with several names (hard links) once, by dev:ino.
///
/// What deleting every item of the set frees: the same, except that a file with several names counts only
/// when all of its names (st_nlink) lie inside the set; a name elsewhere keeps the file and its blocks. A
/// folder's own blocks always count (it has one name). Each item's part of it credits such a file to the
/// first item of the set that holds one of its names, so the parts add up to the whole.
///
/// The entries added belong to the item begun last (`beginItem`; without a call, to one item). Sums
/// saturate at the 64-bit maximum. Threads: none of its own; guard it as any container.
class DiskUsageCount
{
public:
    DiskUsageCount();

    /// Starts the next item of the set: the entries added from now on are its own.
    void beginItem();
    /// Counts an entry of the current item as a statx described it; returns the bytes it added to the set's
    /// size on disk (0 for another name of a file counted already).
    std::int64_t add(const FileStat& item);
    /// Starts the next item and counts what `share` says of it, as if it had been walked again.
    void addShare(const DiskUsageShare& share) { addShare(share.bytes, share.freedBytes, share.sharedFiles); }
    void addShare(std::int64_t bytes, std::int64_t freedBytes, std::span<const LinkedFile> sharedFiles);

    /// The set's size on disk.
    std::int64_t bytes() const { return m_bytes; }
    /// What deleting every item of the set frees.
    std::int64_t freedBytes() const;

    std::size_t itemCount() const { return m_items.size(); }
    /// An item's own size on disk, as "du -sB1" of it alone.
    std::int64_t itemBytes(std::size_t item) const { return m_items.at(item).bytes; }
    /// What removing an item frees when the whole set goes: its part of `freedBytes()` (a file with names
    /// in several items is credited to the first of them).
    std::int64_t freedAsPartOfSet(std::size_t item) const;
    /// What removing an item frees when it goes and the rest of the set stays.
    std::int64_t freedIfRemovedAlone(std::size_t item) const;
    /// What an item holds, kept so that it can be counted into other sets later without a walk
    /// (`addShare`).
    DiskUsageShare shareForOtherSets(std::size_t item) const;

private:
    struct Linked
    {
        FileIdentity identity;
        std::int64_t bytes = 0;
        std::uint64_t linkCount = 0;
        std::uint64_t namesInSet = 0;
        std::uint32_t firstItem = 0;
        std::uint32_t lastItem = 0;     ///< the item that met it last
        std::uint32_t lastPosition = 0; ///< its place in that item's `linked`
        bool allNamesInSet() const { return namesInSet >= linkCount; }
    };
    struct ItemNames
    {
        std::uint32_t linked = 0; ///< index into m_linked
        std::uint64_t names = 0;  ///< its names met inside the item
    };
    struct Item
    {
        std::int64_t bytes = 0;       ///< size on disk alone
        std::int64_t singleBytes = 0; ///< folders and files with one name, or all of their names inside
        std::vector<ItemNames> linked;
    };

    /// The index of the linked file of `identity`, made when new (`added` then true).
    std::uint32_t linkedFile(const FileIdentity& identity, std::int64_t bytes, std::uint64_t linkCount,
                             bool& added);
    /// Counts `names` more names of `file` (index `index`) inside the current item.
    void countNames(std::uint32_t index, std::uint64_t names);

    std::int64_t m_bytes = 0;
    bool m_begun = false; ///< `beginItem` was called: the first item is named
    std::vector<Item> m_items;
    std::vector<Linked> m_linked;
    /// Open addressing over `m_linked`: each slot an index into it plus one, 0 for an empty slot; a power of
    /// two of them, at most three quarters in use. Flat, so a file of several names costs no allocation.
    std::vector<std::uint32_t> m_linkedSlots;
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
