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
    std::optional<ScanResult> tree;                ///< the reloaded index, when any folder was merged
    bool rescanned = false;                        ///< the tree is a new scan of the whole root
    std::vector<std::filesystem::path> unfinished; ///< folders to record again
    std::vector<std::filesystem::path> toRecord;   ///< parents of folders that are no longer folders
    std::vector<QString> failures;                 ///< one description per failed folder
    bool cancelled = false;
    std::size_t handled = 0; ///< folders after normalisation
};

} // namespace

void DiskScannerViewModel::refreshChangedFolders(bool currentFolderOnly)
{
    if (m_isScanning || m_isDeleting || m_isRefreshingIndex || !m_scanResult)
        return;
    std::vector<std::filesystem::path> folders;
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
    const ScanResult startingTree = *m_scanResult;

    setRefreshingIndex(true);
    setScanning(true);
    const QUuid runID = QUuid::createUuid();
    m_scanID = runID;
    setProgress(ScanProgress{});

    // The options of the scan that made the index: hidden files as it decided, the startup disk's exclusions.
    const auto index = indexFile();
    DiskScanOptions options;
    const bool wholeDisk = m_scanScope == ScanScope::startupDisk;
    if (!wholeDisk) {
        bool skipHidden = false;
        if (skipHiddenChoice) {
            skipHidden = *skipHiddenChoice;
        } else {
            try {
                ScanIndexDatabase database(index, false);
                const auto meta = database.readMeta();
                const auto entry = meta.find("skipHidden");
                skipHidden = entry != meta.end() && entry->second == "1";
            } catch (const BrimvaleError&) {
                // An unreadable index only means hidden files are included; the merge reports the real
                // failure.
            }
        }
        options = folderOptions(skipHidden);
    }

    const std::size_t requested = folders.size();
    const auto root = standardizedPath(startingTree.rootPath);
    auto loader = m_savedScanLoader;
    auto handle = Task::run(
        this,
        [folders, options, root, index, loader, wholeDisk,
         observer = progressObserver(runID)](std::stop_token stop) mutable {
            // The mount table and the volumes are read here, off the main thread: a stalled mount must not
            // freeze the window.
            std::optional<StartupDisk> disk;
            if (wholeDisk) {
                disk = startupDisk();
                options = startupDiskOptions(*disk);
            }
            RefreshOutcome outcome;
            const auto normalized = normalizedSelection(foldersTheScanCovers(folders, options));
            outcome.handled = normalized.size();
            if (std::find(normalized.begin(), normalized.end(), root) != normalized.end()) {
                // The root holds every other folder: the scan of the whole tree writes the index afresh (with
                // the options it ran with) and its own tree is the result, as a new scan's is.
                try {
                    // Only an index that is there is renewed: one the user had forgotten stays forgotten.
                    ScanIndexDatabase(index, false);
                    DiskScanner scanner(index);
                    auto tree = scanner.scan(root, options, stop, observer);
                    if (disk) {
                        tree.volumeCapacity = disk->volumeCapacity;
                        tree.volumeAvailable = disk->volumeAvailable;
                        tree.volumeUsed = disk->volumeUsed;
                    }
                    outcome.tree = std::move(tree);
                    outcome.rescanned = true;
                } catch (const CancellationError&) {
                    outcome.cancelled = true;
                    outcome.unfinished = normalized;
                } catch (const BrimvaleError& failure) {
                    outcome.failures.push_back(failure.message());
                    outcome.unfinished = normalized;
                }
                return outcome;
            }
            bool anyMerged = false;
            for (std::size_t i = 0; i < normalized.size(); ++i) {
                const auto folder = standardizedPath(normalized[i]);
                if (stop.stop_requested()) {
                    outcome.cancelled = true;
                    outcome.unfinished.insert(outcome.unfinished.end(), normalized.begin() + i,
                                              normalized.end());
                    break;
                }
                const auto refreshFile = ScanIndexDatabase::companionFile(index, "refresh-");
                try {
                    struct stat info
                    {};
                    const bool exists = ::lstat(folder.c_str(), &info) == 0;
                    // Only a missing item is gone; a folder that cannot be looked at (a parent without
                    // search permission) may still hold everything the index knows of it.
                    if (!exists && errno != ENOENT && errno != ENOTDIR)
                        throw SystemError(errno);
                    if (exists && S_ISDIR(info.st_mode)) {
                        DiskScanner scanner(refreshFile);
                        const auto result = scanner.scan(folder, options, stop);
                        if (!result.errors.empty()) {
                            ScanIndexDatabase live(index, false);
                            // An unreadable folder that was readable when it was indexed: merging would drop
                            // what the index knows about it.
                            const bool losesRows = std::any_of(
                                result.errors.begin(), result.errors.end(),
                                [&](const ScanError& error) { return live.holdsRowsBelow(error.path); });
                            if (losesRows)
                                throw ScanIndexDatabase::Failure(
                                    QStringLiteral("The changed folder could not be fully read. Its previous "
                                                   "index was preserved."));
                        }
                        loader->mergeAndLoad(index, refreshFile, stop);
                    } else {
                        // Gone, or no longer a folder (a link or a file now): what the index holds below it
                        // is stale, and the parent is rescanned next time to pick up what stands there now.
                        loader->removeFolder(index, folder);
                        if (exists)
                            outcome.toRecord.push_back(folder.parent_path());
                    }
                    anyMerged = true;
                } catch (const CancellationError&) {
                    removeFileQuietly(refreshFile);
                    outcome.cancelled = true;
                    outcome.unfinished.insert(outcome.unfinished.end(), normalized.begin() + i,
                                              normalized.end());
                    break;
                } catch (const BrimvaleError& failure) {
                    outcome.failures.push_back(failure.message());
                    outcome.unfinished.push_back(folder);
                }
                removeFileQuietly(refreshFile);
            }
            if (anyMerged && !outcome.cancelled) {
                auto tree = loader->load(index, std::nullopt, retainedFileBudget, stop);
                if (disk) {
                    tree.volumeCapacity = disk->volumeCapacity;
                    tree.volumeAvailable = disk->volumeAvailable;
                    tree.volumeUsed = disk->volumeUsed;
                }
                outcome.tree = std::move(tree);
            }
            return outcome;
        },
        [this, requested, runID, skipHidden = options.skipHiddenFiles](RefreshOutcome outcome) {
            if (outcome.tree) {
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
            if (outcome.cancelled) {
                setError(QStringLiteral("Refresh did not finish: ") + CancellationError().message());
            } else if (!outcome.failures.empty()) {
                QString message = QStringLiteral("Refresh did not finish: ");
                if (outcome.handled > 1)
                    message += QStringLiteral("%1 of %2 folders could not be refreshed. ")
                                   .arg(groupedCount(static_cast<std::int64_t>(outcome.failures.size())),
                                        groupedCount(static_cast<std::int64_t>(outcome.handled)));
                setError(message + outcome.failures.front());
            } else {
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
