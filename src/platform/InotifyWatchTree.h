#pragma once

#include "platform/FileSystemEventStream.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct inotify_event;

namespace brimvale {

/// Changes collected for delivery: each path once, in the order first seen, with its flags or-ed. Within
/// limits (`limitTo`): a change that would take it past them lets go of every path collected, and the batch
/// holds its roots alone, to be scanned again (`mustScanSubDirs` | `userDropped`), until they are taken.
class FileSystemEventBatch
{
public:
    FileSystemEventBatch() = default;
    FileSystemEventBatch(const FileSystemEventBatch&) = delete;
    FileSystemEventBatch& operator=(const FileSystemEventBatch&) = delete;

    void add(std::string_view path, std::uint32_t flags);
    bool empty() const { return m_events.empty(); }
    std::size_t size() const { return m_events.size(); }
    /// The bytes of the paths held.
    std::size_t textSize() const { return m_textSize; }
    /// Whether the batch let go of its paths since its roots were last taken.
    bool dropped() const { return m_dropped; }
    /// Holds at most `events` changes and `text` bytes of paths; past them, `roots` alone.
    void limitTo(std::size_t events, std::size_t text, std::vector<std::string> roots);
    /// Hands the collected events over and leaves the batch empty.
    std::vector<FileSystemEvent> take() { return take(SIZE_MAX, SIZE_MAX); }
    /// Hands over the first events, at most `events` of them and, but for the first, within `text` bytes of
    /// paths; the rest stays, and a later change of one of them is a new event.
    std::vector<FileSystemEvent> take(std::size_t events, std::size_t text);

private:
    void push(std::string_view path, std::uint32_t flags);
    FileSystemEvent& at(std::size_t number) { return m_events[number - m_firstNumber]; }

    // A deque, so that the keys below, which view its paths, stay valid as it grows and as its first
    // events are taken. Events are numbered from the first one ever held.
    std::deque<FileSystemEvent> m_events;
    std::size_t m_firstNumber = 0;
    std::unordered_map<std::string_view, std::size_t> m_numberByPath;
    std::size_t m_textSize = 0;
    std::size_t m_eventLimit = SIZE_MAX;
    std::size_t m_textLimit = SIZE_MAX;
    std::vector<std::string> m_roots;
    bool m_dropped = false;
};

/// The watches of one inotify instance over the roots of a `FileSystemEventStream`, and the translation of
/// the instance's raw events into `FileSystemEvent`s. Keeps the folder path of every watch so that an event
/// can be named, adds watches for folders that appear and drops those of folders that go.
///
/// Every watch is taken from the options' budget (when one is set) and given back when it goes, or at the
/// latest by `releaseBudget` or destruction. Walks go breadth-first, the folders of `watchFirst` and those
/// on the way to it first; a folder found once the budget or the kernel's limit is reached is listed, so
/// that what lies below it is counted, and left unwatched.
///
/// Used by the stream's own thread only (not thread-safe). Does not own the inotify descriptor. A walk checks
/// the stop token between folders and ends early when it is triggered.
class InotifyWatchTree
{
public:
    InotifyWatchTree(int inotifyFd, const FileSystemEventStream::Options& options);
    ~InotifyWatchTree();
    InotifyWatchTree(const InotifyWatchTree&) = delete;
    InotifyWatchTree& operator=(const InotifyWatchTree&) = delete;

    /// Places the watches of every root (the first walk). Folders beyond the budget or the kernel's limit,
    /// and folders whose paths are longer than the kernel takes, are only counted (see `coverage`). What
    /// the walk beside (`Options::walkBeside`) read before and finds changed goes into `batch`.
    void watchRoots(FileSystemEventBatch& batch, std::stop_token stopToken);

    /// Translates a buffer of raw events as read from the inotify descriptor (whole records only).
    void handleBuffer(const char* data, std::size_t length, FileSystemEventBatch& batch,
                      std::stop_token stopToken);

    /// Translates one raw event.
    void handle(const inotify_event& event, FileSystemEventBatch& batch, std::stop_token stopToken);

    std::size_t watchCount() const { return m_folderByWatch.size(); }

    /// The roots, standardised.
    const std::vector<std::string>& roots() const { return m_roots; }

    /// What the walks so far found and watched; the partial roots are standardised.
    FileSystemEventStream::Coverage coverage() const;

    /// Gives every watch held back to the budget; later changes of the tree no longer touch it. The watches
    /// themselves stay until the inotify descriptor is closed.
    void releaseBudget();

private:
    enum class WatchOutcome
    {
        watched,
        beyondLimit, ///< the budget or the kernel's per-user limit is reached
        failed,      ///< the folder cannot be watched at all (gone meanwhile, ...)
    };

    /// Walks from `seeds` breadth-first (see the class comment); `seeds` are roots or a folder that arrived.
    void watchTree(const std::vector<std::string>& seeds, FileSystemEventBatch& batch,
                   std::stop_token stopToken);
    WatchOutcome addWatch(const std::string& folder, bool root);
    bool goesFirst(const std::string& folder) const;
    void unwatchTree(const std::string& top);
    /// A topmost unwatched folder (its parent is watched, or it is a root) and the unwatched folders found
    /// at and below it.
    using UnwatchedTop = std::pair<const std::string, std::size_t>;
    /// The entry of `folder` as a topmost unwatched folder, its count emptied when it was counted before.
    UnwatchedTop& startUnwatched(const std::string& folder);
    /// Counts `folders` more at `top`, and for its root.
    void countUnwatched(UnwatchedTop& top, std::size_t folders);
    /// Takes the unwatched folders counted at and below `top` out of the coverage.
    void dropUnwatched(const std::string& top);
    void forget(int watch);
    void rootChanged(const std::string& root, FileSystemEventBatch& batch, std::stop_token stopToken);
    bool isRoot(const std::string& path) const;
    bool isExcluded(const std::string& path) const;
    /// The innermost root that holds `path` (the first root when none does).
    const std::string& rootOf(const std::string& path) const;

    int m_fd;
    std::vector<std::string> m_roots;
    std::vector<std::string> m_excluded;
    std::shared_ptr<InotifyWatchBudget> m_budget; ///< absent when none was set or it was released
    std::size_t m_budgetHeld = 0;                 ///< watches taken from m_budget
    std::vector<std::string> m_watchFirst;        ///< as given and with its links resolved
    bool m_limitReached = false;                  ///< the kernel refused a watch during the current walk
    std::map<std::string, std::size_t> m_unwatchedByRoot; ///< folders found and not watched, by root
    /// The same folders by the topmost unwatched one above them (see startUnwatched); ordered, so those of
    /// a subtree are one range. The entries' addresses stay valid while a walk adds entries.
    std::map<std::string, std::size_t> m_unwatchedTops;
    bool m_fileEvents;
    bool m_watchRoot;
    bool m_skipHidden; ///< names beginning with "." are neither walked nor reported
    std::function<bool(const std::filesystem::path&)> m_entersMount;
    std::shared_ptr<FolderReadLog> m_walkBeside;
    std::function<void(const std::filesystem::path&)> m_beforeWatch;
    std::unordered_map<int, std::string> m_folderByWatch;
    std::map<std::string, int> m_watchByFolder; ///< ordered, so the watches of a subtree are one range
};

} // namespace brimvale
