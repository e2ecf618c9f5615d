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

#include <QLocale>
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

using scanwalk::millisecondsOf;
using scanwalk::systemError;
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

// A folder whose descriptor was given back is reached again through ".." of a folder below it, up to this
// many levels in one open: "../" as many times stays well within what a path may hold.
constexpr std::size_t maximumLevelsUp = 1024;

// A folder that cannot be opened for want of descriptors (the process's or the system's) is tried again
// after the walk gave back what it can, waiting a little longer each time: other threads may be closing
// theirs. Only after all of these is it an unreadable folder.
constexpr int openAttempts = 12;
constexpr std::chrono::milliseconds longestOpenPause{200};

bool isOutOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE;
}

// Opens `name` below `directoryFd` and makes sure it is still the folder the walk listed as `expected`:
// ESTALE when it was moved or replaced while the walk was below it. 0 or the error number.
int openIfStillListed(int directoryFd, const char* name, const FileIdentity& expected,
                      DirectoryHandle& opened)
{
    std::error_code error;
    auto handle = DirectoryHandle::openAt(directoryFd, name, error);
    if (error)
        return error.value();
    FileStat stat;
    if (const auto statError = statAt(handle.fd(), ".", stat))
        return statError.value();
    if (!(stat.identity == expected))
        return ESTALE;
    opened = std::move(handle);
    return 0;
}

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

double secondsOf(const FileTime& time)
{
    return static_cast<double>(time.seconds) + time.nanoseconds / 1e9;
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

std::int64_t ownSizeOf(const FileStat& stat)
{
    return static_cast<std::int64_t>(stat.allocatedSize.value_or(0));
}

} // namespace

FileNodePtr DiskScanner::Walk::run(const std::string& rootPath, FolderPrefetcher& prefetcher)
{
    m_currentPath = rootPath;
    // The root is the one path given whole to the kernel; a symbolic link naming it is followed, as a user
    // who picks a linked folder means its contents.
    const int fd = ::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw SystemError(errno);
    DirectoryHandle root(fd);
    FileStat rootStat;
    if (const auto error = statAt(root.fd(), ".", rootStat))
        throw SystemError(error.value());

    checkCancelled();
    if (!registerDirectoryIdentity(rootStat.identity))
        return nullptr;
    QString name;
    if (rootPath == "/")
        name = volumeName("/");
    // The helpers outlive this walk: on every way out the frames go first, dropping what was read ahead
    // below them.
    m_prefetcher = &prefetcher;
    struct Forget
    {
        FolderPrefetcher*& prefetcher;
        std::vector<Frame>& stack;
        ~Forget()
        {
            stack.clear(); // drops what was read ahead below unfinished folders while the helpers run
            prefetcher = nullptr;
        }
    } forget{m_prefetcher, m_stack};

    m_folderPath = rootPath;
    Frame frame{FileNode::makeDirectory(rootPath, name),
                rootPath.size(),
                rootStat.identity,
                ++m_lastFolderNumber,
                {}};
    frame.node->setOwnSize(ownSizeOf(rootStat));
    m_bytesScanned += frame.node->ownSize();
    frame.listing = readFolder(std::move(root), rootPath, m_options);
    if (frame.listing.error)
        recordListingError(frame);
    else
        prefetcher.offerSubfolders(frame.listing, rootPath, rootStat.identity);
    frame.holdsOwnIndex = rootPath == m_scanner.m_ownIndexFolder;
    m_stack.push_back(std::move(frame));

    for (;;) {
        Frame& top = m_stack.back();
        if (top.next == top.listing.entries.size()) {
            if (!top.listing.complete) {
                readNextPartOf(top);
                continue;
            }
            if (top.listing.error)
                recordListingError(top); // a part read when the folder gave its descriptor back failed
            auto finished = leaveFolder();
            if (m_stack.empty())
                return finished;
            m_stack.back().node->appendChild(std::move(finished));
            continue;
        }
        checkCancelled();
        const auto index = static_cast<std::uint32_t>(top.next++);
        FolderEntry& entry = top.listing.entries[index];
        if (entry.statError) {
            recordError(childPath(m_folderPath, top.listing.name(entry)), entry.statError, top.number,
                        top.listing.name(entry));
            continue;
        }
        if (m_options.skipSymbolicLinks && entry.stat.isSymbolicLink)
            continue;
        // A scan's index being written (this one's, or a refresh's beside it) is no part of what is on disk
        // once the writing ends; the index in place is measured again after (measureIndexFolderAgain).
        if (top.holdsOwnIndex && !entry.stat.isDirectory &&
            ScanTemporaryFile::isTemporaryName(top.listing.name(entry)))
            continue;
        if (entry.stat.isDirectory)
            enterFolder(entry, index); // may grow the stack: `top` is not used after this
        else
            handleFile(top, entry);
    }
}

void DiskScanner::Walk::writeItem(const std::string& path, const FileStat& stat)
{
    const auto allocated = static_cast<std::int64_t>(stat.allocatedSize.value_or(stat.size.value_or(0)));
    std::optional<FileIdentity> link;
    bool elsewhere = false;
    if (stat.hardLinkCount > 1) {
        link = stat.identity;
        elsewhere = !m_scanner.m_countedLinks.insert(stat.identity);
    }
    if (m_writer) {
        ScanIndexDatabase::NodeRow row;
        row.name = path;
        row.size = allocated;
        row.logicalSize = static_cast<std::int64_t>(stat.size.value_or(0));
        row.modified = stat.modified ? std::optional(secondsOf(*stat.modified)) : std::nullopt;
        row.link = link;
        row.countedElsewhere = elsewhere;
        m_writer->add(row);
    }
    ++m_filesScanned;
    m_bytesScanned += elsewhere ? 0 : allocated;
}

void DiskScanner::Walk::enterFolder(FolderEntry& entry, std::uint32_t index)
{
    const std::size_t parentIndex = m_stack.size() - 1;
    const std::string_view name = m_stack[parentIndex].listing.name(entry);
    ++m_directoriesScanned;
    if (m_directoriesScanned % 10 == 0 && reportIsDue())
        report(childPath(m_folderPath, name));

    checkCancelled();
    // A folder reached a second time (a bind mount, a second path to the same folder) is not entered again,
    // and nothing read ahead below it is kept.
    if (!registerDirectoryIdentity(entry.stat.identity)) {
        entry.prefetch.reset();
        return;
    }

    auto prefetched = m_prefetcher->take(entry);
    if (m_folderPath.size() != 1) // "/" + name, not "//" + name
        m_folderPath += '/';
    m_folderPath += name;
    Frame frame{FileNode::makeDirectory(*m_stack[parentIndex].node, name),
                m_folderPath.size(),
                entry.stat.identity,
                ++m_lastFolderNumber,
                {}};
    frame.parentNumber = m_stack[parentIndex].number;
    // A folder's own blocks count, as `du` counts them (on most file systems a listing's block or more).
    frame.node->setOwnSize(ownSizeOf(entry.stat));
    m_bytesScanned += frame.node->ownSize();
    const std::string& folderPath = m_folderPath;
    int error = 0;
    if (prefetched)
        frame.listing = std::move(*prefetched);
    else
        error = openFolder(parentIndex, name, frame.listing);
    if (error) {
        // The folder stays in the tree, empty, and gets its row.
        frame.listing = {};
        frame.listing.error = error;
    }
    if (frame.listing.error) {
        recordListingError(frame);
    } else if (!frame.listing.subfoldersOffered) {
        const FolderListing& parent = m_stack[parentIndex].listing;
        frame.listing.order = subfolderOrder(parent.order, parent.firstIndex + index);
        m_prefetcher->offerSubfolders(frame.listing, folderPath, frame.identity);
    }
    frame.holdsOwnIndex = folderPath == m_scanner.m_ownIndexFolder;
    m_stack.push_back(std::move(frame));
    if (m_stack.size() > m_descriptors.walkOpen + 1)
        giveBackDescriptor(m_stack[m_stack.size() - 1 - m_descriptors.walkOpen]);
}

// Opens and reads the folder `name` of the folder at `parentIndex` (the innermost) into `listing`; the
// error that kept it from being opened, else 0. Out of descriptors, the walk gives back all it can and tries
// again, for a while, before the folder counts as unreadable.
int DiskScanner::Walk::openFolder(std::size_t parentIndex, std::string_view name, FolderListing& listing)
{
    std::chrono::milliseconds pause{1};
    for (int attempt = 1;; ++attempt) {
        int error = reopen(parentIndex);
        if (!error) {
            std::error_code openError;
            auto handle = DirectoryHandle::openAt(m_stack[parentIndex].listing.handle->fd(), name.data(),
                                                  openError); // NUL-terminated
            if (!openError) {
                listing = readFolder(std::move(handle), m_folderPath, m_options);
                return 0;
            }
            error = openError.value();
        }
        if (!isOutOfDescriptors(error) || attempt == openAttempts)
            return error;
        giveBackDescriptorsFor(parentIndex);
        checkCancelled();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, longestOpenPause);
    }
}

// Gives back every descriptor the walk holds but the root's and the one of the folder at `keptIndex`, and
// closes the folders that wait for a helper to close them.
void DiskScanner::Walk::giveBackDescriptorsFor(std::size_t keptIndex)
{
    m_prefetcher->closeDisposed();
    for (std::size_t index = 1; index < m_stack.size(); ++index) {
        if (index != keptIndex)
            giveBackDescriptor(m_stack[index]);
    }
}

void DiskScanner::Walk::handleFile(Frame& frame, const FolderEntry& entry)
{
    const FileStat& stat = entry.stat;
    // Linux has one allocated and one logical size; the first present of them, else 0.
    const auto allocated = static_cast<std::int64_t>(stat.allocatedSize.value_or(stat.size.value_or(0)));
    const auto logical = static_cast<std::int64_t>(stat.size.value_or(0));
    const std::string_view name = frame.listing.name(entry);
    // A file with several names counts once, at the first name the walk meets, as `du` counts it; a later
    // name keeps its own size for the list but adds nothing to its folders. Only such files are kept in the
    // set, so a tree without hard links pays nothing for it.
    std::optional<FileIdentity> link;
    bool elsewhere = false;
    if (stat.hardLinkCount > 1) {
        link = stat.identity;
        elsewhere = !m_scanner.m_countedLinks.insert(stat.identity);
    }
    const std::int64_t counted = elsewhere ? 0 : allocated;
    if (m_writer) {
        ScanIndexDatabase::NodeRow row;
        row.parent = frame.number;
        row.name = name;
        row.size = allocated;
        row.logicalSize = logical;
        row.modified = stat.modified ? std::optional(secondsOf(*stat.modified)) : std::nullopt;
        row.link = link;
        row.countedElsewhere = elsewhere;
        row.symbolicLink = stat.isSymbolicLink;
        m_writer->add(row);
    }

    ++m_filesScanned;
    m_bytesScanned += counted;

    if (m_budget) {
        ++frame.files;
        frame.fileBytes += counted;
        if (!keepIfLargest(frame, entry, name, allocated, counted, elsewhere) && !stat.isSymbolicLink)
            frame.longestFolded = std::max(frame.longestFolded, logical);
    } else {
        auto node =
            FileNode::makeFile(*frame.node, name, allocated, logical,
                               stat.modified ? std::optional(millisecondsOf(*stat.modified)) : std::nullopt);
        node->setCountedElsewhere(elsewhere);
        node->setSymbolicLink(stat.isSymbolicLink);
        frame.node->appendChild(std::move(node));
        ++m_scanner.m_retainedFileNodes;
    }
    if ((m_filesScanned + m_directoriesScanned) % 500 == 0 && reportIsDue())
        report(childPath(m_folderPath, name)); // `frame` is the innermost folder
}

// The walk has taken every entry of the part it holds: the next part of the folder takes its place.
void DiskScanner::Walk::readNextPartOf(Frame& frame)
{
    checkCancelled();
    const std::string path = pathOf(frame);
    readNextPart(frame.listing, path, m_options);
    frame.next = 0;
    if (frame.listing.error)
        recordListingError(frame);
    else if (!frame.listing.entries.empty())
        m_prefetcher->offerSubfolders(frame.listing, path, frame.identity);
}

// A folder whose listing failed gets one error, when the walk meets the failure; the entries read before it
// stay.
void DiskScanner::Walk::recordListingError(Frame& frame)
{
    if (frame.listingErrorRecorded)
        return;
    frame.listingErrorRecorded = true;
    const std::string path = pathOf(frame);
    const std::string_view name =
        frame.parentNumber == 0 ? std::string_view(path) : std::string_view(path).substr(path.rfind('/') + 1);
    recordError(path, frame.listing.error, frame.parentNumber, name);
}

// Bounds the descriptors a deep walk holds: a folder far above the innermost one gives its descriptor back
// and is reopened from an open ancestor if it is needed again. The rest of its entries can only be read
// through its own descriptor, so they are read first (a failure is recorded when the walk gets back to it).
void DiskScanner::Walk::giveBackDescriptor(Frame& frame)
{
    if (!frame.listing.complete) // the path only where it is needed: a deep chain gives back at every level
        readNextPart(frame.listing, pathOf(frame), m_options, true);
    frame.listing.handle.reset();
}

// The name of the node that stands for `count` folded files. Most folders of a large tree fold a few
// dozen files each, and formatting a number in the user's locale costs more than the rest of leaving a
// folder: the names of small counts are made once.
QString DiskScanner::Walk::aggregateName(std::int64_t count)
{
    constexpr std::int64_t namesKept = 4096;
    const auto make = [&] {
        return QStringLiteral("Other scanned files (") + m_locale.toString(count) + QLatin1Char(')');
    };
    if (count >= namesKept)
        return make();
    const auto index = static_cast<std::size_t>(count);
    if (index >= m_aggregateNames.size())
        m_aggregateNames.resize(index + 1);
    QString& name = m_aggregateNames[index];
    if (name.isNull())
        name = make();
    return name;
}

void DiskScanner::Walk::appendAggregate(FileNode& folder, std::int64_t files, std::int64_t bytes,
                                        std::int64_t longest)
{
    if (files <= 0)
        return;
    auto aggregate = FileNode::makeAggregate(folder, aggregateName(files), bytes, files);
    aggregate->setLogicalSize(longest);
    folder.appendChild(std::move(aggregate));
}

FileNodePtr DiskScanner::Walk::leaveFolder()
{
    Frame& frame = m_stack.back();
    FileNodePtr node = std::move(frame.node);
    std::int64_t size = node->ownSize() + frame.fileBytes; // the files without nodes of their own yet
    for (const auto& child : node->children())
        size += child->countedSize();
    node->setSize(size);
    if (m_budget) {
        // A folder none of whose files is among the largest so far has its summary now; the others get
        // theirs when the walk ends (or when the last of their kept files drops out).
        // Files of the folder that were kept aside and dropped later are in its tally's longest.
        std::int64_t longest = frame.longestFolded;
        if (frame.tally != noTally)
            longest = std::max(longest, m_tallies[frame.tally].longestFolded);
        if (frame.tally != noTally && m_tallies[frame.tally].kept > 0) {
            FolderTally& tally = m_tallies[frame.tally];
            tally.left = true;
            tally.files = frame.files;
            tally.fileBytes = frame.fileBytes;
            tally.longestFolded = longest;
        } else {
            if (frame.tally != noTally)
                m_freeTallies.push_back(frame.tally);
            appendAggregate(*node, frame.files, frame.fileBytes, longest);
        }
    }
    if (m_writer) {
        ScanIndexDatabase::NodeRow row;
        row.folder = frame.number;
        row.size = size;
        row.ownSize = node->ownSize();
        if (m_stack.size() == 1) {
            row.name = m_folderPath; // the root: its whole path
        } else {
            const std::size_t parentLength = m_stack[m_stack.size() - 2].pathLength;
            row.parent = m_stack[m_stack.size() - 2].number;
            row.name = std::string_view(m_folderPath).substr(parentLength + (parentLength == 1 ? 0 : 1));
        }
        m_writer->add(row);
    }
    keepWayUp();
    m_prefetcher->dispose(std::move(frame.listing));
    m_stack.pop_back();
    if (!m_stack.empty())
        m_folderPath.resize(m_stack.back().pathLength);
    return node;
}

// The innermost folder is being left. When its parent gave its descriptor back, the walk keeps a way up to
// it from below: the folder being left, or the way up it already had, one level longer. A chain of folders
// is climbed without opening any; a folder is opened only when something more is opened inside it.
void DiskScanner::Walk::keepWayUp()
{
    const std::size_t leaving = m_stack.size() - 1;
    if (leaving == 0 || isOpen(leaving - 1)) {
        if (m_wayUp && m_wayUpFrame >= leaving)
            m_wayUp.reset();
        return;
    }
    if (isOpen(leaving)) {
        m_wayUp = m_stack[leaving].listing.handle;
        m_wayUpLevels = 1;
        m_wayUpFrame = leaving - 1;
        return;
    }
    if (!m_wayUp || m_wayUpFrame != leaving)
        return; // the way up, if any, already leads to the parent or above it
    if (m_wayUpLevels == maximumLevelsUp) {
        // Too many levels for one path: the folder being left is opened, and the way goes on from it.
        if (reopenFromBelow(leaving) != 0) {
            m_wayUp.reset(); // the parent is reopened by name if it is needed
            return;
        }
        m_wayUp = m_stack[leaving].listing.handle;
        m_wayUpLevels = 0;
    }
    ++m_wayUpLevels;
    m_wayUpFrame = leaving - 1;
}

// Opens the folder of frame `index`, the end of the way up, through ".." from the open folder below it; it
// must still be the folder that was listed (ESTALE otherwise), wherever it lies now.
int DiskScanner::Walk::reopenFromBelow(std::size_t index)
{
    std::string up;
    up.reserve(3 * m_wayUpLevels);
    for (std::size_t level = 0; level < m_wayUpLevels; ++level)
        up += level == 0 ? ".." : "/..";
    DirectoryHandle handle;
    if (const int error = openIfStillListed(m_wayUp->fd(), up.c_str(), m_stack[index].identity, handle))
        return error;
    m_stack[index].listing.handle = std::make_shared<DirectoryHandle>(std::move(handle));
    return 0;
}

// Makes sure the folder of frame `index` has an open descriptor. A folder that gave its descriptor back is
// reopened from below, by the way the walk kept up to it, else name by name from its nearest open ancestor;
// either way it must still be the folder that was listed.
int DiskScanner::Walk::reopen(std::size_t index)
{
    if (isOpen(index))
        return 0;
    if (m_wayUp && m_wayUpFrame == index) {
        const int error = reopenFromBelow(index);
        if (error == 0 || !isOutOfDescriptors(error))
            m_wayUp.reset();
        if (error == 0)
            return 0;
    }
    std::size_t open = index;
    while (open > 0 && !isOpen(open))
        --open;
    if (!isOpen(open))
        return EBADF;
    DirectoryHandle current;
    int currentFd = m_stack[open].listing.handle->fd();
    for (std::size_t level = open + 1; level <= index; ++level) {
        // The folder's name: its path after its parent's and the separator ("/" has none after it).
        const std::size_t parentLength = m_stack[level - 1].pathLength;
        const std::size_t start = parentLength + (parentLength == 1 ? 0 : 1);
        const std::string name = m_folderPath.substr(start, m_stack[level].pathLength - start);
        DirectoryHandle next;
        if (const int error = openIfStillListed(currentFd, name.c_str(), m_stack[level].identity, next))
            return error;
        current = std::move(next);
        currentFd = current.fd();
    }
    m_stack[index].listing.handle = std::make_shared<DirectoryHandle>(std::move(current));
    return 0;
}

// ---- DiskScanner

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
            if (::rename(temporaryFile->c_str(), m_indexUrl->c_str()) != 0)
                throw SystemError::aboutFile(errno, *m_indexUrl);
            temporaryFile.reset();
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
