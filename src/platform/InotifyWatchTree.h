#pragma once

#include "platform/FileSystemEventStream.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct inotify_event;

namespace brimvale {

/// Changes collected for one delivery: each path once, in the order first seen, with its flags or-ed.
class FileSystemEventBatch
{
public:
    void add(const std::string& path, std::uint32_t flags);
    bool empty() const { return m_events.empty(); }
    std::size_t size() const { return m_events.size(); }
    /// Hands the collected events over and leaves the batch empty.
    std::vector<FileSystemEvent> take();

private:
    std::vector<FileSystemEvent> m_events;
    std::unordered_map<std::string, std::size_t> m_indexByPath;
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
