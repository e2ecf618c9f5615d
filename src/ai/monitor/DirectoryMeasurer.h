#pragma once

#include "platform/DiskUsage.h"

#include <QDateTime>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace brimvale {

/// What one measurement of a place found.
struct DirectoryMetrics
{
    std::int64_t size = 0;                 ///< allocated bytes
    std::int64_t fileCount = 0;            ///< regular files seen; 1 for a place that is a regular file
    std::optional<QDateTime> lastModified; ///< newest change seen
    bool isReadable = true;    ///< false when the place, its listing or one of its entries could not be read
    bool wasTruncated = false; ///< the count and date stopped at the entry limit

    // What emptying the place would move: the items below a folder, leaving out each entry directly inside
    // it that emptying never moves (the volume's own trash at the top of a mount, a link, another file
    // system mounted there) with all below it; for a file, the file. Where `size` falls back to the files
    // counted, so do these.

    /// The allocated bytes of the items of that content that are not folders: 0 for a folder that holds
    /// only empty folders, which is no content.
    std::int64_t contentSize = 0;
    /// The size on disk of that content, measured as `size` is (folders below the place included, the
    /// place's own blocks not).
    std::int64_t cleanableSize = 0;
    /// The regular files of that content, among the entries `fileCount` examines.
    std::int64_t cleanableFileCount = 0;

    /// What removing the whole place frees, and what emptying it frees, each alone (`DiskUsageCount`): a
    /// file with names outside counts none, and is kept in the share's `sharedFiles` so that places can be
    /// added up as one set. Their `bytes` are `size` and `cleanableSize`. Where `size` falls back to the
    /// files counted, so do these, with no shared files.
    DiskUsageShare share = {};
    DiskUsageShare cleanableShare = {};

    /// Whether emptying the place would move something: a file, or bytes other than folders.
    bool holdsSomething() const { return contentSize > 0 || cleanableFileCount > 0; }

    friend bool operator==(const DirectoryMetrics&, const DirectoryMetrics&) = default;
};

/// The entries whose files and dates a measurement examines; the size always covers the whole place.
inline constexpr std::int64_t measuredEntryLimit = 20'000;

/// A place's measurement, with those of places inside it measured in the same walk.
struct PlaceMeasurement
{
    DirectoryMetrics metrics;
    /// By path relative to the place: each asked-for place inside it that was found as a folder or a
    /// regular file, with what `measureDirectory` of it alone would give.
    std::map<std::string, DirectoryMetrics> inside;
};

/// Measures the file or folder at `place` (a link there is followed to what it names; anything else, such
/// as a device a link leads to, is never opened and measures as an empty, readable place). A regular file
/// gives its allocated size, a count of 1 and its date. A folder is walked once, depth first, hidden items
/// included and links never followed: the size is what "du -sB1" reports (every item once, a folder's own
/// blocks included, hard links once), and the files and the newest date come from the first `entryLimit`
/// entries (every entry counts, links and unreadable ones too). When part of the folder cannot be read, where
/// the disk-usage tool fails, the size is the sum of the regular files counted instead. A place that cannot
/// be measured at all gives zeros and `isReadable` false.
///
/// Blocks on the file system; any thread. A stop request ends the walk at once with what it had.
DirectoryMetrics measureDirectory(const std::filesystem::path& place, std::stop_token stop = {},
                                  std::int64_t entryLimit = measuredEntryLimit);

/// `measureDirectory` of `place`, and in the same walk of each place of `inside` (paths relative to it)
/// that is there: the places a caller would otherwise measure again below a place it measures anyway.
/// A place inside that is a link or of another kind is left to be measured on its own.
PlaceMeasurement measurePlace(const std::filesystem::path& place, const std::vector<std::string>& inside,
                              std::stop_token stop = {}, std::int64_t entryLimit = measuredEntryLimit);

} // namespace brimvale
