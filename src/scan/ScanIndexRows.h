#pragma once

// What the operations on a saved scan share (ScanIndexDatabaseLoad.cpp, ScanIndexDatabaseChange.cpp): finding
// a row by path, a row's path, and the plain reasons given where a check fails. Not for use outside them.

#include "platform/FileStat.h"
#include "scan/ScanIndexDatabase.h"

#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brimvale::indexrows {

// The plain reasons given where a check fails although no SQLite call did (the library would say "not an
// error" then).
extern const QString noRootMessage;
extern const QString focusMissingMessage;
extern const QString outsideRootMessage;
extern const QString removeRootMessage;

/// The meta rows of a saved scan and the root they name.
struct SavedMeta
{
    std::map<std::string, std::string> values;
    std::string root; ///< the `root` value: the scanned folder, standardised
};

/// Checks that the index is of this format (see `ScanIndexDatabase::requireCurrentFormat`), reads its meta
/// rows and finds its root among them; nothing when the index names no root.
std::optional<SavedMeta> readSavedMeta(ScanIndexDatabase& database);
/// The same, failing with `noRootMessage` when the index names no root.
SavedMeta requireSavedMeta(ScanIndexDatabase& database);

/// A row found by its path.
struct Located
{
    std::int64_t rowid = 0;
    std::optional<std::int64_t> folder; ///< its own number, for a folder
    std::optional<std::int64_t> parent; ///< the number of the folder holding it; none for the root
    std::int64_t size = 0;
    bool elsewhere = false;
    std::optional<FileIdentity> link;
};

/// The row of the item at `path` (standardised) in the index whose root is `root`, found name by name from
/// the root's row; nothing when the path lies outside the root or a name on the way has no row.
std::optional<Located> locate(ScanIndexDatabase& database, const std::string& root, const std::string& path);

/// The path of the row `rowid`, its names joined up to the root's row; nothing when its row, or a folder on
/// the way, is missing (or the numbers run in a ring).
std::optional<std::string> pathOf(ScanIndexDatabase& database, std::int64_t rowid);

/// The items of the `unreadable` table (the index must have it) as whole paths with their error numbers, in
/// the order met; an item whose folder has no row (or whose numbers run in a ring) is left out.
std::vector<std::pair<std::string, int>> unreadableItems(ScanIndexDatabase& database);

/// The saved error count: the meta value parsed as a decimal integer, 0 when missing or unparsable.
std::int64_t savedErrorCount(const std::map<std::string, std::string>& meta);

} // namespace brimvale::indexrows
