#include "analyzer/ui/ScanRefresh.h"

#include "analyzer/ui/DiskScannerViewModel.h"
#include "analyzer/ui/DiskScannerViewModelOptions.h"
#include "base/FileHelpers.h"
#include "base/NormalizedSelection.h"
#include "scan/SavedScanLoader.h"
#include "scan/ScanIndexDatabase.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace brimvale {

using namespace diskmodel;

namespace {

// What a refresh costs, counted in rows of a scan (a few microseconds each). Every folder's scan has a fixed
// cost far beyond its rows: the scanner's helper threads and buffers, its file written and synced, its rows
// merged and the file removed (some 20 ms together where a row takes 5 µs). Every row of a changed folder
// is scanned and then merged, and afterwards the whole index is read back, at about a quarter of a scan's
// cost per row. A scan of the whole tree costs its rows once.
constexpr std::int64_t folderCost = 4'000;
constexpr std::int64_t changedRowCost = 2;
constexpr std::int64_t reloadShare = 4;

/// What refreshing that many folders costs before their rows are counted.
std::int64_t fixedRefreshCost(std::int64_t treeRows, std::size_t folders)
{
    return std::max<std::int64_t>(treeRows, 1) / reloadShare +
           static_cast<std::int64_t>(folders) * folderCost;
}

/// The rows the index holds at and below each of `folders` (none inside another), as the tree `root` shows
/// them: every folder and file once, a summary as the files it stands for; a folder the tree does not show
/// counts nothing. The tree reads what the index holds without a query, and counting stops once the rows
/// counted make a rescan the cheaper choice whatever the rest hold.
std::unordered_map<std::string, std::int64_t>
rowsInTree(const FileNodePtr& root, const std::vector<std::filesystem::path>& folders, std::int64_t treeRows)
{
    std::unordered_map<std::string, std::int64_t> rows;
    std::int64_t left = std::max<std::int64_t>(treeRows, 1) - fixedRefreshCost(treeRows, folders.size());
    std::vector<const FileNode*> stack;
    for (const auto& folder : folders) {
        if (left <= 0)
            break;
        const auto node = nodeAt(root, folder.native());
        if (!node)
            continue;
        std::int64_t counted = 0;
        stack.assign(1, node.get());
        while (!stack.empty() && changedRowCost * counted < left) {
            const FileNode* at = stack.back();
            stack.pop_back();
            counted += at->isAggregate() ? at->representedFileCount() : 1;
            for (const auto& child : at->children())
                stack.push_back(child.get());
        }
        rows.emplace(folder.native(), counted);
        left -= changedRowCost * counted;
    }
    return rows;
}

/// Whether scanning the whole tree again costs less than refreshing `folders` (none of them the root) one
/// by one: when many folders changed, or the changed folders hold much of the tree.
bool rescanIsCheaper(std::int64_t treeRows, const std::unordered_map<std::string, std::int64_t>& folderRows,
                     const std::vector<std::filesystem::path>& folders)
{
    std::int64_t cost = fixedRefreshCost(treeRows, folders.size());
    for (const auto& folder : folders) {
        if (const auto counted = folderRows.find(standardizedPath(folder).native());
            counted != folderRows.end())
            cost += changedRowCost * counted->second;
    }
    return cost >= std::max<std::int64_t>(treeRows, 1);
}

} // namespace

ScanRefresh::ScanRefresh(Setup setup)
    : m_folders(std::move(setup.folders)), m_root(standardizedPath(setup.root)),
      m_index(std::move(setup.index)), m_options(std::move(setup.options)), m_wholeDisk(setup.wholeDisk),
      m_renewIndex(setup.renewIndex), m_treeRows(setup.treeRows), m_loader(std::move(setup.loader)),
      m_observer(std::move(setup.observer))
{
    // A changed root holds every other folder; and when refreshing folder by folder would cost more than a
    // scan of the whole tree, the whole tree is scanned. (The startup disk's exclusions, read on the worker,
    // can only make the folders fewer.)
    std::vector<std::filesystem::path> changed;
    for (const auto& folder : normalizedSelection(m_folders))
        changed.push_back(standardizedPath(folder));
    m_rootChanged = std::find(changed.begin(), changed.end(), m_root) != changed.end();
    m_rescan =
        m_rootChanged || rescanIsCheaper(m_treeRows, rowsInTree(setup.tree, changed, m_treeRows), changed);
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
    try {
        if (m_rescan)
            outcome = rescanRoot(normalized, !m_rootChanged, stop, lostRows);
        if (!m_rootChanged && (lostRows || !outcome.rescanned) && !outcome.cancelled &&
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
                m_loader->load(m_index, std::nullopt, DiskScannerViewModel::retainedFileBudget, {});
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
            std::error_code error;
            std::filesystem::rename(refreshFile, m_index, error);
            if (error)
                throw SystemError::aboutFile(error.value(), m_index);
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

/// Refreshes `folders` (none inside another, none the root): each is scanned into a refresh file of its own,
/// then every scanned folder is merged into the index in one transaction, the folders that are gone leave it
/// in another, and the index is read back once. Nothing is merged when the refresh is cancelled. The
/// progress counts on across the folders.
ScanRefresh::Outcome ScanRefresh::refreshEach(const std::vector<std::filesystem::path>& folders,
                                              std::stop_token stop)
{
    enum class State
    {
        scanned, ///< its refresh file waits to be merged
        gone,    ///< missing, or no longer a folder: its rows go
        failed,  ///< `failure` says why; recorded again
    };
    struct Folder
    {
        std::filesystem::path path;
        std::filesystem::path refreshFile;
        // Holds the refresh file's lock until it is merged: a sweep by another scan must not take it.
        std::unique_ptr<DiskScanner> scanner;
        State state = State::failed;
        QString failure;
        bool replaced = false; ///< a file or link stands where the folder was
    };
    std::vector<Folder> work;
    for (const auto& folder : folders) {
        Folder entry;
        entry.path = standardizedPath(folder);
        entry.refreshFile = ScanIndexDatabase::companionFile(m_index, "refresh-");
        work.push_back(std::move(entry));
    }
    const auto cleanUp = [&] {
        for (auto& folder : work) {
            removeFileQuietly(folder.refreshFile);
            folder.scanner.reset();
        }
    };

    Outcome outcome;
    outcome.handled = work.size();
    ScanProgress done;
    for (auto& folder : work) {
        try {
            if (stop.stop_requested())
                throw CancellationError();
            struct stat info
            {};
            const bool exists = ::lstat(folder.path.c_str(), &info) == 0;
            // Only a missing item is gone; a folder that cannot be looked at (a parent without search
            // permission) may still hold everything the index knows of it.
            if (!exists && errno != ENOENT && errno != ENOTDIR)
                throw SystemError(errno);
            if (!exists || !S_ISDIR(info.st_mode)) {
                // Gone, or no longer a folder (a link or a file now): what the index holds below it is
                // stale, and the parent is rescanned next time to pick up what stands there now.
                folder.state = State::gone;
                folder.replaced = exists;
                continue;
            }
            folder.scanner = std::make_unique<DiskScanner>(folder.refreshFile);
            ScanProgress counted;
            const auto result =
                folder.scanner->scan(folder.path, m_options, stop, [&](const ScanProgress& report) {
                    counted = report;
                    ScanProgress total = done;
                    total.filesScanned += report.filesScanned;
                    total.directoriesScanned += report.directoriesScanned;
                    total.bytesScanned += report.bytesScanned;
                    total.currentPath = report.currentPath;
                    total.isComplete = false;
                    if (m_observer)
                        m_observer(total);
                });
            done.filesScanned += counted.filesScanned;
            done.directoriesScanned += counted.directoriesScanned;
            done.bytesScanned += counted.bytesScanned;
            if (!result.errors.empty()) {
                ScanIndexDatabase live(m_index, false);
                const bool losesRows =
                    std::any_of(result.errors.begin(), result.errors.end(),
                                [&](const ScanError& error) { return live.holdsRowsBelow(error.path); });
                if (losesRows)
                    throw ScanIndexDatabase::Failure(QStringLiteral(
                        "The changed folder could not be fully read. Its previous index was preserved."));
            }
            folder.state = State::scanned;
        } catch (const CancellationError&) {
            cleanUp();
            outcome.cancelled = true;
            outcome.unfinished = folders;
            return outcome;
        } catch (const BrimvaleError& failure) {
            folder.state = State::failed;
            folder.failure = failure.message();
        }
    }

    std::vector<std::filesystem::path> scanned;
    std::vector<std::filesystem::path> gone;
    for (const auto& folder : work) {
        if (folder.state == State::scanned)
            scanned.push_back(folder.refreshFile);
        else if (folder.state == State::gone)
            gone.push_back(folder.path);
    }
    bool changed = false;
    const auto fail = [&](State state, const QString& message) {
        for (auto& folder : work)
            if (folder.state == state) {
                folder.state = State::failed;
                folder.failure = message;
            }
    };
    if (!scanned.empty()) {
        try {
            m_loader->merge(m_index, scanned);
            changed = true;
        } catch (const BrimvaleError& failure) {
            fail(State::scanned, failure.message());
        }
    }
    if (!gone.empty()) {
        try {
            m_loader->removeFolders(m_index, gone);
            changed = true;
        } catch (const BrimvaleError& failure) {
            fail(State::gone, failure.message());
        }
    }
    cleanUp();
    for (const auto& folder : work) {
        if (folder.state == State::failed) {
            outcome.failures.push_back(folder.failure);
            outcome.unfinished.push_back(folder.path);
        } else if (folder.state == State::gone && folder.replaced) {
            outcome.toRecord.push_back(folder.path.parent_path());
        }
    }
    if (changed)
        outcome.tree = m_loader->load(m_index, std::nullopt, DiskScannerViewModel::retainedFileBudget, stop);
    return outcome;
}

} // namespace brimvale
