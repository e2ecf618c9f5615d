#include "analyzer/ui/DiskScannerViewModel.h"
#include "analyzer/ui/DiskScannerViewModelOptions.h"
#include "analyzer/ui/ScanRefresh.h"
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
    // The reason stands in brackets inside a sentence: its own full stop would read ".).".
    if (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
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
        std::optional<ScanVolume> volume;
        std::optional<QString> volumeAbsent; // why the saved scan cannot be refreshed now
    };
    // Cancel ends a restore too: the volume it looks at may not answer.
    m_scanTask = Task::run(
        this,
        [loader, index](std::stop_token stop) {
            Restored restored{loader->load(index, std::nullopt, retainedFileBudget, stop), false,
                              std::nullopt, std::nullopt};
            std::optional<ScanVolume> savedVolume;
            // Whether the saved scan left hidden items out, as the index recorded it; unknown counts as not.
            try {
                ScanIndexDatabase database(index, false);
                const auto meta = database.readMeta();
                const auto entry = meta.find("skipHidden");
                restored.hiddenItemsSkipped = entry != meta.end() && entry->second == "1";
                // The volume as the scan found it: the mount table now may not hold it (a disk not mounted
                // yet), and its mount point would then lead to an empty folder, or to another disk.
                savedVolume = ScanVolume::fromMeta(meta);
            } catch (const BrimvaleError&) {
            }
            if (standardizedPath(restored.result.rootPath) != "/") {
                restored.volume = savedVolume ? savedVolume : ScanVolume::of(restored.result.rootPath);
                if (restored.volume)
                    restored.volumeAbsent = volumeChangeMessage(*restored.volume, restored.result.rootPath);
            }
            return restored;
        },
        [this](Restored restored) {
            m_scanTask.reset();
            ScanResult result = std::move(restored.result);
            const auto root = result.rootPath;
            const auto scanDate = result.scanDate;
            m_hiddenItemsSkipped = restored.hiddenItemsSkipped && standardizedPath(root) != "/";
            m_scanRootVolume = std::move(restored.volume);
            setScanResult(std::move(result));
            setScanScope(standardizedPath(root) == "/" ? ScanScope::startupDisk : ScanScope::selectedFolder);
            m_unsavedScan = false;
            setHasSavedIndex(true);
            setSavedScanNotice(
                QStringLiteral("Saved snapshot from ") +
                    QLocale().toString(scanDate.toLocalTime(), QLocale::ShortFormat) +
                    (restored.volumeAbsent
                         ? QStringLiteral(". ") + *restored.volumeAbsent
                         : QStringLiteral(". Refresh to include changes made while Brimvale was closed.")),
                false, restored.volumeAbsent);
            m_changeTracker->setSkipHiddenItems(m_hiddenItemsSkipped);
            // With another volume at its place (or none), no Refresh can bring the tree up to date: the root
            // is not offered as changed, and what changes there is another disk's.
            m_changeTracker->start(root, !restored.volumeAbsent, changedFolderCountHandler());
            setScanning(false);
        },
        [this, index](std::exception_ptr failure) {
            m_scanTask.reset();
            if (isCancellation(failure)) {
                // The start shows, as without a saved scan.
                setError(cancelledScanMessage());
                setScanning(false);
                return;
            }
            // An index an earlier version wrote is not damaged, only outdated: a notice says so, and the
            // next scan replaces it.
            bool earlierFormat = false;
            try {
                std::rethrow_exception(failure);
            } catch (const ScanIndexDatabase::EarlierFormat&) {
                earlierFormat = true;
            } catch (...) {
            }
            if (earlierFormat)
                setSavedScanNotice(
                    QStringLiteral("The saved scan was made by an earlier version of Brimvale. "
                                   "Scan again to replace it."),
                    true);
            else
                setError(unreadableSavedScanMessage(index, failure));
            setScanning(false);
        });
}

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
    const auto taken = folders; // recorded again when the run fails
    auto refresh = std::make_shared<ScanRefresh>(
        ScanRefresh::Setup{std::move(folders), startingTree.rootPath, startingTree.rootNode,
                           startingTree.totalFiles + startingTree.totalDirectories, index, options, wholeDisk,
                           m_unsavedScan, m_scanRowsPerSecond, m_savedScanLoader, progressObserver(runID),
                           wholeDisk ? std::nullopt : m_scanRootVolume});
    // Only the figures of the tree are kept: the tree itself may have to go (below).
    startingTree.rootNode = nullptr;
    const auto place = ScanRefresh::Place::of(m_navigationStack, m_selectedNode);
    // A refresh of the whole root (the entire scan) is a new scan of the whole tree, which builds a tree as
    // large as the one shown: that one goes first, as before a scan, so that the two never take memory at
    // once, and the screen shows the progress. The index it came from stays as it is until the rescan has
    // succeeded, so a refresh that does not finish reads the same tree back from it; without a readable index
    // the tree stays. A refresh of changed folders keeps the tree on screen whatever it does.
    setScanning(true);
    if (skipHiddenChoice && refresh->rescansWholeTree() && m_hasSavedIndex && indexMeta) {
        // A refresh that ends cancelled before its worker does (one a folder that does not answer holds)
        // reads the tree back itself.
        m_shownBeforeScan = ShownScan{startingTree,
                                      place,
                                      {},
                                      m_scanScope,
                                      m_scanRootBookmarkData,
                                      m_activeSecurityScopedURL,
                                      m_hasActiveSecurityScope,
                                      m_scanRootVolume,
                                      {}};
        setSelectedNode(nullptr);
        setHoveredNode(nullptr);
        setNavigationStack({});
        setSelectedForDeletion({});
        setScanResult(std::nullopt);
        refresh->treeReleased();
    }
    auto handle = Task::run(
        this, [refresh](std::stop_token stop) { return refresh->run(stop); },
        [this, requested, runID, skipHidden = options.skipHiddenFiles, startingTree,
         place](ScanRefresh::Outcome outcome) {
            // A tree let go of came back with the run, or a new one came.
            m_shownBeforeScan.reset();
            if (outcome.tree) {
                ScanResult tree = std::move(*outcome.tree);
                if (outcome.restored) {
                    // The same scan as before: it keeps its identity and figures.
                    ScanResult same = startingTree;
                    same.rootNode = std::move(tree.rootNode);
                    same.totalSize = tree.totalSize;
                    same.totalFiles = tree.totalFiles;
                    same.totalDirectories = tree.totalDirectories;
                    tree = std::move(same);
                } else if (outcome.rescanned) {
                    noteScanRate(tree);
                    showIndexSaved(outcome.indexFailure);
                    if (m_scanScope != ScanScope::startupDisk && skipHidden != m_hiddenItemsSkipped) {
                        // The whole tree was made again without (or with) hidden items: the watch follows.
                        m_hiddenItemsSkipped = skipHidden;
                        if (const auto watched = m_changeTracker->root()) {
                            m_changeTracker->setSkipHiddenItems(skipHidden);
                            m_changeTracker->start(*watched, false, changedFolderCountHandler());
                        }
                    }
                }
                showRefreshedTree(std::move(tree), place);
            }
            m_changeTracker->record(outcome.unfinished);
            m_changeTracker->record(outcome.toRecord);
            if (outcome.indexFailure) {
                // Refresh is offered again: only a whole scan can save this tree.
                if (const auto watched = m_changeTracker->root())
                    m_changeTracker->record(*watched);
            }
            if (outcome.cancelled && outcome.failures.empty()) {
                // The folders are offered again.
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
        [this, taken, runID](std::exception_ptr failure) {
            m_changeTracker->record(taken);
            QString message = QStringLiteral("Refresh did not finish: ") + errorMessage(failure);
            if (m_scanID != runID) {
                setError(message);
                return;
            }
            setRefreshingIndex(false);
            // The tree stays, or the one the refresh let go of comes back from the index it left as it was.
            endScanWithoutResult(runID, std::move(message));
        });
    m_scanTask = std::move(handle);
}

void DiskScannerViewModel::showRefreshedTree(ScanResult tree, const ScanRefresh::Place& place)
{
    // The new tree's nodes replace every node of the old one: nothing may point into the old tree once it
    // is published. The marks go (the review must be made on what is there now); the folder shown, or its
    // nearest remaining ancestor, and the selected row come back by their paths.
    setSelectedForDeletion({});
    setHoveredNode(nullptr);
    setSelectedNode(nullptr);
    setNavigationStack({});
    const auto root = tree.rootNode;
    setScanResult(std::move(tree));
    if (const auto shown = place.shownIn(root))
        navigateInto(shown);
    if (const auto selected = place.selectedIn(currentNode()))
        setSelectedNode(selected);
}

void DiskScannerViewModel::noteScanRate(const ScanResult& result)
{
    const auto rows = result.totalFiles + result.totalDirectories;
    if (result.scanDuration > 0 && rows > 0)
        m_scanRowsPerSecond = static_cast<double>(rows) / result.scanDuration;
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
