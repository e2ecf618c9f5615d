#include "scan/DiskScanner.h"

#include "base/FileHelpers.h"
#include "base/NormalizedSelection.h"
#include "base/WorkerPool.h"
#include "platform/FileStat.h"
#include "platform/FileSystemKind.h"
#include "platform/Volumes.h"
#include "scan/DiskScannerWalk.h"
#include "scan/FolderPrefetcher.h"
#include "scan/ScanIndexDatabase.h"
#include "scan/ScanIndexWriter.h"
#include "scan/ScanTemporaryFile.h"
#include "scan/ScanVolume.h"
#include "scan/TreeArena.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace brimvale {

using scanwalk::usableCores;

DiskScanOptions folderScanOptions(bool skipHiddenFiles)
{
    DiskScanOptions options;
    options.skipHiddenFiles = skipHiddenFiles;
    // A link is never followed; it counts as the file it is, as `du` counts it: a long target takes a block
    // of its own.
    options.skipSymbolicLinks = false;
    options.maximumRetainedFiles = screenRetainedFileBudget;
    return options;
}

DiskScannerFailure::DiskScannerFailure(Kind kind)
    : BrimvaleError(QStringLiteral("The selected scan root could not be registered safely.")), m_kind(kind)
{}

namespace {

// Bounds on the read-ahead helpers. Without an index, for machines with many cores: they all share one
// queue (measured up to eight cores, where six, seven and eight helpers were alike). While an index is
// written, its writer sets the pace: on a whole disk four helpers were as fast as six, and each one more
// kept another megabyte or two at the peak.
constexpr unsigned maximumPrefetchHelpers = 8;
constexpr unsigned maximumPrefetchHelpersWithIndex = 4;

// Threads that read folders ahead of the walk. The kernel's listing and measuring is most of a walk and
// spreads over the cores: the helpers get every core the process may use but the walk's own and, while an
// index is written, the writer's (a whole disk on eight cores took 0.62 of the time with seven helpers
// that it took with three). Never fewer than two: the walk waits for them often enough to leave its core to
// a second one (on two cores two helpers took 0.61 of the time of one).
unsigned prefetchHelperCount(bool writingIndex)
{
    const unsigned cores = usableCores();
    const unsigned others = writingIndex ? 2 : 1;
    const unsigned most = writingIndex ? maximumPrefetchHelpersWithIndex : maximumPrefetchHelpers;
    return std::clamp(cores, others + 2, others + most) - others;
}

/// The innermost folder that holds every one of `paths` (standardised, absolute).
std::string commonFolder(const std::vector<std::string>& paths)
{
    std::string common =
        paths.empty() ? std::string("/") : std::filesystem::path(paths.front()).parent_path().native();
    for (const auto& path : paths)
        while (common != "/" && !isSameOrInsideText(path, common))
            common = std::filesystem::path(common).parent_path().native();
    return common;
}

/// Makes a scan's temporary file beside `indexUrl` (`lock` holds it while the scanner lives) and opens it
/// for writing as `writing` says, with the writer that fills it. `file` names it as soon as it exists, so
/// the caller's clean-up removes it whatever fails after.
void openTemporaryIndex(const std::filesystem::path& indexUrl, ScanIndexDatabase::Writing writing,
                        std::optional<ScanTemporaryFile>& lock, std::optional<std::filesystem::path>& file,
                        std::unique_ptr<ScanIndexDatabase>& index, std::unique_ptr<ScanIndexWriter>& writer)
{
    ScanTemporaryFile::prepareFolder(indexUrl);
    lock = ScanTemporaryFile::create(indexUrl, "scan-");
    file = lock->path();
    index = std::make_unique<ScanIndexDatabase>(*file, true, writing);
    writer = std::make_unique<ScanIndexWriter>(*index);
}

/// Records in the committed `index` the device of the root at `rootPath`, the mount point of its volume and
/// the volume's identity (`ScanVolume`), so that a restore knows the volume even when it is not mounted then,
/// or another is mounted in its place.
void writeVolume(ScanIndexDatabase& index, const std::string& rootPath)
{
    const auto volume = ScanVolume::of(rootPath);
    FileStat stat;
    if (!volume || statPath(rootPath, stat))
        return;
    volume->writeTo(index, stat.identity.device);
}

} // namespace

DiskScanner::DiskScanner(std::optional<std::filesystem::path> indexUrl) : m_indexUrl(std::move(indexUrl)) {}

QString DiskScanner::indexFailureReason(const BrimvaleError& failure) const
{
    const auto* indexFailure = dynamic_cast<const ScanIndexDatabase::Failure*>(&failure);
    if (!indexFailure)
        return failure.message(); // the system's words, naming the folder or file
    // A full disk is said as such, naming the volume: what the library reports ("database or disk is full",
    // or after it "database disk image is malformed") concerns a file that goes with the failed write.
    // Looked at while the partial file still takes its room; a file size limit, with room left, keeps the
    // library's words, about the index the scan was to replace.
    const auto folder = m_indexUrl->parent_path();
    if (indexFailure->stoppedAtFreeSpaceFloor())
        return notEnoughSpaceForIndex(folder).message();
    constexpr std::uint64_t nearlyFull = 1024 * 1024;
    if (const auto capacity = volumeCapacity(folder);
        indexFailure->isDiskFull() && capacity && capacity->available < nearlyFull)
        return notEnoughSpaceForIndex(folder).message();
    return ScanIndexDatabase::Failure(indexFailure->detail(), *m_indexUrl).message();
}

DiskScanner::~DiskScanner() = default;

ScanResult DiskScanner::scan(const std::filesystem::path& root, const DiskScanOptions& options,
                             std::stop_token stop)
{
    return scan(root, options, std::move(stop), ProgressObserver());
}

ScanResult DiskScanner::scan(const std::filesystem::path& root, const DiskScanOptions& options,
                             std::stop_token stop, const ProgressObserver& progress)
{
    m_errors.clear();
    m_retainedFileNodes = 0;
    m_visitedDirectoryIdentities.clear();
    m_countedLinks.clear();
    m_visitedDirectoryIdentities.reserve(16 * 1024); // a disk has tens of thousands: no rehash for the first
    const auto started = std::chrono::steady_clock::now();
    const std::string rootPath = standardizedPath(std::filesystem::absolute(root)).native();

    std::optional<std::filesystem::path> temporaryFile;
    std::unique_ptr<ScanIndexDatabase> index;
    std::unique_ptr<ScanIndexWriter> writer;
    // Runs on every way out: the writer stops, the connection closes (an uncommitted transaction is lost)
    // and the temporary file goes; after a successful move it is no longer there.
    struct CleanUp
    {
        std::unique_ptr<ScanIndexWriter>& writer;
        std::unique_ptr<ScanIndexDatabase>& index;
        std::optional<std::filesystem::path>& file;
        void operator()()
        {
            writer.reset();
            index.reset();
            if (file) {
                removeFileQuietly(*file);
                removeFileQuietly(file->native() + "-journal");
                file.reset();
            }
        }
        ~CleanUp() { (*this)(); }
    } cleanUp{writer, index, temporaryFile};

    // An index that cannot be written (a data folder that is full, read-only or no folder at all) costs the
    // saved copy, never the scan: the walk goes on, or on without it, and the result says why it was not
    // saved. The index in place stays as it was.
    if (m_indexUrl)
        m_ownIndexFolder = standardizedPath(std::filesystem::absolute(*m_indexUrl).parent_path()).native();
    std::optional<QString> indexFailure;
    const auto abandonIndex = [&](const BrimvaleError& failure) {
        indexFailure = indexFailureReason(failure);
        cleanUp();
        m_temporaryFile.reset();
    };
    if (m_indexUrl) {
        try {
            openTemporaryIndex(*m_indexUrl, ScanIndexDatabase::Writing::scanFile, m_temporaryFile,
                               temporaryFile, index, writer);
        } catch (const BrimvaleError& failure) {
            abandonIndex(failure);
        }
    }
    // No walk enters the kernel's own file systems (/proc and the like), whatever its root.
    DiskScanOptions walkOptions = options;
    for (auto& point : pseudoFileSystemsWithin(rootPath))
        walkOptions.excludedPathPrefixes.push_back(std::move(point));
    // The helpers live as long as the walk; its frames go before them.
    // The descriptors of the walk and its helpers stay within a share of the process's limit, at any depth.
    const auto descriptors = ScanDescriptorBudget::forProcess();
    std::optional<FolderPrefetcher> prefetcher(std::in_place, walkOptions,
                                               prefetchHelperCount(writer != nullptr), descriptors);
    Walk walk(*this, walkOptions, stop, &progress, writer.get(), descriptors);
    if (options.readLog)
        options.readLog->beginWalk();
    FileNodePtr rootNode = walk.run(rootPath, *prefetcher);
    // Done with: the threads that give the kept files their nodes take up the memory the helpers' listings
    // left free, instead of new memory of their own.
    prefetcher.reset();

    if (stop.stop_requested())
        throw CancellationError();
    if (!rootNode)
        throw DiskScannerFailure(DiskScannerFailure::Kind::duplicateOrUnavailableRoot);
    walk.finishKeptFiles();

    if (writer)
        writer->close(); // the index completes itself while the tree is finished
    rootNode->calculateSize();
    rootNode->sortChildrenBySize();

    // One moment for the index and the result, so a saved scan loads with the date it was shown with.
    const QDateTime finished = QDateTime::currentDateTimeUtc();
    if (writer) {
        try {
            const auto failure = writer->finish();
            writer.reset();
            if (failure)
                throw *failure;
            index->writeMeta(rootPath, options.skipHiddenFiles, walk.unreadable(), finished);
            writeVolume(*index, rootPath);
            index.reset();
            // A scan cancelled meanwhile (its volume may have stopped answering just now) replaces nothing:
            // its caller has moved on.
            if (stop.stop_requested())
                throw CancellationError();
            if (::rename(temporaryFile->c_str(), m_indexUrl->c_str()) != 0)
                throw SystemError::aboutFile(errno, *m_indexUrl);
            temporaryFile.reset();
        } catch (const CancellationError&) {
            throw;
        } catch (const BrimvaleError& failure) {
            abandonIndex(failure);
        }
    }

    if (progress)
        progress(walk.progress(true));

    ScanResult result;
    result.id = newNodeId();
    result.rootNode = rootNode;
    result.scanDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.scanDate = finished;
    result.totalSize = rootNode->size();
    std::tie(result.totalFiles, result.totalDirectories) = rootNode->countFilesAndDirectories();
    result.rootPath = root;
    result.errors = std::move(m_errors);
    m_errors.clear();
    result.indexFailure = std::move(indexFailure);
    if (m_indexUrl && !result.indexFailure) {
        writeIndexFolderAgain(*m_indexUrl, options);
        measureIndexFolderAgain(result, *m_indexUrl, options);
    }
    if (const auto capacity = volumeCapacity(rootNode->path())) {
        result.volumeCapacity = static_cast<std::int64_t>(capacity->total);
        result.volumeAvailable = static_cast<std::int64_t>(capacity->available);
        result.volumeUsed = static_cast<std::int64_t>(capacity->used);
    }
    return result;
}

void DiskScanner::measureIndexFolderAgain(ScanResult& result, const std::filesystem::path& indexFile,
                                          const DiskScanOptions& options)
{
    if (!result.rootNode)
        return;
    const std::string folder = standardizedPath(std::filesystem::absolute(indexFile).parent_path()).native();
    // The folders from the root down to the index's.
    std::vector<FileNodePtr> chain{result.rootNode};
    if (!isSameOrInsideText(folder, result.rootNode->path()))
        return;
    while (chain.back()->path() != folder) {
        FileNodePtr next;
        for (const auto& child : chain.back()->children()) {
            if (child->isDirectory() && isSameOrInsideText(folder, child->path())) {
                next = child;
                break;
            }
        }
        if (!next)
            return; // left out of the scan (hidden, excluded) or not there when it ran
        chain.push_back(std::move(next));
    }
    ScanResult measured;
    try {
        DiskScanner measurer(std::nullopt);
        measurer.m_ownIndexFolder = folder;
        measured = measurer.scan(folder, options, {});
    } catch (const BrimvaleError&) {
        return; // the tree keeps what the walk met
    }
    FileNode& node = *chain.back();
    const auto [filesBefore, foldersBefore] = node.countFilesAndDirectories();
    const auto [files, folders] = measured.rootNode->countFilesAndDirectories();
    const std::int64_t change = measured.rootNode->size() - node.size();
    node.replaceChildren(measured.rootNode->children());
    node.setOwnSize(measured.rootNode->ownSize());
    node.setSize(measured.rootNode->size());
    for (auto above = chain.rbegin() + 1; above != chain.rend(); ++above)
        (*above)->setSize((*above)->size() + change);
    for (const auto& at : chain)
        at->sortOwnChildrenBySize();
    result.totalSize += change;
    result.totalFiles += files - filesBefore;
    result.totalDirectories += folders - foldersBefore;
}

std::vector<DiskScanner::ItemScan> DiskScanner::scanItems(const std::vector<std::filesystem::path>& paths,
                                                          const DiskScanOptions& options,
                                                          std::stop_token stop,
                                                          const ProgressObserver& progress)
{
    if (!m_indexUrl)
        throw ScanIndexDatabase::Failure(QStringLiteral("The index is not open for writing."));
    m_ownIndexFolder = standardizedPath(std::filesystem::absolute(*m_indexUrl).parent_path()).native();
    m_errors.clear();
    m_retainedFileNodes = 0;
    m_visitedDirectoryIdentities.clear();
    m_countedLinks.clear();
    std::vector<std::string> itemPaths;
    for (const auto& path : paths)
        itemPaths.push_back(standardizedPath(std::filesystem::absolute(path)).native());

    std::optional<std::filesystem::path> temporaryFile;
    std::unique_ptr<ScanIndexDatabase> index;
    std::unique_ptr<ScanIndexWriter> writer;
    struct CleanUp
    {
        std::unique_ptr<ScanIndexWriter>& writer;
        std::unique_ptr<ScanIndexDatabase>& index;
        std::optional<std::filesystem::path>& file;
        ~CleanUp()
        {
            writer.reset();
            index.reset();
            if (file)
                removeFileQuietly(*file);
        }
    } cleanUp{writer, index, temporaryFile};
    // Nothing can be merged without the file: the refresh says why, in the words a scan would use.
    try {
        openTemporaryIndex(*m_indexUrl, ScanIndexDatabase::Writing::companionFile, m_temporaryFile,
                           temporaryFile, index, writer);
    } catch (const BrimvaleError& failure) {
        throw BrimvaleError(indexFailureReason(failure));
    }

    // Only the rows are wanted: every file is folded, so no file node is made. The walk never enters the
    // kernel's own file systems below any of the items.
    DiskScanOptions walkOptions = options;
    walkOptions.maximumRetainedFiles = 0;
    for (const auto& path : itemPaths)
        for (auto& point : pseudoFileSystemsWithin(path))
            walkOptions.excludedPathPrefixes.push_back(std::move(point));
    // One set of helpers for every folder: starting and stopping them per folder would cost a refresh of
    // many small folders more than their rows.
    const auto descriptors = ScanDescriptorBudget::forProcess();
    FolderPrefetcher prefetcher(walkOptions, prefetchHelperCount(true), descriptors);
    Walk walk(*this, walkOptions, stop, &progress, writer.get(), descriptors);

    std::vector<ItemScan> scans;
    for (const auto& path : itemPaths) {
        if (stop.stop_requested())
            throw CancellationError();
        ItemScan item;
        item.path = path;
        const std::size_t errorsBefore = m_errors.size();
        FileStat stat;
        if (const auto error = statPath(path, stat)) {
            item.failure = std::make_shared<SystemError>(error.value());
        } else if (!stat.isDirectory) {
            if (!(options.skipSymbolicLinks && stat.isSymbolicLink))
                walk.writeItem(path, stat);
        } else {
            try {
                if (!walk.run(path, prefetcher))
                    item.failure = std::make_shared<DiskScannerFailure>(
                        DiskScannerFailure::Kind::duplicateOrUnavailableRoot);
            } catch (const SystemError& failure) {
                // Gone or unreadable since it was looked at: nothing of it was written.
                item.failure = std::make_shared<SystemError>(failure);
            }
        }
        item.errors.assign(m_errors.begin() + static_cast<std::ptrdiff_t>(errorsBefore), m_errors.end());
        scans.push_back(std::move(item));
    }
    if (stop.stop_requested())
        throw CancellationError();

    writer->close();
    try {
        const auto failure = writer->finish();
        writer.reset();
        if (failure)
            throw *failure;
        index->writeMeta(commonFolder(itemPaths), options.skipHiddenFiles, walk.unreadable());
        index.reset();
        if (::rename(temporaryFile->c_str(), m_indexUrl->c_str()) != 0)
            throw SystemError::aboutFile(errno, *m_indexUrl);
        temporaryFile.reset();
    } catch (const BrimvaleError& failure) {
        throw BrimvaleError(indexFailureReason(failure));
    }
    m_errors.clear();
    return scans;
}

} // namespace brimvale
