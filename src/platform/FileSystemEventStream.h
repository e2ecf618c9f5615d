#pragma once

#include "platform/FolderReadLog.h"
#include "platform/InotifyWatchBudget.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace brimvale {

/// One changed path of a batch, with what happened to it. Within a batch a path appears once; the flags of
/// all its changes are or-ed together.
struct FileSystemEvent
{
    /// Bit values. The first four describe the stream rather than one item; their values must not change,
    /// because consumers keep masks of them (0x27 = everything that forces a full rescan of a root).
    enum Flag : std::uint32_t
    {
        /// Changes below `path` (a root) were not all seen: events were lost. Rescan the root. (A folder
        /// left unwatched, by the watch budget or because its path is longer than the kernel takes, is not
        /// reported so: see `FileSystemEventStream::Coverage`.)
        mustScanSubDirs = 0x01,
        /// The stream itself let go of changes below `path` (a root): more came in than a batch holds
        /// while the one before was still being taken in. Set together with `mustScanSubDirs`.
        userDropped = 0x02,
        /// The kernel's event queue overflowed; set together with `mustScanSubDirs` on every root.
        kernelDropped = 0x04,
        /// The root itself was deleted or moved (only with `Options::watchRoot`).
        rootChanged = 0x20,

        itemCreated = 0x0001'0000,
        itemRemoved = 0x0002'0000,
        itemRenamed = 0x0004'0000, ///< moved in or out; set with itemCreated or itemRemoved
        itemModified = 0x0008'0000,
        itemAttributesChanged = 0x0010'0000,
        itemIsDirectory = 0x0020'0000,
        /// The folder `path` itself, or an item in it, changed after the walk beside the stream read it and
        /// before the folder's watch was in place (`Options::walkBeside`): which item is not known, so the
        /// folder is what changed.
        changedBeforeWatched = 0x0040'0000,
    };

    /// Absolute and standardised. Text, not a `std::filesystem::path`: a path takes itself apart into one
    /// object per component, which for a folder thousands of levels deep costs many times its text, on
    /// the stream's thread that builds it and on the main thread that lets go of it.
    std::string path;
    std::uint32_t flags = 0;

    friend bool operator==(const FileSystemEvent&, const FileSystemEvent&) = default;
};

/// Reports changes below one or more folders, recursively: the Linux stand-in for a file-system event stream.
///
/// Built on inotify: one watch per folder below each root, placed by a walk when the stream starts and for
/// every folder that appears later (created or moved in); folders of pseudo file systems (/proc, /sys, ...)
/// and the excluded folders are not entered. Changes are collected over the latency and handed over as one
/// batch. Items that appear inside a new folder before its watch is in place are covered by the folder's
/// own creation event in its parent.
///
/// A burst (a tree removed, a folder of many files emptied) never holds up the main thread nor grows
/// without bound: a batch holds at most `batchEvents` changes (and, but for its first path, `batchText`
/// bytes of paths), goes without waiting for the latency once it is that full, and is handed over only once
/// the batch before it was taken in (its callback returned). Until then the changes collect on the stream's
/// thread, and what collected goes a batch at a time. Should they pass `heldEvents` or `heldText`
/// meanwhile, they are let go of and every root is reported with `mustScanSubDirs` and `userDropped`, as
/// when the kernel's own queue overflows; the watches follow the tree all the same.
///
/// Watches come out of a budget (`Options::budget`, normally the application's one) because the kernel's
/// per-user limit is shared with every other program of the user. The first walk goes breadth-first over
/// all roots, the folders below `Options::watchFirst` (and those on the way to it) before the rest, so that
/// when the budget runs out the shallow folders of the user's home are the ones watched. Folders beyond the
/// budget (or beyond the kernel's limit) are still walked, to be counted, but not watched: changes there go
/// unreported, and `coverage` says how many folders that is and below which roots.
///
/// Threading: construct, start, stop and destroy on the main thread (the thread of QCoreApplication, which
/// must exist). The walk and the reading run on a thread of the stream's own; every batch is delivered on
/// the main thread through its event loop. After `stop` (or destruction) returns, no callback runs for the
/// stopped run, even when a batch was already queued. The callback may call `stop` or `start` on the stream.
class FileSystemEventStream
{
public:
    using Callback = std::function<void(std::vector<FileSystemEvent> batch)>;

    /// The most changes, and bytes of paths, a batch holds.
    static constexpr std::size_t batchEvents = 4096;
    static constexpr std::size_t batchText = std::size_t{1} << 20;
    /// What a stream holds at most while the batch before is still being taken in.
    static constexpr std::size_t heldEvents = 16 * batchEvents;
    static constexpr std::size_t heldText = 16 * batchText;

    struct Options
    {
        /// The folders to watch, absolute. A root that is a symbolic link is followed; links below it are
        /// not.
        std::vector<std::filesystem::path> roots;
        /// How long changes are collected before a batch is delivered, counted from the first change.
        std::chrono::milliseconds latency{1000};
        /// Deliver the first change after a quiet period (no batch within the latency) at once.
        bool noDefer = false;
        /// Report a root that is deleted or moved (`rootChanged`); the stream then watches the root's path
        /// again if something is there.
        bool watchRoot = false;
        /// Report the changed items themselves; when false, the folder that holds each change.
        bool fileEvents = true;
        /// Folders that are neither watched nor reported (nor anything below them).
        std::vector<std::filesystem::path> excludedFolders;
        /// Items below a root whose name begins with "." are neither watched nor reported, nor anything
        /// below a hidden folder; nor are they counted in the coverage.
        bool skipHidden = false;
        /// Asked on the stream's thread for each folder below a root that is the root of a mount (another
        /// file system, or a bind mount) before the walk enters it, with the folder's path: false leaves it
        /// and everything below it unwatched. Unset: every mount is entered (pseudo file systems never are).
        std::function<bool(const std::filesystem::path& mountPoint)> entersMount;
        /// The watches this stream may place, shared with the application's other streams; unset: as many
        /// as the kernel's per-user limit allows. The stream gives its watches back when it stops. Its first
        /// walk goes by the budget's last reading and reads it again (`InotifyWatchBudget::refresh`) once
        /// done, for the next stream: reading what the user's other programs hold walks all of /proc, and
        /// must not hold back the watches. Only a budget never read is read before the walk.
        std::shared_ptr<InotifyWatchBudget> budget;
        /// Watched first, with what lies below it and the folders on the way to it from a root (the user's
        /// home); empty: plain breadth-first order.
        std::filesystem::path watchFirst;
        /// The walk of a scan over the same tree that runs beside the first walk: a folder the scan read
        /// before its watch was placed is reported (`changedBeforeWatched`) when it or an item in it changed
        /// since the scan's walk began. Told when the first walk is done. Unset: nothing is looked at again.
        std::shared_ptr<FolderReadLog> walkBeside;
        /// Called on the stream's thread with each folder just before its watch is placed (tests hold a
        /// watch back with it). Unset: nothing is called.
        std::function<void(const std::filesystem::path& folder)> beforeWatch;
    };

    /// How much of what the walks found is watched. A folder found and not watched (the budget or the
    /// kernel's limit was reached) is counted until its root is walked again, or until it goes with the
    /// topmost unwatched folder above it (deleted or moved out of a watched folder); one that goes away
    /// while watched leaves both counts.
    struct Coverage
    {
        std::size_t watchedFolders = 0;
        std::size_t totalFolders = 0;
        /// The roots (standardised) below which at least one folder is not watched, in the order given.
        std::vector<std::filesystem::path> partialRoots;

        /// True when some folder is not watched.
        bool isPartial() const { return watchedFolders < totalFolders; }
        friend bool operator==(const Coverage&, const Coverage&) = default;
    };
    /// Receives the coverage on the main thread once the first walk is done, and whenever it changes
    /// afterwards (while the main thread is busy, only the latest one); never after `stop`.
    using CoverageCallback = std::function<void(const Coverage& coverage)>;

    FileSystemEventStream();
    ~FileSystemEventStream();
    FileSystemEventStream(const FileSystemEventStream&) = delete;
    FileSystemEventStream& operator=(const FileSystemEventStream&) = delete;

    /// Stops any earlier run, then starts watching. Returns false when the stream could not be started (no
    /// inotify instance is left for the user, or no thread); nothing is watched then. A root that does not
    /// exist is simply not watched. The watches are placed on the stream's thread after `start` returns:
    /// changes made before they are in place are not reported (see `waitUntilWatching`).
    bool start(Options options, Callback callback, CoverageCallback onCoverage = {});

    /// Stops watching and joins the stream's thread. Nothing is delivered afterwards. Safe to call when not
    /// running. The kernel drops a large number of watches on a thread of its own, so the caller does not
    /// wait for that; nor for a thread that a folder which does not answer holds in the kernel: one not done
    /// a moment after it was told is let go, and gives back its watches' budget and its callbacks (on its
    /// own thread) once the folder answers.
    void stop();

    bool isRunning() const;

    /// Blocks until the first walk of the roots has placed its watches, or the timeout passes. True when the
    /// walk finished. For callers that must not miss a change made right after `start`, and for measuring.
    bool waitUntilWatching(std::chrono::milliseconds timeout) const;

    /// The number of folders watched at the moment (any thread).
    std::size_t watchedFolderCount() const;

    /// The coverage as last computed on the stream's thread (any thread); empty before the first walk ends.
    Coverage coverage() const;

    /// The state of one run; opaque, named here only for the implementation.
    struct Run;

private:
    std::shared_ptr<Run> m_run;
    std::jthread m_thread;
};

} // namespace brimvale
