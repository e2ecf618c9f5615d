#pragma once

#include "cleanup/CleanupCategory.h"
#include "cleanup/CleanupCategoryTable.h"
#include "cleanup/CleanupFileAccess.h"
#include "cleanup/CleanupItem.h"
#include "cleanup/CleanupLocations.h"
#include "cleanup/CleanupResult.h"
#include "cleanup/SafetyLevel.h"
#include "platform/FileStat.h"
#include "services/RunningApplication.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

namespace brimvale {

struct FolderMeasurement;

/// Finds reclaimable data under the user's home folder in fifteen fixed categories (Trash, logs, browser and
/// package caches, old downloads and screenshots, installer packages, ...; `cleanupCategoryDefinitions`).
///
/// Each category's rows (`resolveCleanupRows`) turn folders and known paths into `CleanupItem`s through the
/// collectors below, which all keep one rule: a path is listed at most once per scan, by the first row in
/// scan order that reaches it (`scannedURLs`), and a candidate that measures 0 bytes, or cannot be measured,
/// is no item and stays free for a later row. Nothing outside the home folder is read for items, and no
/// symbolic link is followed on the way to a folder or inside one. Every item of a category carries the
/// running application it belongs to (`CleanupItem::lockedBy`, `RunningApplication::owner`), from one read
/// of the running applications per scan (or per cleaner, for the category scanners).
///
/// Threads: make one cleaner per scan and call it from one worker thread; it is not reentrant. `scan`
/// measures the candidates on helper threads of its own while it builds the categories in order, with the
/// same result as the collectors called one after another. `progress` is called on the calling thread,
/// once before each category. Cancellation is cooperative through the stop token: a listing stops before
/// its next entry (what was found is kept, sorted), a measurement in progress is dropped, and `scan` ends
/// with CancellationError at the next point between categories.
class SystemCleaner
{
public:
    using SafetyLevel = brimvale::SafetyLevel;
    using CleanupItem = brimvale::CleanupItem;
    using CleanupCategory = brimvale::CleanupCategory;
    using CleanupResult = brimvale::CleanupResult;
    /// The present moment (UTC); every date and time the cleaner uses comes from it.
    using Clock = std::function<QDateTime()>;
    /// Receives "Scanning Trash..." and the like.
    using Progress = std::function<void(const QString&)>;
    /// The applications that run now.
    using RunningApplicationsSource = std::function<std::vector<RunningApplication>()>;

    /// `locations`: where to look; nothing means the real home folder and this process's environment,
    /// resolved again at the start of every scan. `measuringThreads`: helpers of `scan` (0: none).
    /// `runningApplications`: what runs (by default read from /proc), for the items' locks.
    explicit SystemCleaner(
        std::optional<CleanupLocations> locations = std::nullopt,
        Clock clock = &QDateTime::currentDateTimeUtc, int measuringThreads = defaultThreads(),
        RunningApplicationsSource runningApplications = &RunningApplication::runningApplications);
    ~SystemCleaner();
    SystemCleaner(const SystemCleaner&) = delete;
    SystemCleaner& operator=(const SystemCleaner&) = delete;

    /// Empties `scannedURLs`, then scans the fifteen categories in order and returns those that found
    /// something. Throws CancellationError when `stop` is requested before the first category or by the end
    /// of any category; the categories found so far are dropped.
    CleanupResult scan(const Progress& progress, std::stop_token stop);

    // The category scanners, each one category of `scan` on its own, measured on the calling thread. They
    // share `scannedURLs` with every other call; they return nothing when the category found nothing.
    std::optional<CleanupCategory> scanTrash(std::stop_token stop = {});
    std::optional<CleanupCategory> scanLogs(std::stop_token stop = {});
    std::optional<CleanupCategory> scanBrowserCaches(std::stop_token stop = {});
    std::optional<CleanupCategory> scanPackageManagerCaches(std::stop_token stop = {});
    std::optional<CleanupCategory> scanMessagingApps(std::stop_token stop = {});
    std::optional<CleanupCategory> scanMediaApps(std::stop_token stop = {});
    std::optional<CleanupCategory> scanAdobeCaches(std::stop_token stop = {});
    std::optional<CleanupCategory> scanOtherCaches(std::stop_token stop = {});
    std::optional<CleanupCategory> scanOldDownloads(std::stop_token stop = {});
    std::optional<CleanupCategory> scanDeviceBackups(std::stop_token stop = {});
    std::optional<CleanupCategory> scanSimulators(std::stop_token stop = {});
    std::optional<CleanupCategory> scanDocker(std::stop_token stop = {});
    std::optional<CleanupCategory> scanOldScreenshots(std::stop_token stop = {});
    std::optional<CleanupCategory> scanDiskImages(std::stop_token stop = {});
    std::optional<CleanupCategory> scanMailDownloads(std::stop_token stop = {});
    /// Any of the fifteen.
    std::optional<CleanupCategory> scanCategory(CleanupCategoryKind kind, std::stop_token stop = {});

    // The collectors. A folder must lie strictly inside the home folder and be reached without a link;
    // otherwise, or when it is missing or cannot be listed, the list is empty. Each list is sorted by size,
    // largest first, entries of equal size in listing order. Hidden entries are listed like any other.

    /// Every entry of `folder` whose name is not one of `excludedNames` (exact, case-sensitive).
    std::vector<CleanupItem> collectChildren(const std::filesystem::path& folder,
                                             const std::set<std::string>& excludedNames, SafetyLevel level,
                                             std::stop_token stop = {});
    /// Every entry of `folder` last modified strictly before the cutoff: the present moment moved back by
    /// `days` calendar days in the local time zone. A folder's date is the newest modification of the folder
    /// and anything inside it, for the test and for `lastModified` alike; an entry without a date is never
    /// old.
    std::vector<CleanupItem> collectOldFiles(const std::filesystem::path& folder, int days, SafetyLevel level,
                                             std::stop_token stop = {});
    /// `collectOldFiles` limited to entries whose name contains `nameText` (case-sensitive, anywhere).
    std::vector<CleanupItem> collectPrefixedOldFiles(const std::filesystem::path& folder,
                                                     const QString& nameText, int days, SafetyLevel level,
                                                     std::stop_token stop = {});
    /// Every entry of `folder`, file or folder, whose extension (after the last "." of a name that does not
    /// begin with it) equals one of `extensions` without regard to ASCII case.
    std::vector<CleanupItem> collectByExtension(const std::filesystem::path& folder,
                                                const std::vector<std::string>& extensions, SafetyLevel level,
                                                std::stop_token stop = {});
    /// One item for exactly `url`, named `name`; nothing when it is listed already, missing, measures 0 or
    /// cannot be measured.
    std::optional<CleanupItem> makeItem(const std::filesystem::path& url, const QString& name,
                                        SafetyLevel level, std::stop_token stop = {});

    /// The allocated size of the item at `url`: a file's or link's own (a link whose target is missing has
    /// none), or everything inside a folder, hidden entries included, hard-linked files once, never across
    /// a mount point, never through a link. Nothing when it is missing, another file system's root, or
    /// `stop` was requested during the walk.
    static std::optional<std::int64_t> directorySize(const std::filesystem::path& url,
                                                     std::stop_token stop = {});

    /// The age test of the two age collectors: true when `modified` is known and strictly earlier than
    /// `cutoff`. A date exactly at the cutoff is not old; an entry without a date never is.
    static bool isOlderThan(const std::optional<FileTime>& modified, const FileTime& cutoff);

    /// The standardised paths listed so far in this scan.
    const std::unordered_set<std::string>& scannedURLs() const { return m_scannedURLs; }
    /// The locations the last scan used (or those given at construction).
    const CleanupLocations& locations() const { return m_locations; }

    /// The number of helper threads `scan` uses by default: the processor count, at most 8.
    static int defaultThreads();

private:
    /// One entry that a row offers, before it is measured.
    struct Candidate
    {
        std::shared_ptr<const DirectoryHandle> parent; ///< the folder that holds it, opened without links
        std::uint64_t parentDevice = 0;
        std::string entry;         ///< its name in `parent`
        std::filesystem::path url; ///< as listed
        std::string key;           ///< `url` standardised: its claim in `scannedURLs`
        QString name;              ///< the name shown
        SafetyLevel level = SafetyLevel::safe;
        CleanupEntryStat stat;
        std::optional<FileTime> cutoff;     ///< age collectors: only what is older than this is listed
        std::optional<QDateTime> trashedAt; ///< a Trash entry's recorded deletion date
        std::optional<std::filesystem::path> originalFolder; ///< a Trash entry's recorded original folder
    };

    std::vector<Candidate> listRow(const CleanupRow& row, std::stop_token stop) const;
    std::vector<CleanupItem> collectRow(const CleanupRow& row, std::stop_token stop);
    std::optional<CleanupItem> admit(const Candidate& candidate, const FolderMeasurement& measurement);
    CleanupCategory makeCategory(CleanupCategoryKind kind, std::vector<CleanupItem> items);
    const std::vector<CleanupRow>& rows();
    FileTime cutoff(int days) const;

    std::optional<CleanupLocations> m_fixedLocations;
    CleanupLocations m_locations;
    std::optional<std::vector<CleanupRow>> m_rows; ///< resolved for m_locations on first use
    Clock m_clock;
    int m_measuringThreads;
    RunningApplicationsSource m_runningApplicationsSource;
    /// Read when the first category is made; a new scan reads it again.
    std::optional<std::vector<RunningApplication>> m_runningApplications;
    std::unordered_set<std::string> m_scannedURLs;
};

} // namespace brimvale
