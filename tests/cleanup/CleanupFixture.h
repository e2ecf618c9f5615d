#pragma once

#include "cleanup/CleanupItem.h"
#include "support/TempHome.h"

#include <QDateTime>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace brimvale::test {

/// Writes a file of `bytes` bytes (parents created) and returns its path.
std::filesystem::path writeSizedFile(const std::filesystem::path& path, std::size_t bytes);

/// Sets the modification (and access) time of `path` itself, a link not followed.
void setModified(const std::filesystem::path& path, const QDateTime& when);

/// The allocated bytes of `path` counted independently, as "du -sB1" counts: lstat blocks of a file or
/// link, or of a folder and every entry below it (hard links once).
std::int64_t allocatedBytes(const std::filesystem::path& path);

/// Runs `body` in a forked child that has dropped to uid and gid 65534 and returns its exit status (0 when
/// the body returned true). The temporary home's folders must be reachable by that user; `openUp` makes the
/// folders from `root` down to `path` searchable by everyone.
int runAsNobody(const std::function<bool()>& body);
void openUp(const std::filesystem::path& root, const std::filesystem::path& path);

/// An item as a scan would make it, modified `daysOld` days (and an hour) before `fixedNow`; no date when
/// `daysOld` is negative.
CleanupItem makeTestItem(const std::filesystem::path& url, const char* name, std::int64_t size,
                         SafetyLevel level = SafetyLevel::safe, int daysOld = -1);

/// The names in the cache folder that rows of their own cover (browsers, package managers, media apps)
/// and the application's own folder: the Other App Caches listing leaves each of them out.
const std::set<std::string>& coveredCacheNames();

/// A fixed "now" for the clock of a cleaner: 15 June 2024, 12:00 local time.
QDateTime fixedNow();

} // namespace brimvale::test
