#pragma once

#include "cleanup/SafetyLevel.h"
#include "platform/DiskUsage.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace brimvale {

/// One removable file or folder that a clean-up scan found. A plain value; any thread.
///
/// Two items are equal exactly when their ids are equal, whatever their other fields; `qHash` uses the id
/// alone.
struct CleanupItem
{
    QUuid id;                  ///< made fresh when the item is made
    std::filesystem::path url; ///< what a clean-up removes, as listed (not standardised)
    QString name;              ///< the name shown
    std::int64_t size = 0;     ///< allocated bytes of the file, or of the folder and everything below; >= 1
    /// What removing it alone frees: `size` less its files with names outside it (hard links elsewhere,
    /// as a package store's files have in the projects that use them). Between 0 and `size`.
    std::int64_t freedBytes = 0;
    /// Those files, each once; null when there are none. Shared between copies of the item.
    std::shared_ptr<const std::vector<LinkedFile>> sharedFiles;
    /// False when every file in it keeps a name elsewhere: removing it frees no more than its folders' own
    /// blocks, and no rule selects it.
    bool freesContent = true;
    std::optional<QDateTime> lastAccessed; ///< UTC; absent when it could not be read
    std::optional<QDateTime> lastModified; ///< UTC; absent when it could not be read
    /// A Trash entry's: when it was moved to the Trash and the folder it came from, as its ".trashinfo"
    /// records them (UTC); absent for other items, or when the record lacks them.
    std::optional<QDateTime> trashedAt;
    std::optional<std::filesystem::path> originalFolder;
    SafetyLevel safetyLevel =
        SafetyLevel::safe;    ///< the item's own level, which may differ from its category's
    bool isDirectory = false; ///< a folder (not a link to one) when it was listed
    /// The running application it belongs to when the scan listed it (an AI coding tool's cache while the
    /// tool runs, say): the deletion service would refuse it, so it is shown locked and never selected.
    std::optional<QString> lockedBy;
    /// True when made. What is selected is the screen model's set of ids, not this field.
    bool isSelected = true;

    /// Whole days from `trashedAt` (else `lastModified`, else `lastAccessed`) to `now`, counted in the local
    /// calendar: 0 for a date less than a day ago, negative for a date in the future; absent when no date is
    /// known. A Trash entry's age is its time in the Trash, not its file's own date, and counts calendar
    /// days in the local time zone: 1 for any time yesterday, 0 for any time today.
    std::optional<int> daysSince(const QDateTime& now) const;

    /// The figures of several items together: their size on disk, every file once, and what removing all
    /// of them frees, where a file with names in several of them counts when all its names lie among them,
    /// and not at all otherwise (`DiskUsageCount`). Items must not overlap.
    struct Together
    {
        std::int64_t bytes = 0;
        std::int64_t freedBytes = 0;
    };
    static Together together(const std::vector<const CleanupItem*>& items);
    static std::int64_t freedTogether(const std::vector<const CleanupItem*>& items)
    {
        return together(items).freedBytes;
    }
    /// The text of a size that frees less than it takes, "65.4 MB · frees 12 KB"; the size alone when the
    /// two are equal.
    static QString sizeText(std::int64_t bytes, std::int64_t freedBytes);

    friend bool operator==(const CleanupItem& a, const CleanupItem& b) { return a.id == b.id; }
};

inline std::size_t qHash(const CleanupItem& item, std::size_t seed = 0)
{
    return qHash(item.id, seed);
}

} // namespace brimvale
