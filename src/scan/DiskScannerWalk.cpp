// The walk of one scan: entering, listing and leaving folders, files and their rows, the descriptors the
// walk holds and gives back (DiskScanner::Walk, DiskScannerWalk.h).

#include "scan/DiskScannerWalk.h"

#include "platform/FileStat.h"
#include "platform/Volumes.h"
#include "scan/FolderPrefetcher.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace brimvale {

using scanwalk::millisecondsOf;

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

double secondsOf(const FileTime& time)
{
    return static_cast<double>(time.seconds) + time.nanoseconds / 1e9;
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

} // namespace brimvale
