#include "scan/DiskScanner.h"

#include "base/FileHelpers.h"
#include "base/NormalizedSelection.h"
#include "base/WorkerPool.h"
#include "platform/FileStat.h"
#include "platform/FileSystemKind.h"
#include "platform/Volumes.h"
#include "scan/FolderPrefetcher.h"
#include "scan/ScanIndexDatabase.h"
#include "scan/ScanIndexWriter.h"
#include "scan/ScanTemporaryFile.h"
#include "scan/TreeArena.h"

#include <QLocale>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace brimvale {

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
unsigned usableCores()
{
    unsigned cores = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = static_cast<unsigned>(CPU_COUNT(&allowed));
    return std::max(cores, 1u);
}

unsigned prefetchHelperCount(bool writingIndex)
{
    const unsigned cores = usableCores();
    const unsigned others = writingIndex ? 2 : 1;
    const unsigned most = writingIndex ? maximumPrefetchHelpersWithIndex : maximumPrefetchHelpers;
    return std::clamp(cores, others + 2, others + most) - others;
}

std::shared_ptr<const BrimvaleError> systemError(int errorNumber)
{
    return std::make_shared<SystemError>(errorNumber);
}

double secondsOf(const FileTime& time)
{
    return static_cast<double>(time.seconds) + time.nanoseconds / 1e9;
}

std::int64_t millisecondsOf(const FileTime& time)
{
    return time.seconds * 1000 + time.nanoseconds / 1'000'000;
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

std::int64_t ownSizeOf(const FileStat& stat)
{
    return static_cast<std::int64_t>(stat.allocatedSize.value_or(0));
}

/// Counts the files of a walk by size class (a quarter of a power of two each), to turn away at once a file
/// that can never be among the largest: one smaller than the least size of a class at or above which the
/// budget's number of files lie already.
class SizeClasses
{
public:
    /// Counts a file of `size`; false when at least `budget` files counted before are larger.
    bool mayBeAmongLargest(std::int64_t size, std::uint64_t budget)
    {
        const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
        const std::size_t sizeClass = classOf(bytes);
        if (sizeClass < m_floor)
            return false;
        ++m_counts[sizeClass];
        ++m_atOrAboveFloor;
        // Raise the floor while the classes above it still hold the budget's number of files.
        while (m_floor + 1 < classCount && m_atOrAboveFloor - m_counts[m_floor] >= budget) {
            m_atOrAboveFloor -= m_counts[m_floor];
            ++m_floor;
        }
        return true;
    }

private:
    static constexpr std::size_t classCount = 4 * 64;

    // 0 for 0 to 3 bytes; above, four classes for each power of two, by the two bits after the leading one.
    static std::size_t classOf(std::uint64_t bytes)
    {
        if (bytes < 4)
            return 0;
        const auto power = static_cast<std::size_t>(63 - __builtin_clzll(bytes));
        return power * 4 + static_cast<std::size_t>((bytes >> (power - 2)) & 3);
    }

    std::array<std::uint64_t, classCount> m_counts{};
    std::size_t m_floor = 0;            // no file below this class can be kept any more
    std::uint64_t m_atOrAboveFloor = 0; // files counted in the classes from the floor up
};

} // namespace

/// The state of one walk: the stack of open folders, the progress record and the index writer.
class DiskScanner::Walk
{
public:
    Walk(DiskScanner& scanner, const DiskScanOptions& options, const std::stop_token& stop,
         const ProgressObserver* observer, ScanIndexWriter* writer, const ScanDescriptorBudget& descriptors)
        : m_scanner(scanner), m_options(options), m_stop(stop), m_descriptors(descriptors),
          m_observer(observer && *observer ? observer : nullptr), m_writer(writer),
          m_budget(options.maximumRetainedFiles
                       ? std::optional(std::max<std::int64_t>(*options.maximumRetainedFiles, 0))
                       : std::nullopt)
    {}

    /// Walks the folder at the standardised absolute `rootPath`, with `prefetcher` reading ahead (made with
    /// the walk's options); nothing when the root was already registered. Under a budget the tree holds its
    /// kept files only once `finishKeptFiles` has run. A walk may run several roots in turn: its counts and
    /// folder numbers go on from one to the next.
    FileNodePtr run(const std::string& rootPath, FolderPrefetcher& prefetcher);

    /// Writes the file row of the item at the standardised absolute `path` (not a folder), measured as
    /// `stat` says, as a top row of its own; counted as a file of the walk.
    void writeItem(const std::string& path, const FileStat& stat);

    /// Under a budget: gives the largest files of the walk their nodes, each among its folder's children
    /// where the walk met it, and every other file of a folder to the folder's summary node. Sizes above
    /// are as the walk left them: the files were counted when they were met.
    void finishKeptFiles();

    /// The items the walk could not read, as the index keeps them, in the order met.
    const std::vector<ScanIndexDatabase::UnreadableRow>& unreadable() const { return m_unreadable; }

    /// The progress record as it stands, its path that of the last report (the root before the first).
    ScanProgress progress(bool complete) const
    {
        return {m_currentPath, m_filesScanned, m_directoriesScanned, m_bytesScanned, complete};
    }

private:
    struct Frame
    {
        FileNodePtr node;
        std::size_t pathLength = 0; // the folder's path is the first this many bytes of m_folderPath
        FileIdentity identity;
        std::int64_t number = 0;       // the folder's number in the index, given as it is entered
        FolderListing listing;
        std::size_t next = 0;
        // Under a budget no file gets its node while walking: the folder's files are counted here, and the
        // largest of the walk are kept aside (see KeptFile) until the walk ends.
        std::int64_t files = 0;
        std::int64_t fileBytes = 0; // what they count (another name of a file counted elsewhere adds nothing)
        bool listingErrorRecorded = false;
        bool holdsOwnIndex = false;    // the folder of the scan's index: its temporary files are not listed
        std::uint32_t tally = noTally; // its FolderTally, once one of its files is kept
        std::int64_t parentNumber = 0; // its parent's number; 0 for a root of the walk
    };

    /// A file among the largest met so far, waiting for its node until the walk ends (a file pushed out by
    /// a larger one goes back to its folder's count). Its folder is in the tree by then, and its place
    /// among the folder's children is where the walk met it: after the subfolders finished before it. Kept
    /// small: a large tree has a record for many more files than the budget keeps in the end.
    struct KeptFile
    {
        std::int64_t logicalSize = 0;
        std::int64_t modifiedMSecs = 0;
        std::size_t nameStart = 0;  // its name, in m_keptNames
        std::uint32_t position = 0; // among the folder's children
        std::uint16_t nameLength = 0;
        bool modified = false; // `modifiedMSecs` is known
        bool countedElsewhere = false;
        bool symbolicLink = false;
    };

    /// The order of the files kept: by allocated size, then by walk order, as a restore of the index picks
    /// its files, so that a scan and a restore of it keep the same ones.
    struct Candidate
    {
        std::int64_t size = 0;
        std::int64_t sequence = 0; // the file's place in the walk
        std::uint32_t slot = 0;    // its KeptFile
        std::uint32_t tally = 0;   // its folder's FolderTally: one folder's files share it while any is kept

        /// True when `a` is kept before `b`: larger, or as large and met earlier.
        static bool better(const Candidate& a, const Candidate& b)
        {
            return a.size != b.size ? a.size > b.size : a.sequence < b.sequence;
        }
    };

    static constexpr std::uint32_t noTally = std::numeric_limits<std::uint32_t>::max();

    /// The files of a folder that has files among those kept so far.
    struct FolderTally
    {
        FileNode* folder = nullptr; // in the tree, which owns it
        std::int64_t kept = 0;
        std::int64_t keptBytes = 0; // what the kept ones count
        bool left = false;          // the walk left the folder: its counts are below
        std::int64_t files = 0;
        std::int64_t fileBytes = 0;
    };

    void checkCancelled() const
    {
        if (m_stop.stop_requested())
            throw CancellationError();
    }
    bool registerDirectoryIdentity(const FileIdentity& identity)
    {
        return m_scanner.m_visitedDirectoryIdentities.insert(identity);
    }
    /// Records that the item `name` of the folder numbered `parentNumber` (a root of the walk: 0, `name` its
    /// whole path), at `path`, could not be read: an error of the scan and a row of the index.
    void recordError(const std::string& path, int errorNumber, std::int64_t parentNumber,
                     std::string_view name)
    {
        m_scanner.m_errors.push_back(ScanError::make(path, systemError(errorNumber)));
        ScanIndexDatabase::UnreadableRow row;
        if (parentNumber != 0)
            row.parent = parentNumber;
        row.name = name;
        row.error = errorNumber;
        m_unreadable.push_back(std::move(row));
    }

    /// Whether a report is to be made now: one is made at most once in each interval of the scanner's
    /// (and a clock is read only at the moments a report may be made).
    bool reportIsDue()
    {
        if (!m_observer)
            return false;
        const auto interval = m_scanner.m_progressInterval;
        if (interval <= std::chrono::steady_clock::duration::zero())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (m_lastReport && now - *m_lastReport < interval)
            return false;
        m_lastReport = now;
        return true;
    }
    /// Reports with `path` as the current one. The path is built only here: a walk keeps none per folder.
    void report(std::string path)
    {
        m_currentPath = std::move(path);
        (*m_observer)(progress(false));
    }

    QString aggregateName(std::int64_t count);
    void appendAggregate(FileNode& folder, std::int64_t files, std::int64_t bytes);
    void keepIfLargest(Frame& frame, const FolderEntry& entry, std::string_view name, std::int64_t allocated,
                       std::int64_t counted, bool elsewhere);
    std::size_t waitingLimit() const;
    void reserveKeptFiles();
    void dropBeyondBudget();
    void placeKeptNodes(const std::vector<std::pair<std::size_t, std::size_t>>& groups) const;
    void enterFolder(FolderEntry& entry, std::uint32_t index);
    /// The path of the folder of `frame`, as text of its own.
    std::string pathOf(const Frame& frame) const { return m_folderPath.substr(0, frame.pathLength); }
    void handleFile(Frame& frame, const FolderEntry& entry);
    void readNextPartOf(Frame& frame);
    void recordListingError(Frame& frame);
    void giveBackDescriptor(Frame& frame);
    FileNodePtr leaveFolder();
    void keepWayUp();
    bool isOpen(std::size_t index) const
    {
        const auto& handle = m_stack[index].listing.handle;
        return handle && handle->isOpen();
    }
    int reopen(std::size_t index);
    int reopenFromBelow(std::size_t index);
    int openFolder(std::size_t parentIndex, std::string_view name, FolderListing& listing);
    void giveBackDescriptorsFor(std::size_t keptIndex);

    DiskScanner& m_scanner;
    const DiskScanOptions& m_options;
    const std::stop_token& m_stop;
    const ScanDescriptorBudget m_descriptors;
    const ProgressObserver* m_observer; // null without one
    ScanIndexWriter* m_writer;
    const std::optional<std::int64_t> m_budget; // never negative
    FolderPrefetcher* m_prefetcher = nullptr;   // set during `run`
    std::vector<Frame> m_stack;
    // The way back to a folder of the stack that gave its descriptor back, kept while the walk climbs
    // towards it: an open folder below it, `m_wayUpLevels` levels down, and the folder's index in the stack.
    // Nothing is opened for a folder the walk only passes on the way up.
    std::shared_ptr<DirectoryHandle> m_wayUp;
    std::size_t m_wayUpLevels = 0;
    std::size_t m_wayUpFrame = 0;
    // The path of the innermost folder of the walk; every folder of the stack has its path at its start. The
    // nodes share their folders' paths instead of holding one each, so the walk keeps the text, and entering
    // a folder appends its name (leaving cuts it off): a level costs its name, not its depth.
    std::string m_folderPath;
    std::string m_currentPath; // of the last report
    std::optional<std::chrono::steady_clock::time_point> m_lastReport;
    // Under a budget: the files that may be among the largest, in no order (at most a quarter of the budget
    // more than it holds), their KeptFiles (a slot freed by a file that dropped out is used again) and
    // names, the counts of the folders they lie in (a tally freed likewise), and the last file kept when the
    // surplus was last dropped: a file no larger can never be kept. The records lie in an arena of huge
    // pages: they are many, and touched once each.
    const TreeArena::Use m_recordArena{TreeArena::create()};
    std::pmr::vector<Candidate> m_candidates{&*m_recordArena};
    std::pmr::vector<KeptFile> m_keptFiles{&*m_recordArena};
    std::vector<std::size_t> m_freeKeptFiles;
    std::string m_keptNames;
    // The names' bytes of the files waiting; the rest of m_keptNames is theirs that dropped.
    std::size_t m_waitingNameBytes = 0;
    std::vector<FolderTally> m_tallies;
    std::vector<std::uint32_t> m_freeTallies;
    std::optional<Candidate> m_keptThreshold;
    SizeClasses m_sizeClasses;
    const QLocale m_locale;                // the user's, for the counts in aggregate names
    std::vector<QString> m_aggregateNames; // by count of files, made once each (shared by the nodes)
    std::int64_t m_filesScanned = 0;
    std::int64_t m_directoriesScanned = 0;
    std::int64_t m_bytesScanned = 0;
    std::int64_t m_lastFolderNumber = 0;
    std::vector<ScanIndexDatabase::UnreadableRow> m_unreadable;
};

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
        keepIfLargest(frame, entry, name, allocated, counted, elsewhere);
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

// The largest files of the walk keep their nodes, whichever folder they lie in and whenever the walk meets
// them. A file that may be among them waits with the others, as a small record: once a quarter of the budget
// more than it holds are waiting, the largest of them stay and the rest go back to their folders' counts, in
// one linear pass rather than a heap's reordering for every file. Equal sizes keep the file met first.
void DiskScanner::Walk::keepIfLargest(Frame& frame, const FolderEntry& entry, std::string_view name,
                                      std::int64_t allocated, std::int64_t counted, bool elsewhere)
{
    if (*m_budget == 0)
        return;
    const Candidate candidate{allocated, m_filesScanned, 0, 0};
    if (!m_sizeClasses.mayBeAmongLargest(allocated, static_cast<std::uint64_t>(*m_budget)))
        return;
    if (m_keptThreshold && !Candidate::better(candidate, *m_keptThreshold))
        return;
    if (m_candidates.capacity() == 0)
        reserveKeptFiles();
    std::size_t slot = m_keptFiles.size();
    if (m_freeKeptFiles.empty()) {
        m_keptFiles.emplace_back();
    } else {
        slot = m_freeKeptFiles.back();
        m_freeKeptFiles.pop_back();
    }
    if (frame.tally == noTally) {
        if (m_freeTallies.empty()) {
            frame.tally = static_cast<std::uint32_t>(m_tallies.size());
            m_tallies.emplace_back();
        } else {
            frame.tally = m_freeTallies.back();
            m_freeTallies.pop_back();
            m_tallies[frame.tally] = {};
        }
        m_tallies[frame.tally].folder = frame.node.get();
    }
    m_candidates.push_back(candidate);
    m_candidates.back().slot = static_cast<std::uint32_t>(slot);
    m_candidates.back().tally = frame.tally;

    const FileStat& stat = entry.stat;
    KeptFile& kept = m_keptFiles[slot];
    kept.position = static_cast<std::uint32_t>(frame.node->children().size());
    kept.logicalSize = static_cast<std::int64_t>(stat.size.value_or(0));
    kept.modified = stat.modified.has_value();
    kept.modifiedMSecs = stat.modified ? millisecondsOf(*stat.modified) : 0;
    kept.nameStart = m_keptNames.size();
    kept.nameLength = static_cast<std::uint16_t>(name.size()); // one name: NAME_MAX bytes at most
    kept.countedElsewhere = elsewhere;
    kept.symbolicLink = stat.isSymbolicLink;
    m_keptNames.append(name);
    m_waitingNameBytes += name.size();
    FolderTally& tally = m_tallies[frame.tally];
    tally.kept += 1;
    tally.keptBytes += counted;

    if (m_candidates.size() >= waitingLimit())
        dropBeyondBudget();
}

// How many files may wait before the surplus is dropped: a quarter of the budget more than it holds. Each
// drop is a pass over them all; a larger surplus means fewer passes, but more memory touched for the records.
std::size_t DiskScanner::Walk::waitingLimit() const
{
    const auto budget = static_cast<std::uint64_t>(*m_budget);
    const std::uint64_t limit = budget + std::max<std::uint64_t>(budget / 4, 64);
    return static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max()));
}

// The records of the waiting files take their room once, before the first: grown by doubling, each size would
// be new memory to fault in, several times what they hold in the end (and faulting memory in is much of what
// a scan costs). Room not written to is never touched.
void DiskScanner::Walk::reserveKeptFiles()
{
    constexpr std::size_t mostReserved = std::size_t{1} << 20;
    const std::size_t room = std::min(waitingLimit(), mostReserved);
    m_candidates.reserve(room);
    m_keptFiles.reserve(room);
    m_keptNames.reserve(room * 64); // names are rarely longer; room beyond them is never touched
}

// Keeps the budget's largest of the waiting files; the others go back to their folders' counts.
void DiskScanner::Walk::dropBeyondBudget()
{
    const auto budget = static_cast<std::size_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(*m_budget), std::numeric_limits<std::size_t>::max()));
    if (m_candidates.size() <= budget)
        return;
    const auto last = m_candidates.begin() + static_cast<std::ptrdiff_t>(budget - 1);
    std::nth_element(m_candidates.begin(), last, m_candidates.end(), Candidate::better);
    for (auto out = last + 1; out != m_candidates.end(); ++out) {
        const KeptFile& file = m_keptFiles[out->slot];
        m_waitingNameBytes -= file.nameLength;
        FolderTally& tally = m_tallies[out->tally];
        tally.kept -= 1;
        tally.keptBytes -= file.countedElsewhere ? 0 : out->size;
        if (tally.kept == 0 && tally.left) {
            // None of the folder's files is kept any longer and the walk has left it: its summary is
            // final. Until the walk leaves it, the folder's own counts make it.
            appendAggregate(*tally.folder, tally.files, tally.fileBytes);
            m_freeTallies.push_back(out->tally);
        }
        m_freeKeptFiles.push_back(out->slot);
    }
    m_candidates.erase(last + 1, m_candidates.end());
    m_keptThreshold = *last;
    // The names of the files dropped stay where they are until they are most of the text: a tree of files
    // met in growing size would otherwise keep every name.
    if (m_keptNames.size() > 2 * m_waitingNameBytes + 65536) {
        std::string names;
        names.reserve(m_waitingNameBytes);
        for (const Candidate& kept : m_candidates) {
            KeptFile& file = m_keptFiles[kept.slot];
            const std::size_t start = names.size();
            names.append(m_keptNames, file.nameStart, file.nameLength);
            file.nameStart = start;
        }
        m_keptNames = std::move(names);
    }
}

// Makes the nodes of the kept files and puts each among its folder's children, for the folders of `groups`
// (each a run of `m_candidates`, sorted, that lie in one folder). Making them is most of what is left to do
// once the walk ends, with every core idle by then: a large set is shared among them, a folder to each.
void DiskScanner::Walk::placeKeptNodes(const std::vector<std::pair<std::size_t, std::size_t>>& groups) const
{
    const auto place = [&](std::size_t firstGroup, std::size_t endGroup) {
        // The nodes of a run come from an arena of its own: large blocks of huge pages, where nodes one by
        // one would each fault in memory of their own.
        const TreeArena::Use arena(TreeArena::create());
        std::vector<std::size_t> positions;
        std::vector<FileNodePtr> nodes;
        for (std::size_t g = firstGroup; g < endGroup; ++g) {
            const auto [first, end] = groups[g];
            FileNode& folder = *m_tallies[m_candidates[first].tally].folder;
            positions.clear();
            nodes.clear();
            for (std::size_t i = first; i < end; ++i) {
                const KeptFile& kept = m_keptFiles[m_candidates[i].slot];
                auto node = FileNode::makeFile(
                    folder, std::string_view(m_keptNames).substr(kept.nameStart, kept.nameLength),
                    m_candidates[i].size, kept.logicalSize,
                    kept.modified ? std::optional(kept.modifiedMSecs) : std::nullopt, arena.get());
                node->setCountedElsewhere(kept.countedElsewhere);
                node->setSymbolicLink(kept.symbolicLink);
                positions.push_back(kept.position);
                nodes.push_back(std::move(node));
            }
            folder.insertChildren(positions, nodes, 1); // and its summary, appended after
        }
    };
    constexpr std::size_t nodesPerThread = 8192; // below that a thread costs more than it saves
    const std::size_t threads =
        std::min<std::size_t>(usableCores(), (m_candidates.size() + nodesPerThread - 1) / nodesPerThread);
    if (threads <= 1) {
        place(0, groups.size());
        return;
    }
    // Runs of whole folders, each about an equal share of the files.
    const std::size_t share = (m_candidates.size() + threads - 1) / threads;
    std::vector<std::size_t> bounds{0};
    for (std::size_t g = 0; g + 1 < groups.size(); ++g) {
        if (groups[g].second >= share * bounds.size())
            bounds.push_back(g + 1);
    }
    bounds.push_back(groups.size());
    WorkerPool pool(static_cast<unsigned>(bounds.size() - 1));
    pool.forEach(bounds.size() - 1, [&](std::size_t run) { place(bounds[run], bounds[run + 1]); });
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

void DiskScanner::Walk::appendAggregate(FileNode& folder, std::int64_t files, std::int64_t bytes)
{
    if (files > 0)
        folder.appendChild(FileNode::makeAggregate(folder, aggregateName(files), bytes, files));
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
        if (frame.tally != noTally && m_tallies[frame.tally].kept > 0) {
            FolderTally& tally = m_tallies[frame.tally];
            tally.left = true;
            tally.files = frame.files;
            tally.fileBytes = frame.fileBytes;
        } else {
            if (frame.tally != noTally)
                m_freeTallies.push_back(frame.tally);
            appendAggregate(*node, frame.files, frame.fileBytes);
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

void DiskScanner::Walk::finishKeptFiles()
{
    if (!m_budget)
        return;
    dropBeyondBudget();
    // Folder by folder, the kept files in walk order, so each goes in at its place among the subfolders.
    std::sort(m_candidates.begin(), m_candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.tally != b.tally ? a.tally < b.tally : a.sequence < b.sequence;
    });
    m_scanner.m_retainedFileNodes = static_cast<std::int64_t>(m_candidates.size());
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    for (std::size_t first = 0; first < m_candidates.size();) {
        std::size_t end = first + 1;
        while (end < m_candidates.size() && m_candidates[end].tally == m_candidates[first].tally)
            ++end;
        groups.emplace_back(first, end);
        first = end;
    }
    placeKeptNodes(groups);
    for (const auto& [first, end] : groups) {
        const FolderTally& tally = m_tallies[m_candidates[first].tally];
        appendAggregate(*tally.folder, tally.files - tally.kept, tally.fileBytes - tally.keptBytes);
    }
    m_candidates.clear(); // their room goes with the walk's arena
    m_keptFiles.clear();
    m_freeKeptFiles = {};
    m_keptNames = {};
    m_waitingNameBytes = 0;
    m_tallies = {};
    m_freeTallies = {};
    m_keptThreshold.reset();
    m_sizeClasses = {};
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
    std::error_code error;
    auto handle = DirectoryHandle::openAt(m_wayUp->fd(), up.c_str(), error);
    if (error)
        return error.value();
    FileStat stat;
    if (const auto statError = statAt(handle.fd(), ".", stat))
        return statError.value();
    if (!(stat.identity == m_stack[index].identity))
        return ESTALE; // moved or replaced while the walk was below it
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
        std::error_code error;
        auto next = DirectoryHandle::openAt(currentFd, name.c_str(), error);
        if (error)
            return error.value();
        FileStat stat;
        if (const auto statError = statAt(next.fd(), ".", stat))
            return statError.value();
        if (!(stat.identity == m_stack[level].identity))
            return ESTALE; // moved or replaced while the walk was below it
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
            ScanTemporaryFile::prepareFolder(*m_indexUrl);
            m_temporaryFile = ScanTemporaryFile::create(*m_indexUrl, "scan-");
            temporaryFile = m_temporaryFile->path();
            index = std::make_unique<ScanIndexDatabase>(*temporaryFile, true,
                                                        ScanIndexDatabase::Writing::scanFile);
            writer = std::make_unique<ScanIndexWriter>(*index);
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
        ScanTemporaryFile::prepareFolder(*m_indexUrl);
        m_temporaryFile = ScanTemporaryFile::create(*m_indexUrl, "scan-");
        temporaryFile = m_temporaryFile->path();
        index = std::make_unique<ScanIndexDatabase>(*temporaryFile, true,
                                                    ScanIndexDatabase::Writing::companionFile);
        writer = std::make_unique<ScanIndexWriter>(*index);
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
