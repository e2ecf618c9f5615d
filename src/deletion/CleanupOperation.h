#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace brimvale {

/// The record of one run of the deletion service: when it ran, who asked, whether it bypassed the Trash,
/// what became of each item and how the free space of each volume changed. A plain value; any thread.
struct CleanupOperation
{
    /// One item of the run, identified by its original path. It succeeded exactly when `error` is absent.
    struct Item
    {
        std::filesystem::path originalPath;             ///< standardised, as the user chose it
        std::optional<std::filesystem::path> trashPath; ///< where it went inside the Trash, after a move
        /// The item's size on disk, measured just before removal, when complete (see `Measurement`). The
        /// stored key keeps the name it was first given.
        std::optional<std::int64_t> logicalBytes;
        std::optional<QString> error; ///< the user-facing description of its failure
        /// What removing the item frees, measured with the run's other items before the run began: a file
        /// with several names counts only when all of them lie among the run's items (see
        /// `DiskUsageCount`). Absent when not measured completely, and in records written before it was
        /// kept.
        std::optional<std::int64_t> freedBytes = {};
        /// For an item that failed part-way, after its removal had begun: the files removed before the
        /// failure (absent otherwise, and in records written before it was kept).
        std::optional<std::int64_t> removedFiles = {};
        /// And what their removal freed, by the measure of `freedBytes`, from a measurement of what remained;
        /// absent when that could not be measured.
        std::optional<std::int64_t> removedBytes = {};
        /// The item lay in a trash already (inside its "files" folder), so a run that moved its other items
        /// to the Trash removed it for good, with its record there when it was an item of that trash: moved
        /// again it would only have taken another name in the same trash. False in a permanent run, where
        /// every item goes for good.
        bool purgedFromTrash = false;
        /// With `purgedFromTrash`: the item lay deeper, inside an item of that trash (a file in a trashed
        /// folder), so the trash's record stays, with that item, which still holds the rest. False for an
        /// item of the trash itself, and in records written before it was kept.
        bool insideTrashedItem = false;

        /// What the item frees: `freedBytes`, or for an older record its size on disk.
        std::optional<std::int64_t> gainedBytes() const { return freedBytes ? freedBytes : logicalBytes; }

        bool succeeded() const { return !error.has_value(); }
        /// One element of the stored "items" array (see below), and back; `fromJson` throws BrimvaleError as
        /// `CleanupOperation::fromJson` does.
        QJsonObject toJson() const;
        static Item fromJson(const QJsonValue& value);
        /// Failed, but only after part of it was removed.
        bool partlyDone() const { return error.has_value() && removedFiles.value_or(0) > 0; }
        friend bool operator==(const Item&, const Item&) = default;
    };

    /// The free bytes of one volume before and after the run; a value that could not be read is absent.
    struct VolumeChange
    {
        std::filesystem::path path; ///< the volume's mount point
        std::optional<std::int64_t> before;
        std::optional<std::int64_t> after;

        friend bool operator==(const VolumeChange&, const VolumeChange&) = default;
    };

    QUuid id;
    QDateTime startedAt;  ///< UTC; taken before any volume is measured
    QDateTime finishedAt; ///< UTC; taken after the last item and the second measurement
    QString source; ///< "Disk analysis", "Duplicate cleanup", "System cleanup", "<tool> cache cleanup"...
    bool permanent = false;
    std::vector<Item> items;           ///< in processing order
    std::vector<VolumeChange> volumes; ///< ascending by path
    /// For a permanent run whose journal could not be written: that it was not protected against an
    /// interruption, and why (a run cut short could then be finished only by hand).
    std::optional<QString> unprotected = {};

    friend bool operator==(const CleanupOperation&, const CleanupOperation&) = default;

    // Summaries: pure functions of the record.

    /// Whether `item` was (or, failed, was to be) removed for good rather than moved to the Trash.
    bool removesForGood(const Item& item) const { return permanent || item.purgedFromTrash; }

    /// The number of items without an error.
    int succeededCount() const;
    /// The number of items that failed part-way (`Item::partlyDone`).
    int partlyDoneCount() const;
    /// The sum of what the succeeded items freed (`Item::gainedBytes`) and what the part removed of a partly
    /// done item freed (`Item::removedBytes`); any other failed item never counts, measured or not.
    std::int64_t processedBytes() const;
    /// True when a succeeded item has no `gainedBytes`, or a partly done one no `removedBytes`, so
    /// `processedBytes` is a lower bound.
    bool hasPartialMeasurement() const;
    /// The sum over the volumes of after minus before (positive when space was gained); absent when there
    /// are no volumes or any volume lacks a value.
    std::optional<std::int64_t> freeSpaceChange() const;

    // Measuring, for the deletion service. Synchronous, any thread.

    /// The mount points of the file systems that hold `paths` (each item itself, a symbolic link not
    /// followed), distinct and in ascending order. A path that cannot be read is skipped.
    static std::vector<std::filesystem::path> volumeURLs(const std::vector<std::filesystem::path>& paths);
    /// The bytes available to the user on the file system mounted at `volume`; absent when unreadable.
    static std::optional<std::int64_t> freeSpace(const std::filesystem::path& volume);
    /// What measuring an item just before it goes found.
    struct Measurement
    {
        /// The item's size on disk as "du -sB1" prints it (`measureDiskUsage`): a file's (or symbolic
        /// link's) allocated bytes, or a folder's own blocks and everything below it, hidden entries
        /// included, a file with several names once, links never followed, another file system never
        /// entered. Absent when the item cannot be read, when any entry below it could not be read, or when
        /// `stop` was requested during the walk.
        std::optional<std::int64_t> bytes;
        /// The files (everything that is not a folder) found: 1 for a file, what lies below for a folder.
        std::int64_t files = 0;
        /// Everything found below a folder, files and folders (0 for a file).
        std::int64_t entries = 0;
        /// Measured with `measureSet`: the item's part of what removing the whole set frees (see
        /// `DiskUsageCount::freedAsPartOfSet`); absent when `bytes` is.
        std::optional<std::int64_t> freedBytes;
    };

    /// What measuring a set of items together found: each item's figures, in the order given, and what
    /// removing all of them frees.
    struct SetMeasurement
    {
        std::vector<Measurement> items;
        /// What removing every item frees: a file with several names counts only when all of them lie
        /// among the items. Absent when some item could not be measured completely.
        std::optional<std::int64_t> freedBytes;
        /// The items' size on disk together, as "du -sB1" of all of them (every file once); absent as
        /// `freedBytes` is.
        std::optional<std::int64_t> bytes;
    };

    /// Measures the item `name` of the open folder `folderFd` (AT_FDCWD with a path also works), so the
    /// item measured is the one in the folder that was checked, not whatever its path names later.
    static Measurement measure(int folderFd, const std::string& name, std::stop_token stop = {});
    /// Measures the items at `paths` (absolute; none inside another) as one set, in their order: each one
    /// alone (`bytes`, `files`, `entries`) and its part of what removing them all frees (`freedBytes`).
    /// A relative path measures as unreadable. `stop` ends the walk: what was not measured is absent.
    static SetMeasurement measureSet(const std::vector<std::filesystem::path>& paths,
                                     std::stop_token stop = {});
    /// The size on disk of the item at `item` (see `Measurement::bytes`).
    static std::optional<std::int64_t> sizeOnDisk(const std::filesystem::path& item,
                                                  std::stop_token stop = {});

    // The stored form, one element of the history file's array. Keys and value forms must not change:
    //   "id"          the UUID, 36 characters, upper-case hexadecimal
    //   "startedAt", "finishedAt"   seconds (with fraction) since 2001-01-01 00:00:00 UTC
    //   "source"      string       "permanent"  true/false
    //   "items"       [{"originalPath", "trashPath"?, "logicalBytes"?, "freedBytes"?, "error"?,
    //                   "removedFiles"?, "removedBytes"?, "purgedFromTrash"?, "insideTrashedItem"?}]
    //   "volumes"     [{"path", "before"?, "after"?}]
    //   "unprotected"? string
    // Optional keys are written only when present. A path that is valid UTF-8 is a plain string. A path that
    // is not keeps a readable string under its own key (invalid bytes shown as U+FFFD) and its exact bytes
    // in base64 under the same key with "Bytes" appended ("originalPathBytes", "trashPathBytes",
    // "pathBytes"); a reader that knows that key takes the bytes from it, any other reader ignores it.

    QJsonObject toJson() const;
    /// Throws BrimvaleError when a required key is missing or any known key has the wrong type.
    static CleanupOperation fromJson(const QJsonValue& value);
};

} // namespace brimvale
