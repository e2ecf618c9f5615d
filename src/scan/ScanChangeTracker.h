#pragma once

#include "platform/FileSystemEventStream.h"
#include "platform/OwnFileChanges.h"
#include "platform/Volumes.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale {

/// Keeps the set of folders below the scanned root in which something changed since the scan was made or
/// restored, so that a refresh can rescan only those. It watches the root with a `FileSystemEventStream`
/// (latency 1 s, item paths, root changes reported), records the folder holding each changed item, and
/// merges nested folders at once: the set never holds a folder inside another member. Changes inside the
/// application's own folders (its index, history and settings) never count, nor do the changes its own
/// deletions make (`OwnFileChanges`): what they remove, and what they move into a trash. It never rescans
/// and never touches the index.
///
/// A root of "/" is the whole startup disk, and the tracker keeps to what its scan covers: the startup
/// disk's excluded prefixes (from the mount table when watching starts) are neither watched nor recorded,
/// and the watch never enters a file system mounted later that the startup disk would leave out (virtual,
/// network, FUSE, squashfs or removable), so such places neither show as changed nor use up the watch
/// limit, and a slow file server cannot stall the walk.
///
/// The watches come out of the application's watch budget (`InotifyWatchBudget`), the user's home folder
/// and the shallow folders first: a folder beyond the budget is not watched, and changes in it are not
/// recorded until a refresh of a folder above it. `coverage` says how many of the root's folders are
/// watched.
///
/// Recording a change costs a few reads of its path and a lookup in the set, never a walk up the folders
/// above it: the set is kept in the order of path components, by text (no path is taken apart), where the
/// only member that can hold a new folder is the one just before it, and the members inside it are the
/// ones just after it. A batch reports its count once, however many changes it holds.
///
/// Threading: main thread only; the stream delivers its batches there. Not re-entrant from its own
/// `onChange` callback. Destroying the tracker stops its stream; no callback runs afterwards.
class ScanChangeTracker
{
public:
    /// Receives the number of changed folders after every change of the set, and on start and stop.
    using ChangeHandler = std::function<void(std::size_t count)>;
    /// Receives how many of the root's folders are watched, once the watches are placed, whenever that
    /// changes, and (empty) on stop and start.
    using CoverageHandler = std::function<void(const FileSystemEventStream::Coverage& coverage)>;

    /// Flags of a batch that make the whole root count as changed: must-scan-subfolders, dropped by the
    /// stream, dropped by the kernel, root changed.
    static constexpr std::uint32_t fullRefreshFlags =
        FileSystemEvent::mustScanSubDirs | FileSystemEvent::userDropped | FileSystemEvent::kernelDropped |
        FileSystemEvent::rootChanged;
    static_assert(fullRefreshFlags == 0x27);

    /// Where a watch of the whole disk learns what the startup disk leaves out. Both functions are called
    /// on the main thread when watching starts and on the stream's thread when a mount turns up later.
    struct MountTable
    {
        std::function<std::vector<MountEntry>()> read;
        std::function<bool(const MountEntry&)> isRemovable;
    };

    ScanChangeTracker();
    ~ScanChangeTracker();
    ScanChangeTracker(const ScanChangeTracker&) = delete;
    ScanChangeTracker& operator=(const ScanChangeTracker&) = delete;

    /// (Re)starts watching `root` (standardised). The set becomes {root} with `markRootChanged`, else empty,
    /// and `onChange` (replacing any earlier one) receives its size at once. When the stream cannot be
    /// started the root is recorded, so the whole root counts as changed.
    void start(const std::filesystem::path& root, bool markRootChanged, ChangeHandler onChange);

    /// Adds a folder that is the root or lies below it (standardised) and reports the new count, even when
    /// the set did not change. Does nothing, and reports nothing, for any other path or when stopped.
    void record(const std::filesystem::path& folder);
    /// Adds each folder as `record` does, and reports the count once when any of them is the root or lies
    /// below it: a list of thousands (the folders a refresh takes back, the items a deletion removed)
    /// touches the count, and what shows it, once.
    void record(const std::vector<std::filesystem::path>& folders);

    /// Hands over the changed folders (in no particular order), empties the set and reports 0.
    std::vector<std::filesystem::path> takeDirty();

    /// Stops watching, forgets the root and the set and reports 0. The callback stays installed.
    void stop();

    /// Handles one batch of the stream: a batch with any of `fullRefreshFlags` records the root alone;
    /// otherwise each path outside the application's folders that is not one of its own changes records
    /// the folder that holds it (a folder that changed before its watch was in place, itself). Reports the
    /// count once when any of them lay below the root. Called by the stream; callable directly to feed a
    /// batch.
    void handleEvents(const std::vector<FileSystemEvent>& batch);

    const std::optional<std::filesystem::path>& root() const { return m_root; }
    /// The running stream; absent when stopped or when the stream could not be started.
    const FileSystemEventStream* stream() const { return m_stream.get(); }
    std::size_t dirtyCount() const { return m_dirty.size(); }
    /// The changed folders, left in place (a copy).
    std::set<std::filesystem::path> dirty() const;

    /// The folder that holds the scan index and its temporary files ("$XDG_DATA_HOME/Brimvale").
    static std::filesystem::path indexFolder();
    /// The folders the application writes its own data to: the index folder (with the cleanup history)
    /// and its settings folder ("$XDG_CONFIG_HOME/Brimvale"). Standardised.
    static std::vector<std::filesystem::path> applicationFolders();

    /// Installs `onChange` in place of the one given to `start` and reports the count to it at once.
    void setChangeHandler(ChangeHandler onChange);
    /// Takes the watch budget, the registry of the application's own changes, the mount table and the hook
    /// before each watch of `other`, for a tracker that is to watch as it does.
    void takeSettingsFrom(const ScanChangeTracker& other);

    /// Replaces the registry of the application's own changes (tests give one of their own).
    void setOwnChanges(std::shared_ptr<OwnFileChanges> ownChanges) { m_ownChanges = std::move(ownChanges); }

    /// How many of the root's folders are watched: empty while stopped and until the watches are placed.
    const FileSystemEventStream::Coverage& coverage() const { return m_coverage; }
    /// Installs the receiver of the coverage (kept across starts and stops).
    void setCoverageHandler(CoverageHandler handler) { m_onCoverage = std::move(handler); }
    /// Replaces the application's watch budget for the next start (tests inject a small one).
    void setWatchBudget(std::shared_ptr<InotifyWatchBudget> budget) { m_budget = std::move(budget); }
    /// The budget the watches come out of.
    const std::shared_ptr<InotifyWatchBudget>& watchBudget() const { return m_budget; }

    /// For the next start: leave hidden items (names beginning with "." below the root) unwatched and
    /// unrecorded, as a scan that skipped them does not hold them.
    void setSkipHiddenItems(bool skip) { m_skipHidden = skip; }

    /// For the next start only: the scan whose walk runs beside the watches being placed. A folder it read
    /// before its watch was in place is recorded when it or an item in it changed since the walk began.
    void setWalkBeside(std::shared_ptr<FolderReadLog> walk) { m_walkBeside = std::move(walk); }
    /// Called on the stream's thread with each folder just before its watch is placed, from the next start
    /// on (tests hold a watch back with it); taken along by `takeSettingsFrom`.
    void setBeforeWatch(std::function<void(const std::filesystem::path&)> hook)
    {
        m_beforeWatch = std::move(hook);
    }

    /// Replaces the machine's mount table (/proc/self/mountinfo and sysfs) for the next start.
    void setMountTable(MountTable table) { m_mountTable = std::move(table); }
    /// What a watch of the whole disk leaves out, as taken when it started; empty for any other root.
    const std::vector<std::filesystem::path>& excludedPrefixes() const { return m_excludedPrefixes; }

private:
    /// Orders standardised path texts as their components order ("/a/b" before "/a-b", since "a" comes
    /// before "a-"): a folder sorts directly before what lies inside it.
    struct ComponentOrder
    {
        using is_transparent = void;
        bool operator()(std::string_view left, std::string_view right) const;
    };

    /// Adds a standardised folder to the set when it is the root or lies below it; false when it does not.
    bool add(std::string_view folder);
    void report();
    void setCoverage(FileSystemEventStream::Coverage coverage);

    std::unique_ptr<FileSystemEventStream> m_stream; ///< owned; absent when nothing is watched
    std::optional<std::filesystem::path> m_root;
    /// Standardised texts; no member lies inside another.
    std::set<std::string, ComponentOrder> m_dirty;
    std::vector<std::filesystem::path> m_applicationFolders; ///< taken when started
    std::vector<std::filesystem::path> m_excludedPrefixes;   ///< taken when started
    MountTable m_mountTable;
    ChangeHandler m_onChange;
    std::shared_ptr<InotifyWatchBudget> m_budget;
    std::shared_ptr<OwnFileChanges> m_ownChanges;
    FileSystemEventStream::Coverage m_coverage;
    CoverageHandler m_onCoverage;
    bool m_skipHidden = false;
    std::shared_ptr<FolderReadLog> m_walkBeside;
    std::function<void(const std::filesystem::path&)> m_beforeWatch;
};

} // namespace brimvale
