/*
 * Builds the clean-up categories from the resolved rows of clean-up locations, either one category
 * at a time with `collectRow` or all at once with `scan`. A full scan lists every row's candidates
 * first, queues each distinct path on a `FolderMeasurer` that measures on helper threads, then
 * builds the categories in definition order, waiting for each measurement as it is needed. Rows,
 * running applications and scanned keys are cached on the cleaner and reset at the start of each
 * `scan`. Each category's items are marked with the running application that owns them and sorted
 * largest first.
 */
#include "cleanup/SystemCleaner.h"

#include "base/BrimvaleError.h"
#include "cleanup/FolderMeasurer.h"

#include <algorithm>
#include <map>
#include <thread>

namespace brimvale {

SystemCleaner::SystemCleaner(std::optional<CleanupLocations> locations, Clock clock, int measuringThreads,
                             RunningApplicationsSource runningApplications)
    : m_fixedLocations(std::move(locations)), m_clock(std::move(clock)), m_measuringThreads(measuringThreads),
      m_runningApplicationsSource(std::move(runningApplications))
{
    // Locations given at construction are kept for good; otherwise the current ones are read here
    // and read again at each `scan`.
    m_locations = m_fixedLocations ? *m_fixedLocations : CleanupLocations::current();
}

SystemCleaner::~SystemCleaner() = default;

int SystemCleaner::defaultThreads()
{
    // hardware_concurrency may report 0 when unknown; the clamp keeps the count within 1 to 8, so
    // 0 gives 1 and 16 gives 8.
    const unsigned processors = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(processors, 1u, 8u));
}

const std::vector<CleanupRow>& SystemCleaner::rows()
{
    // Resolved once and cached; `scan` drops the cache so the rows follow freshly read locations.
    if (!m_rows)
        m_rows = resolveCleanupRows(m_locations);
    return *m_rows;
}

CleanupCategory SystemCleaner::makeCategory(CleanupCategoryKind kind, std::vector<CleanupItem> items)
{
    // What a running application (an AI tool included) owns would be refused by the deletion service:
    // listed, but locked.
    if (!m_runningApplications)
        m_runningApplications =
            m_runningApplicationsSource ? m_runningApplicationsSource() : std::vector<RunningApplication>();
    for (auto& item : items)
        item.lockedBy = RunningApplication::owner(item.url, *m_runningApplications);
    const auto& definition = cleanupCategoryDefinition(kind);
    // Only categories defined as sorted as a whole are reordered here; the stable sort keeps equal
    // sizes in their row order.
    if (definition.sortedAsWhole)
        std::stable_sort(items.begin(), items.end(),
                         [](const auto& a, const auto& b) { return a.size > b.size; });
    CleanupCategory category;
    // A new identifier on every call, so scanning the same category twice yields two different
    // ids.
    category.id = QUuid::createUuid();
    category.name = QString::fromUtf8(definition.name);
    category.description = QString::fromUtf8(definition.description);
    category.iconName = QString::fromUtf8(definition.iconName);
    category.safetyLevel = definition.level;
    category.items = std::move(items);
    return category;
}

// Gathers every row of the category in row order; a category with no items at all gives nothing
// rather than an empty category.
std::optional<CleanupCategory> SystemCleaner::scanCategory(CleanupCategoryKind kind, std::stop_token stop)
{
    std::vector<CleanupItem> items;
    for (const auto& row : rows()) {
        if (row.category != kind)
            continue;
        auto found = collectRow(row, stop);
        std::move(found.begin(), found.end(), std::back_inserter(items));
    }
    if (items.empty())
        return std::nullopt;
    return makeCategory(kind, std::move(items));
}

std::optional<CleanupCategory> SystemCleaner::scanTrash(std::stop_token stop)
{
    return scanCategory(CleanupCategoryKind::trash, std::move(stop));
}
std::optional<CleanupCategory> SystemCleaner::scanLogs(std::stop_token stop)
{
    return scanCategory(CleanupCategoryKind::logs, std::move(stop));
}
std::optional<CleanupCategory> SystemCleaner::scanBrowserCaches(std::stop_token stop)
{
    return scanCategory(CleanupCategoryKind::browserCaches, std::move(stop));
}
std::optional<CleanupCategory> SystemCleaner::scanPackageManagerCaches(std::stop_token stop)
{
    return scanCategory(CleanupCategoryKind::packageManagerCaches, std::move(stop));
}
std::optional<CleanupCategory> SystemCleaner::scanMessagingApps(std::stop_token stop)
{
    return scanCategory(CleanupCategoryKind::messagingApps, std::move(stop));
}
std::optional<CleanupCategory> SystemCleaner::scanMediaApps(std::stop_token stop)
{
    return scanCategory(CleanupCategoryKind::mediaApps, std::move(stop));
}
std::optional<CleanupCategory> SystemCleaner::scanAdobeCaches(std::stop_token stop)
{
    return scanCategory(CleanupCategoryKind::adobeCaches, std::move(stop));
}
std::optional<CleanupCategory> SystemCleaner::scanOtherCaches(std::stop_token stop)
{
    return scanCategory(CleanupCategoryKind::otherCaches, std::move(stop));
}
std::optional<CleanupCategory> SystemCleaner::scanOldDownloads(std::stop_token stop)
{
    return scanCategory(CleanupCategoryKind::oldDownloads, std::move(stop));
}
std::optional<CleanupCategory> SystemCleaner::scanDeviceBackups(std::stop_token stop)
{
    return scanCategory(CleanupCategoryKind::deviceBackups, std::move(stop));
}
std::optional<CleanupCategory> SystemCleaner::scanSimulators(std::stop_token stop)
{
    return scanCategory(CleanupCategoryKind::simulators, std::move(stop));
}
std::optional<CleanupCategory> SystemCleaner::scanDocker(std::stop_token stop)
{
    return scanCategory(CleanupCategoryKind::docker, std::move(stop));
}
std::optional<CleanupCategory> SystemCleaner::scanOldScreenshots(std::stop_token stop)
{
    return scanCategory(CleanupCategoryKind::oldScreenshots, std::move(stop));
}
std::optional<CleanupCategory> SystemCleaner::scanDiskImages(std::stop_token stop)
{
    return scanCategory(CleanupCategoryKind::diskImages, std::move(stop));
}
std::optional<CleanupCategory> SystemCleaner::scanMailDownloads(std::stop_token stop)
{
    return scanCategory(CleanupCategoryKind::mailDownloads, std::move(stop));
}

// Runs every category in one pass and throws `CancellationError` when stopped, before any work or
// after any category.
CleanupResult SystemCleaner::scan(const Progress& progress, std::stop_token stop)
{
    m_scannedURLs.clear();
    m_runningApplications.reset();
    const QDateTime started = m_clock();
    if (!m_fixedLocations)
        m_locations = CleanupLocations::current();
    m_rows.reset();
    if (stop.stop_requested())
        throw CancellationError();

    // Every row is listed up front (a handful of folders) and its candidates are measured on the helpers,
    // earliest rows first, while the categories are built strictly in order below. Each claim is still made
    // in row order, so the result is the one the collectors give when called one after another.
    const auto& rows = this->rows();
    // Declared before the work so its destructor stops and joins the helpers on every exit, a
    // thrown cancellation included.
    FolderMeasurer measurer(stop);
    measurer.start(m_measuringThreads);
    struct Listed
    {
        Candidate candidate;
        std::size_t measurement;
    };
    // Row i's candidates, each with the index of the measurement that serves it.
    std::vector<std::vector<Listed>> listed(rows.size());
    // One measurement per path (and per kind of walk): Downloads is listed by two categories.
    std::map<std::pair<std::string, bool>, std::size_t> measurementOf;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (auto& candidate : listRow(rows[i], stop)) {
            const std::pair key{candidate.key, candidate.cutoff.has_value()};
            auto found = measurementOf.find(key);
            if (found == measurementOf.end()) {
                found = measurementOf
                            .emplace(key, measurer.add(candidate.parent, candidate.parentDevice,
                                                       candidate.entry, candidate.stat, key.second))
                            .first;
            }
            listed[i].push_back({std::move(candidate), found->second});
        }
    }

    CleanupResult result;
    // Categories come out in definition order, with progress reported before each one.
    for (const auto& definition : cleanupCategoryDefinitions()) {
        if (progress)
            progress(QString::fromUtf8(definition.progressText));
        std::vector<CleanupItem> items;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].category != definition.kind)
                continue;
            std::vector<CleanupItem> rowItems;
            for (const auto& [candidate, measurement] : listed[i]) {
                // The set was emptied at the start of this scan and rows are visited in order, so
                // an earlier row's claim on a key wins over a later row listing it.
                if (m_scannedURLs.count(candidate.key))
                    continue;
                // Blocks until that item is measured, helping the helpers meanwhile; `admit` may
                // turn the candidate down, leaving no item.
                if (auto item = admit(candidate, measurer.measurement(measurement)))
                    rowItems.push_back(std::move(*item));
            }
            // Each row is sorted largest first on its own and rows stay in row order;
            // `makeCategory` re-sorts the whole list only when its definition asks.
            std::stable_sort(rowItems.begin(), rowItems.end(),
                             [](const auto& a, const auto& b) { return a.size > b.size; });
            std::move(rowItems.begin(), rowItems.end(), std::back_inserter(items));
        }
        if (!items.empty())
            result.categories.push_back(makeCategory(definition.kind, std::move(items)));
        if (stop.stop_requested())
            throw CancellationError();
    }

    // Pointers into `result`, which is not changed again before return, so they stay valid.
    std::vector<const CleanupItem*> all;
    for (const auto& category : result.categories) {
        for (const auto& item : category.items)
            all.push_back(&item);
    }
    // Worked out over all items together in one call, not as a sum of per-item values.
    result.totalCleanableSize = CleanupItem::freedTogether(all);
    // Milliseconds turned into seconds: 2500 ms gives 2.5.
    result.scanDuration = static_cast<double>(started.msecsTo(m_clock())) / 1000.0;
    return result;
}

} // namespace brimvale
