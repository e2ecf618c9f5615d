#pragma once

// The walk of one scan, shared by the files that make up the scanner (DiskScannerWalk.cpp walks, and
// DiskScannerKeptFiles.cpp keeps the largest files under a budget). Not for use outside the scanner.

#include "base/BrimvaleError.h"
#include "platform/FileStat.h"
#include "scan/DiskScanner.h"
#include "scan/FileNode.h"
#include "scan/FolderPrefetcher.h"
#include "scan/ScanIndexDatabase.h"
#include "scan/ScanIndexWriter.h"
#include "scan/TreeArena.h"

#include <QLocale>
#include <QString>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <memory_resource>
#include <optional>
#include <sched.h>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace brimvale {

namespace scanwalk {

inline unsigned usableCores()
{
    unsigned cores = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = static_cast<unsigned>(CPU_COUNT(&allowed));
    return std::max(cores, 1u);
}

inline std::shared_ptr<const BrimvaleError> systemError(int errorNumber)
{
    return std::make_shared<SystemError>(errorNumber);
}

inline std::int64_t millisecondsOf(const FileTime& time)
{
    return time.seconds * 1000 + time.nanoseconds / 1'000'000;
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

} // namespace scanwalk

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
        std::int64_t number = 0; // the folder's number in the index, given as it is entered
        FolderListing listing;
        std::size_t next = 0;
        // Under a budget no file gets its node while walking: the folder's files are counted here, and the
        // largest of the walk are kept aside (see KeptFile) until the walk ends.
        std::int64_t files = 0;
        std::int64_t fileBytes = 0; // what they count (another name of a file counted elsewhere adds nothing)
        std::int64_t longestFolded = 0; // the longest of its files never kept aside (links left out)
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
        std::int64_t longestFolded = 0; // the longest of its files in its summary so far (links left out)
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
        m_scanner.m_errors.push_back(ScanError::make(path, scanwalk::systemError(errorNumber)));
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
    /// The summary of the folder's `files` that have no node, which count `bytes`; `longest` is the length
    /// of the longest of them (`FileNode::logicalSize` of an aggregate).
    void appendAggregate(FileNode& folder, std::int64_t files, std::int64_t bytes, std::int64_t longest);
    /// Keeps the file aside when it may be among the largest of the walk; false when it goes straight to its
    /// folder's summary.
    bool keepIfLargest(Frame& frame, const FolderEntry& entry, std::string_view name, std::int64_t allocated,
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
    scanwalk::SizeClasses m_sizeClasses;
    const QLocale m_locale;                // the user's, for the counts in aggregate names
    std::vector<QString> m_aggregateNames; // by count of files, made once each (shared by the nodes)
    std::int64_t m_filesScanned = 0;
    std::int64_t m_directoriesScanned = 0;
    std::int64_t m_bytesScanned = 0;
    std::int64_t m_lastFolderNumber = 0;
    std::vector<ScanIndexDatabase::UnreadableRow> m_unreadable;
};

} // namespace brimvale
