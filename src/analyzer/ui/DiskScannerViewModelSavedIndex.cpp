#include "analyzer/ui/DiskScannerViewModel.h"
#include "analyzer/ui/DiskScannerViewModelOptions.h"
#include "base/CountText.h"
#include "base/FileHelpers.h"
#include "base/NormalizedSelection.h"
#include "scan/SavedScanLoader.h"
#include "scan/ScanChangeTracker.h"
#include "scan/ScanIndexDatabase.h"
#include "settings/Preferences.h"

#include <QFile>
#include <QLocale>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unordered_map>

namespace brimvale {

using namespace diskmodel;

namespace {

/// What a user reads when the saved scan does not load at start: the file it is, why in the library's words,
/// and that nothing was done to it.
QString unreadableSavedScanMessage(const std::filesystem::path& index, const std::exception_ptr& failure)
{
    QString reason;
    try {
        std::rethrow_exception(failure);
    } catch (const ScanIndexDatabase::Failure& indexFailure) {
        reason = indexFailure.detail();
    } catch (...) {
        reason = errorMessage(failure);
    }
    return QStringLiteral(
               "The saved scan could not be read: %1 is damaged or unreadable (%2). It was left as "
               "it is; the next scan replaces it.")
        .arg(QFile::decodeName(index.c_str()), reason);
}

} // namespace

void DiskScannerViewModel::restoreSavedScan()
{
    if (m_scanResult || m_isScanning)
        return;
    const auto index = indexFile();
    struct stat info
    {};
    if (::stat(index.c_str(), &info) != 0)
        return;
    setScanning(true);
    auto loader = m_savedScanLoader;
    struct Restored
    {
        ScanResult result;
        bool hiddenItemsSkipped = false;
    };
    Task::run(
        this,
        [loader, index](std::stop_token stop) {
            Restored restored{loader->load(index, std::nullopt, retainedFileBudget, stop)};
            // Whether the saved scan left hidden items out, as the index recorded it; unknown counts as not.
            try {
                ScanIndexDatabase database(index, false);
                const auto meta = database.readMeta();
                const auto entry = meta.find("skipHidden");
                restored.hiddenItemsSkipped = entry != meta.end() && entry->second == "1";
            } catch (const BrimvaleError&) {
            }
            return restored;
        },
        [this](Restored restored) {
            ScanResult result = std::move(restored.result);
            const auto root = result.rootPath;
            const auto scanDate = result.scanDate;
            m_hiddenItemsSkipped = restored.hiddenItemsSkipped && standardizedPath(root) != "/";
            setScanResult(std::move(result));
            setScanScope(standardizedPath(root) == "/" ? ScanScope::startupDisk : ScanScope::selectedFolder);
            m_unsavedScan = false;
            setHasSavedIndex(true);
            setSavedScanNotice(
                QStringLiteral("Saved snapshot from ") +
                QLocale().toString(scanDate.toLocalTime(), QLocale::ShortFormat) +
                QStringLiteral(". Refresh to include changes made while Brimvale was closed."));
            m_changeTracker->setSkipHiddenItems(m_hiddenItemsSkipped);
            m_changeTracker->start(root, true, changedFolderCountHandler());
            setScanning(false);
        },
        [this, index](std::exception_ptr failure) {
            setError(unreadableSavedScanMessage(index, failure));
            setScanning(false);
        });
}

namespace {

/// What a refresh hands back to the main thread.
struct RefreshOutcome
{
    std::optional<ScanResult> tree; ///< the reloaded index, when any folder was merged
    bool rescanned = false;         ///< the tree is a new scan of the whole root
    bool restored = false; ///< the tree is the one the refresh let go of, read back from the unchanged index
    std::vector<std::filesystem::path> unfinished; ///< folders to record again
    std::vector<std::filesystem::path> toRecord;   ///< parents of folders that are no longer folders
    std::vector<QString> failures;                 ///< one description per failed folder
    /// Why the new tree could not be saved as the index (it is shown all the same); absent when it was.
    std::optional<QString> indexFailure;
    bool cancelled = false;
    std::size_t handled = 0; ///< folders after normalisation
};

/// What a refresh works with on its worker.
struct RefreshJob
{
    std::filesystem::path root;  ///< standardised
    std::filesystem::path index; ///< the live index
    DiskScanOptions options;
    std::int64_t treeRows = 0; ///< files and folders of the tree on screen
    /// The tree on screen was never saved: a rescan of the root writes the index whether or not one is there.
    bool renewIndex = false;
    /// The rows the index holds at and below each changed folder (standardised), as far as they were
    /// counted
    std::unordered_map<std::string, std::int64_t> folderRows;
    std::shared_ptr<SavedScanLoader> loader;
    DiskScanner::ProgressObserver observer;
};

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
bool rescanIsCheaper(const RefreshJob& job, const std::vector<std::filesystem::path>& folders)
{
    std::int64_t cost = fixedRefreshCost(job.treeRows, folders.size());
    for (const auto& folder : folders) {
        if (const auto counted = job.folderRows.find(standardizedPath(folder).native());
            counted != job.folderRows.end())
            cost += changedRowCost * counted->second;
    }
    return cost >= std::max<std::int64_t>(job.treeRows, 1);
}

/// The whole tree scanned again into a new index that replaces the live one (with the options it ran with),
/// its own tree the result. With `keepKnownRows` (the root itself did not change), a scan that could not
/// read a folder the index knows the inside of replaces nothing and reports `lostRows`: refreshing the
/// changed folders alone keeps what the index knows there.
RefreshOutcome rescanRoot(const RefreshJob& job, const std::vector<std::filesystem::path>& folders,
                          bool keepKnownRows, std::stop_token stop, bool& lostRows)
{
    RefreshOutcome outcome;
    outcome.handled = folders.size();
    lostRows = false;
    const auto refreshFile = ScanIndexDatabase::companionFile(job.index, "refresh-");
    try {
        // Only an index that is there is renewed: one the user had forgotten stays forgotten.
        if (!job.renewIndex)
            ScanIndexDatabase(job.index, false);
        DiskScanner scanner(refreshFile);
        auto tree = scanner.scan(job.root, job.options, stop, job.observer);
        if (tree.indexFailure) {
            // The new tree is shown all the same; the index stays as it was.
            outcome.indexFailure = tree.indexFailure;
            outcome.tree = std::move(tree);
            outcome.rescanned = true;
            return outcome;
        }
        if (keepKnownRows && !tree.errors.empty()) {
            ScanIndexDatabase live(job.index, false);
            lostRows = std::any_of(tree.errors.begin(), tree.errors.end(),
                                   [&](const ScanError& error) { return live.holdsRowsBelow(error.path); });
        }
        if (!lostRows) {
            std::error_code error;
            std::filesystem::rename(refreshFile, job.index, error);
            if (error)
                throw SystemError::aboutFile(error.value(), job.index);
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
RefreshOutcome refreshEach(const RefreshJob& job, const std::vector<std::filesystem::path>& folders,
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
        entry.refreshFile = ScanIndexDatabase::companionFile(job.index, "refresh-");
        work.push_back(std::move(entry));
    }
    const auto cleanUp = [&] {
        for (auto& folder : work) {
            removeFileQuietly(folder.refreshFile);
            folder.scanner.reset();
        }
    };

    RefreshOutcome outcome;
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
                folder.scanner->scan(folder.path, job.options, stop, [&](const ScanProgress& report) {
                    counted = report;
                    ScanProgress total = done;
                    total.filesScanned += report.filesScanned;
                    total.directoriesScanned += report.directoriesScanned;
                    total.bytesScanned += report.bytesScanned;
                    total.currentPath = report.currentPath;
                    total.isComplete = false;
                    if (job.observer)
                        job.observer(total);
                });
            done.filesScanned += counted.filesScanned;
            done.directoriesScanned += counted.directoriesScanned;
            done.bytesScanned += counted.bytesScanned;
            if (!result.errors.empty()) {
                ScanIndexDatabase live(job.index, false);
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
            job.loader->merge(job.index, scanned);
            changed = true;
        } catch (const BrimvaleError& failure) {
            fail(State::scanned, failure.message());
        }
    }
    if (!gone.empty()) {
        try {
            job.loader->removeFolders(job.index, gone);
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
        outcome.tree =
            job.loader->load(job.index, std::nullopt, DiskScannerViewModel::retainedFileBudget, stop);
    return outcome;
}

} // namespace

void DiskScannerViewModel::refreshChangedFolders(bool currentFolderOnly)
{
    if (m_isScanning || m_isDeleting || m_isRefreshingIndex || !m_scanResult)
        return;
    std::vector<std::filesystem::path> folders;
    if (m_unsavedScan) {
        // A tree that was never saved has no index to merge into: the whole root is scanned again, with the
        // choices it was made with.
        m_changeTracker->takeDirty();
        refreshFolders({m_scanResult->rootPath}, m_hiddenItemsSkipped);
        return;
    }
    if (currentFolderOnly) {
        const auto current = currentNode();
        folders.push_back(current ? current->url() : m_scanResult->rootPath);
    } else {
        folders = m_changeTracker->takeDirty();
    }
    refreshFolders(std::move(folders), std::nullopt);
}

void DiskScannerViewModel::refreshEntireScan()
{
    if (m_isScanning || m_isDeleting || m_isRefreshingIndex || !m_scanResult || !m_changeTracker->root())
        return;
    // The root as a changed folder absorbs every other one, and a refresh that fails records it again. The
    // whole scan is made again, so it follows the settings as they are now, as a new scan would.
    m_changeTracker->record(*m_changeTracker->root());
    const bool skipHidden = m_scanScope == ScanScope::startupDisk ? false : preferences::skipHiddenFiles();
    refreshFolders(m_changeTracker->takeDirty(), skipHidden);
}

void DiskScannerViewModel::refreshFolders(std::vector<std::filesystem::path> folders,
                                          std::optional<bool> skipHiddenChoice)
{
    if (folders.empty())
        return;
    ScanResult startingTree = *m_scanResult;

    setRefreshingIndex(true);
    setScanning(true);
    const QUuid runID = QUuid::createUuid();
    m_scanID = runID;
    setProgress(ScanProgress{});

    // The options of the scan that made the index: hidden files as it decided, the startup disk's exclusions.
    const auto index = indexFile();
    std::optional<std::map<std::string, std::string>> indexMeta;
    try {
        ScanIndexDatabase database(index, false);
        database.requireCurrentFormat();
        indexMeta = database.readMeta();
    } catch (const BrimvaleError&) {
        // An unreadable index only means hidden files are included; the merge reports the real failure.
    }
    DiskScanOptions options;
    const bool wholeDisk = m_scanScope == ScanScope::startupDisk;
    if (!wholeDisk) {
        bool skipHidden = false;
        if (skipHiddenChoice) {
            skipHidden = *skipHiddenChoice;
        } else if (indexMeta) {
            const auto entry = indexMeta->find("skipHidden");
            skipHidden = entry != indexMeta->end() && entry->second == "1";
        }
        options = folderOptions(skipHidden);
    }

    const std::size_t requested = folders.size();
    RefreshJob job;
    job.root = standardizedPath(startingTree.rootPath);
    job.index = index;
    job.options = options;
    job.treeRows = startingTree.totalFiles + startingTree.totalDirectories;
    job.renewIndex = m_unsavedScan;
    job.loader = m_savedScanLoader;
    job.observer = progressObserver(runID);
    // A changed root holds every other folder; and when refreshing folder by folder would cost more than a
    // scan of the whole tree, the whole tree is scanned. (The startup disk's exclusions, read on the worker,
    // can only make the folders fewer.)
    std::vector<std::filesystem::path> changed;
    for (const auto& folder : normalizedSelection(folders))
        changed.push_back(standardizedPath(folder));
    job.folderRows = rowsInTree(startingTree.rootNode, changed, job.treeRows);
    const bool rootChanged = std::find(changed.begin(), changed.end(), job.root) != changed.end();
    const bool rescan = rootChanged || rescanIsCheaper(job, changed);
    // Only the figures of the tree are kept: the tree itself may have to go (below).
    startingTree.rootNode = nullptr;
    // A scan of the whole tree builds a tree as large as the one shown, which is not needed while the run
    // lasts (the screen shows the progress): it goes first, as before a scan, so that the two never take
    // memory at once. The index it came from stays as it is until the rescan has succeeded, so a refresh
    // that does not finish reads the same tree back from it; without a readable index the tree stays.
    const bool released = rescan && m_hasSavedIndex && indexMeta;
    std::vector<std::string> shownFolders; // the folder shown, as the path from the root
    if (released) {
        for (const auto& node : m_navigationStack)
            shownFolders.push_back(node->path());
        setSelectedNode(nullptr);
        setHoveredNode(nullptr);
        setNavigationStack({});
        setSelectedForDeletion({});
        setScanResult(std::nullopt);
    }
    auto handle = Task::run(
        this,
        [folders, job = std::move(job), wholeDisk, rootChanged, rescan,
         released](std::stop_token stop) mutable {
            // The mount table and the volumes are read here, off the main thread: a stalled mount must not
            // freeze the window.
            std::optional<StartupDisk> disk;
            if (wholeDisk) {
                disk = startupDisk();
                job.options = startupDiskOptions(*disk);
            }
            const auto normalized = normalizedSelection(foldersTheScanCovers(folders, job.options));
            // A rescan that would lose what the index knows inside a folder that cannot be read now gives way
            // to the changed folders alone.
            bool lostRows = false;
            RefreshOutcome outcome;
            try {
                if (rescan)
                    outcome = rescanRoot(job, normalized, !rootChanged, stop, lostRows);
                if (!rootChanged && (lostRows || !outcome.rescanned) && !outcome.cancelled &&
                    outcome.failures.empty())
                    outcome = refreshEach(job, normalized, stop);
            } catch (...) {
                if (!released)
                    throw;
                outcome = RefreshOutcome{};
                outcome.handled = normalized.size();
                outcome.unfinished = normalized;
                outcome.failures.push_back(errorMessage(std::current_exception()));
            }
            if (released && !outcome.tree) {
                // Nothing changed the index: the tree let go of comes back from it, even after a cancel.
                try {
                    outcome.tree = job.loader->load(job.index, std::nullopt,
                                                    DiskScannerViewModel::retainedFileBudget, {});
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
        },
        [this, requested, runID, skipHidden = options.skipHiddenFiles, startingTree,
         shownFolders](RefreshOutcome outcome) {
            if (outcome.tree && outcome.restored) {
                // The same scan as before: it keeps its identity and figures, and the folder shown.
                ScanResult tree = startingTree;
                tree.rootNode = std::move(outcome.tree->rootNode);
                tree.totalSize = outcome.tree->totalSize;
                tree.totalFiles = outcome.tree->totalFiles;
                tree.totalDirectories = outcome.tree->totalDirectories;
                FileNodePtr shown;
                for (auto path = shownFolders.rbegin(); path != shownFolders.rend() && !shown; ++path)
                    shown = nodeAt(tree.rootNode, *path);
                setScanResult(std::move(tree));
                if (shown)
                    navigateInto(shown);
            } else if (outcome.tree) {
                if (outcome.rescanned)
                    showIndexSaved(outcome.indexFailure);
                if (outcome.rescanned && m_scanScope != ScanScope::startupDisk &&
                    skipHidden != m_hiddenItemsSkipped) {
                    // The whole tree was made again without (or with) hidden items: the watch follows.
                    m_hiddenItemsSkipped = skipHidden;
                    if (const auto watched = m_changeTracker->root()) {
                        m_changeTracker->setSkipHiddenItems(skipHidden);
                        m_changeTracker->start(*watched, false, changedFolderCountHandler());
                    }
                }
                setScanResult(std::move(outcome.tree));
                setNavigationStack({});
                setSelectedNode(nullptr);
                setHoveredNode(nullptr);
                setSelectedForDeletion({});
            }
            for (const auto& folder : outcome.unfinished)
                m_changeTracker->record(folder);
            for (const auto& folder : outcome.toRecord)
                m_changeTracker->record(folder);
            if (outcome.indexFailure) {
                // Refresh is offered again: only a whole scan can save this tree.
                if (const auto watched = m_changeTracker->root())
                    m_changeTracker->record(*watched);
            }
            if (outcome.cancelled) {
                setError(QStringLiteral("Refresh did not finish: ") + CancellationError().message());
            } else if (!outcome.failures.empty()) {
                QString message = QStringLiteral("Refresh did not finish: ");
                if (outcome.handled > 1)
                    message += QStringLiteral("%1 of %2 folders could not be refreshed. ")
                                   .arg(groupedCount(static_cast<std::int64_t>(outcome.failures.size())),
                                        groupedCount(static_cast<std::int64_t>(outcome.handled)));
                setError(message + outcome.failures.front());
            } else if (!outcome.indexFailure) {
                setSavedScanNotice(
                    QStringLiteral("Updated %1; other folders retain their previous scan.")
                        .arg(countText(static_cast<std::int64_t>(requested), QStringLiteral("changed folder"),
                                       QStringLiteral("changed folders"))));
            }
            if (m_scanID == runID) {
                setRefreshingIndex(false);
                setScanning(false);
                m_scanTask.reset();
            }
        },
        [this, folders, runID](std::exception_ptr failure) {
            for (const auto& folder : folders)
                m_changeTracker->record(folder);
            setError(QStringLiteral("Refresh did not finish: ") + errorMessage(failure));
            if (m_scanID == runID) {
                setRefreshingIndex(false);
                setScanning(false);
                m_scanTask.reset();
            }
        });
    m_scanTask = std::move(handle);
}

void DiskScannerViewModel::forgetSavedIndex()
{
    if (m_isScanning || m_isDeleting)
        return;
    auto loader = m_savedScanLoader;
    Task::run(
        this, [loader, index = indexFile()](std::stop_token) { loader->removeIndex(index); },
        [this] {
            setHasSavedIndex(false);
            m_changeTracker->stop();
            setSavedScanNotice(QStringLiteral(
                "Saved index removed. The current in-memory scan and your files were preserved."));
        },
        [this](std::exception_ptr failure) { setError(errorMessage(failure)); });
}

} // namespace brimvale
