#pragma once

#include "cleanup/CleanupLocations.h"
#include "cleanup/SafetyLevel.h"

#include <QString>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace brimvale {

/// The fifteen clean-up categories, in scan order.
enum class CleanupCategoryKind
{
    trash,
    logs,
    browserCaches,
    packageManagerCaches,
    messagingApps,
    mediaApps,
    adobeCaches,
    otherCaches,
    oldDownloads,
    deviceBackups,
    simulators,
    docker,
    oldScreenshots,
    diskImages,
    mailDownloads,
};

/// How a row turns its folder or path into items.
enum class CleanupCollector
{
    children,         ///< every entry of the folder, less the excluded names
    oldFiles,         ///< the entries of the folder older than the row's age in days
    prefixedOldFiles, ///< as oldFiles, only entries whose name contains the row's name text
    byExtension,      ///< the entries of the folder whose extension is one of the row's
    item,             ///< exactly the path, with the row's item name
};

/// A category's fixed texts, symbol and level.
struct CleanupCategoryDefinition
{
    CleanupCategoryKind kind;
    const char* progressText; ///< sent before the category is scanned
    const char* name;
    const char* description;
    const char* iconName;
    SafetyLevel level;
    /// The items are sorted by size as a whole, largest first (ties in gathering order); otherwise each row's
    /// items follow one another in row order, each row's largest first.
    bool sortedAsWhole;
};

/// One line of the table, before it is resolved for a home folder.
struct CleanupRowDefinition
{
    CleanupCategoryKind category;
    CleanupBase base;
    const char* relative; ///< below `base`; "" for the base folder itself
    CleanupCollector collector;
    SafetyLevel level;
    const char* itemName = "";             ///< `item` rows: the name shown ("%1" takes the subfolder's name)
    const char* nameText = "";             ///< `prefixedOldFiles` rows
    int ageDays = 0;                       ///< `oldFiles` and `prefixedOldFiles` rows
    std::vector<std::string> extensions{}; ///< `byExtension` rows, lower-case, without the dot
    std::vector<std::string> excludedNames{}; ///< list rows: entries never listed (exact, case-sensitive)
    std::vector<std::string>
        cautionNames{}; ///< list rows: entries listed at caution whatever the row's level
    /// `item` rows: `relative` is "*/<rest>": one row for each real folder of the base that holds a real
    /// folder <rest>, in byte order of the names.
    bool eachSubfolder = false;
    /// List rows of a Trash's "files" folder: an entry's name is the last component of the original path
    /// its ".trashinfo" records.
    bool namesFromTrashInfo = false;
};

/// A row resolved for one home folder: the collector's arguments, ready to run.
struct CleanupRow
{
    CleanupCategoryKind category;
    CleanupCollector collector;
    std::filesystem::path path; ///< absolute and standardised, strictly inside the home folder
    SafetyLevel level;
    QString itemName{};
    QString nameText{};
    int ageDays = 0;
    std::vector<std::string> extensions{};
    std::set<std::string> excludedNames{};
    std::set<std::string> cautionNames{};
    bool namesFromTrashInfo = false;

    bool isList() const { return collector != CleanupCollector::item; }
};

/// The fifteen categories, in scan order.
const std::vector<CleanupCategoryDefinition>& cleanupCategoryDefinitions();
/// The definition of `kind`.
const CleanupCategoryDefinition& cleanupCategoryDefinition(CleanupCategoryKind kind);
/// Every row, in scan order: by category, then in the order each category visits them.
const std::vector<CleanupRowDefinition>& cleanupRowDefinitions();

/// The rows for `locations`, in table order. A row whose base folder is not used is left out; a
/// `eachSubfolder` row becomes one row per matching subfolder (listed on disk, links never followed). A
/// list row leaves out, besides its own excluded names, the entry below it that holds any other row, so
/// the entries of the caches folder that specific categories cover never reach Other App Caches. A row that
/// still overlaps an earlier one (`rowsOverlap`, possible only through unusual environment values) is
/// dropped. Reads the file system only for the `eachSubfolder` rows. Any thread.
std::vector<CleanupRow> resolveCleanupRows(const CleanupLocations& locations);

/// True when an item of one row could lie strictly inside an item of the other: an `item` row's path at or
/// inside the other's item, or deeper than one level inside a list row's folder (or one level, through an
/// entry the list does not exclude, when the inner row lists). Equal paths of two list rows, or an `item`
/// row that is itself an entry of a list row, are no overlap: the first-claim rule handles such repeats.
bool rowsOverlap(const CleanupRow& a, const CleanupRow& b);

} // namespace brimvale
