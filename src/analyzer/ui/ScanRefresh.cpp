#include "analyzer/ui/ScanRefresh.h"

#include "analyzer/ui/DiskScannerViewModel.h"
#include "analyzer/ui/DiskScannerViewModelOptions.h"
#include "base/FileHelpers.h"
#include "base/NormalizedSelection.h"
#include "scan/SavedScanLoader.h"
#include "scan/ScanIndexDatabase.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sys/stat.h>

namespace brimvale {

using namespace diskmodel;

namespace {

// What a refresh costs, in seconds. Scanning a row costs what the last scan measured; reading the whole
// index back after a merge, and merging a row, cost about what these figures say (a Release build on eight
// shared cores: a 200,000-file tree read back in 0.2 s, the rows of 120 changed folders merged, their old
// rows deleted and every index kept, at some 10 µs a row). Each changed folder adds a look at it and a
// search for its row.
constexpr double reloadSecondsPerRow = 0.8e-6;
constexpr double mergeSecondsPerRow = 10e-6;
constexpr double folderSeconds = 1e-4;
/// The scan rate assumed until a scan has measured one (a tree restored at start): rows a second.
constexpr double assumedRowsPerSecond = 400'000;
/// The scan rate measured beside the figures above: that tree scanned whole in 0.36 s.
constexpr double quietRowsPerSecond = 580'000;
/// A scan of fewer rows measures mostly its own start (its threads, its index file), not the machine.
constexpr std::int64_t rowsThatMeasureTheMachine = 50'000;

/// The rows the index holds at and below each of `folders` (none inside another), as the tree `root` shows
/// them: every folder and file once, a summary as the files it stands for; a folder the tree does not show
/// counts nothing. The tree reads what the index holds without a query. Counting stops at `enough` rows
/// over all folders: by then a rescan is the cheaper choice whatever the rest hold.
std::int64_t rowsInTree(const FileNodePtr& root, const std::vector<std::filesystem::path>& folders,
                        std::int64_t enough)
{
    std::int64_t counted = 0;
    std::vector<const FileNode*> stack;
    for (const auto& folder : folders) {
        const auto node = nodeAt(root, folder.native());
        if (!node)
            continue;
        stack.assign(1, node.get());
        while (!stack.empty() && counted < enough) {
            const FileNode* at = stack.back();
            stack.pop_back();
            counted += at->isAggregate() ? at->representedFileCount() : 1;
            for (const auto& child : at->children())
                stack.push_back(child.get());
        }
    }
    return counted;
}

/// Whether scanning the whole tree of `treeRows` again costs less than refreshing `folders` (none of them
/// the root): scanning what they hold, merging it, and reading the whole index back.
bool rescanIsCheaper(const FileNodePtr& root, std::int64_t treeRows,
                     const std::vector<std::filesystem::path>& folders, double rowsPerSecond,
                     bool rateMeasured)
{
    const double scanSecondsPerRow = 1 / rowsPerSecond;
    const double rows = static_cast<double>(std::max<std::int64_t>(treeRows, 1));
    const double rescan = rows * scanSecondsPerRow;
    // A machine that scanned slower than the figures' own (busy with other work, or slower) reloads and
    // merges slower too, and by as much: on a busy machine a refresh priced at quiet figures took 1.5 times
    // a scan. Never cheaper: the scan, spread over threads, gains more from a fast quiet machine than the
    // reload and the merge, which run on one.
    const double slowdown = rateMeasured && treeRows >= rowsThatMeasureTheMachine
                                ? std::max(1.0, quietRowsPerSecond / rowsPerSecond)
                                : 1.0;
    const double fixed =
        slowdown * (rows * reloadSecondsPerRow + static_cast<double>(folders.size()) * folderSeconds);
    if (fixed >= rescan)
        return true;
    const double perChangedRow = scanSecondsPerRow + slowdown * mergeSecondsPerRow;
    const auto enough = static_cast<std::int64_t>((rescan - fixed) / perChangedRow) + 1;
    return fixed + static_cast<double>(rowsInTree(root, folders, enough)) * perChangedRow >= rescan;
}

} // namespace

ScanRefresh::Place ScanRefresh::Place::of(const std::vector<FileNodePtr>& navigationStack,
                                          const FileNodePtr& selected)
{
    Place place;
    for (const auto& node : navigationStack)
        place.folders.push_back(node->path());
    if (selected && !selected->isAggregate())
        place.selected = selected->path();
    return place;
}

FileNodePtr ScanRefresh::Place::shownIn(const FileNodePtr& root) const
{
    FileNodePtr shown;
    for (const auto& folder : folders) {
        auto node = nodeAt(root, folder);
        if (!node || !node->isDirectory())
            break;
        shown = std::move(node);
    }
    return shown;
}

FileNodePtr ScanRefresh::Place::selectedIn(const FileNodePtr& shown) const
{
    if (!shown || !selected)
        return nullptr;
    for (const auto& child : shown->children())
        if (!child->isAggregate() && child->path() == *selected)
            return child;
    return nullptr;
}

ScanRefresh::ScanRefresh(Setup setup)
    : m_folders(std::move(setup.folders)), m_root(standardizedPath(setup.root)),
      m_index(std::move(setup.index)), m_options(std::move(setup.options)), m_wholeDisk(setup.wholeDisk),
      m_renewIndex(setup.renewIndex), m_treeRows(setup.treeRows), m_loader(std::move(setup.loader)),
      m_observer(std::move(setup.observer)), m_rootVolume(std::move(setup.rootVolume))
{
    // A changed root holds every other folder; and when refreshing the changed folders would take longer
    // than a scan of the whole tree, the whole tree is scanned. (The startup disk's exclusions, read on the
    // worker, can only make the folders fewer.)
    std::vector<std::filesystem::path> changed;
    for (const auto& folder : normalizedSelection(m_folders))
        changed.push_back(standardizedPath(folder));
    m_rootChanged = std::find(changed.begin(), changed.end(), m_root) != changed.end();
    const bool measured = setup.scanRowsPerSecond && *setup.scanRowsPerSecond > 0;
    const double rate = measured ? *setup.scanRowsPerSecond : assumedRowsPerSecond;
    m_rescan = m_rootChanged || rescanIsCheaper(setup.tree, m_treeRows, changed, rate, measured);
}

ScanRefresh::Outcome ScanRefresh::run(std::stop_token stop)
{
    // The mount table and the volumes are read here, off the main thread: a stalled mount must not freeze
    // the window.
    std::optional<StartupDisk> disk;
    if (m_wholeDisk) {
        disk = startupDisk();
        m_options = startupDiskOptions(*disk);
    }
    const auto normalized = normalizedSelection(foldersTheScanCovers(m_folders, m_options));
    // A rescan that would lose what the index knows inside a folder that cannot be read now gives way to the
    // changed folders alone.
    bool lostRows = false;
    Outcome outcome;
    // A volume that went away leaves its mount point behind, an empty folder, and another volume mounted in
    // its place holds other files: scanning either would take everything out of the scan, or mix two
    // volumes in one tree.
    const auto unmounted = m_rootVolume ? volumeChangeMessage(*m_rootVolume, m_root) : std::nullopt;
    try {
        if (unmounted) {
            outcome.handled = normalized.size();
            outcome.unfinished = normalized;
            outcome.failures.assign(normalized.size(), *unmounted);
        } else if (m_rescan)
            outcome = rescanRoot(normalized, !m_rootChanged, stop, lostRows);
        if (!unmounted && !m_rootChanged && (lostRows || !outcome.rescanned) && !outcome.cancelled &&
            outcome.failures.empty())
            outcome = refreshEach(normalized, stop);
    } catch (...) {
        if (!m_released)
            throw;
        outcome = Outcome{};
        outcome.handled = normalized.size();
        outcome.unfinished = normalized;
        outcome.failures.push_back(errorMessage(std::current_exception()));
    }
    if (m_released && !outcome.tree) {
        // Nothing changed the index: the tree let go of comes back from it, even after a cancel.
        try {
            outcome.tree =
                m_loader->loadTree(m_index, std::nullopt, DiskScannerViewModel::retainedFileBudget, {});
            outcome.restored = true;
        } catch (const BrimvaleError& failure) {
            outcome.failures.push_back(failure.message());
        }
    }
    if (outcome.tree && disk) {
        outcome.tree->volumeCapacity = disk->volumeCapacity;
        outcome.tree->volumeAvailable = disk->volumeAvailable;
        outcome.tree->volumeUsed = disk->volumeUsed;
    }
    return outcome;
}

/// The whole tree scanned again into a new index that replaces the live one (with the options it ran with),
/// its own tree the result. With `keepKnownRows` (the root itself did not change), a scan that could not
/// read a folder the index knows the inside of replaces nothing and reports `lostRows`: refreshing the
/// changed folders alone keeps what the index knows there.
ScanRefresh::Outcome ScanRefresh::rescanRoot(const std::vector<std::filesystem::path>& folders,
                                             bool keepKnownRows, std::stop_token stop, bool& lostRows)
{
    Outcome outcome;
    outcome.handled = folders.size();
    lostRows = false;
    const auto refreshFile = ScanIndexDatabase::companionFile(m_index, "refresh-");
    try {
        // Only an index that is there is renewed: one the user had forgotten stays forgotten.
        if (!m_renewIndex)
            ScanIndexDatabase(m_index, false);
        DiskScanner scanner(refreshFile);
        auto tree = scanner.scan(m_root, m_options, stop, m_observer);
        if (tree.indexFailure) {
            // The new tree is shown all the same; the index stays as it was.
            outcome.indexFailure = tree.indexFailure;
            outcome.tree = std::move(tree);
            outcome.rescanned = true;
            return outcome;
        }
        if (keepKnownRows && !tree.errors.empty()) {
            ScanIndexDatabase live(m_index, false);
            lostRows = std::any_of(tree.errors.begin(), tree.errors.end(),
                                   [&](const ScanError& error) { return live.holdsRowsBelow(error.path); });
        }
        if (!lostRows) {
            // A refresh cancelled meanwhile changes nothing: its caller has moved on.
            if (stop.stop_requested())
                throw CancellationError();
            std::error_code error;
            std::filesystem::rename(refreshFile, m_index, error);
            if (error)
                throw SystemError::aboutFile(error.value(), m_index);
            // The index and the tree show the index it replaced until the folder is measured again.
            DiskScanner::writeIndexFolderAgain(m_index, m_options);
            DiskScanner::measureIndexFolderAgain(tree, m_index, m_options);
            outcome.tree = std::move(tree);
            outcome.rescanned = true;
        }
    } catch (const CancellationError&) {
        outcome.cancelled = true;
        outcome.unfinished = folders;
    } catch (const BrimvaleError& failure) {
        outcome.failures.push_back(failure.message());
        outcome.unfinished = folders;
    }
    removeFileQuietly(refreshFile);
    return outcome;
}

/// Refreshes `folders` (none inside another, none the root): one scanner scans every one that is still a
/// folder into one refresh file, whose folders are merged into the index in one transaction; the folders
/// that are gone leave it in another, and the index is read back once. Nothing is merged when the refresh is
/// cancelled. When the refresh file cannot be written or the index has no room for the merge, the whole tree
/// is scanned again instead and shown, saved as the index when it can be, else with the reason why not.
ScanRefresh::Outcome ScanRefresh::refreshEach(const std::vector<std::filesystem::path>& folders,
                                              std::stop_token stop)
{
    Outcome outcome;
    outcome.handled = folders.size();
    const auto fail = [&](const std::filesystem::path& folder, const QString& message) {
        outcome.failures.push_back(message);
        outcome.unfinished.push_back(folder);
    };
    const auto cancelledOutcome = [&] {
        Outcome cancelled;
        cancelled.handled = folders.size();
        cancelled.cancelled = true;
        cancelled.unfinished = folders;
        return cancelled;
    };
    std::vector<std::filesystem::path> present;
    std::vector<std::filesystem::path> gone;
    for (const auto& entry : folders) {
        const auto folder = standardizedPath(entry);
        struct stat info
        {};
        const bool exists = ::lstat(folder.c_str(), &info) == 0;
        // Only a missing item is gone; a folder that cannot be looked at (a parent without search permission)
        // may still hold everything the index knows of it.
        if (!exists && errno != ENOENT && errno != ENOTDIR) {
            fail(folder, SystemError(errno).message());
        } else if (!exists || !S_ISDIR(info.st_mode)) {
            // Gone, or no longer a folder (a link or a file now): what the index holds below it is stale, and
            // the parent is rescanned next time to pick up what stands there now.
            gone.push_back(folder);
            if (exists)
                outcome.toRecord.push_back(folder.parent_path());
        } else {
            present.push_back(folder);
        }
    }

    bool changed = false;
    std::optional<QString> notWritten; // why the refresh could not reach the index
    const auto refreshFile = ScanIndexDatabase::companionFile(m_index, "refresh-");
    try {
        if (!present.empty()) {
            // The scanner holds the refresh file's lock until it goes, after the merge: a sweep by another
            // scan must not take the file meanwhile.
            DiskScanner scanner(refreshFile);
            const auto scans = scanner.scanItems(present, m_options, stop, m_observer);
            std::vector<std::filesystem::path> leftOut;
            std::optional<ScanIndexDatabase> live;
            for (const auto& scan : scans) {
                if (scan.failure) {
                    fail(scan.path, scan.failure->message());
                    leftOut.push_back(scan.path);
                    continue;
                }
                if (scan.errors.empty())
                    continue;
                if (!live)
                    live.emplace(m_index, false);
                if (std::any_of(scan.errors.begin(), scan.errors.end(),
                                [&](const ScanError& error) { return live->holdsRowsBelow(error.path); })) {
                    fail(scan.path,
                         ScanIndexDatabase::Failure(QStringLiteral("The changed folder could not be "
                                                                   "fully read. Its previous index "
                                                                   "was preserved."))
                             .message());
                    leftOut.push_back(scan.path);
                }
            }
            live.reset();
            if (stop.stop_requested())
                throw CancellationError();
            if (leftOut.size() < scans.size()) {
                try {
                    m_loader->merge(m_index, {refreshFile}, leftOut);
                    changed = true;
                } catch (const ScanIndexDatabase::Failure& failure) {
                    // A damaged or outdated index is reported and left as it is; only a lack of room
                    // (the free-space floor, a full disk) makes the refresh fall back to a whole scan.
                    if (failure.isDiskFull())
                        notWritten = failure.message();
                    else
                        for (const auto& scan : scans)
                            if (std::find(leftOut.begin(), leftOut.end(), scan.path) == leftOut.end())
                                fail(scan.path, failure.message());
                } catch (const BrimvaleError& failure) {
                    notWritten = failure.message();
                }
            }
        }
    } catch (const CancellationError&) {
        removeFileQuietly(refreshFile);
        return cancelledOutcome();
    } catch (const BrimvaleError& failure) {
        // The refresh file could not be written: no folder was refreshed.
        notWritten = failure.message();
    }
    removeFileQuietly(refreshFile);
    if (notWritten) {
        // The index cannot take the changes (a full disk, a damaged index): the whole tree is scanned again
        // and shown, with its index saved in place of the old one when it can be, else as it is, saying why.
        bool lostRows = false;
        auto whole = rescanRoot(folders, false, stop, lostRows);
        if (whole.tree && !whole.indexFailure)
            return whole;
        if (whole.tree || whole.cancelled)
            return whole;
        for (const auto& folder : present)
            fail(folder, *notWritten);
    }

    // A refresh cancelled before it changed the index leaves it as it is.
    if (!changed && stop.stop_requested())
        return cancelledOutcome();
    if (!gone.empty()) {
        try {
            m_loader->removeFolders(m_index, gone);
            changed = true;
        } catch (const BrimvaleError& failure) {
            for (const auto& folder : gone)
                fail(folder, failure.message());
        }
    }
    if (changed) {
        // The merge changed the index, and so the folder that holds it when the tree shows that folder.
        DiskScanner::writeIndexFolderAgain(m_index, m_options);
        outcome.tree = m_loader->load(m_index, std::nullopt, DiskScannerViewModel::retainedFileBudget, stop);
    }
    return outcome;
}

} // namespace brimvale
