#pragma once

#include "platform/FileSystemEventStream.h"

#include <cstddef>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <unordered_map>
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
/// Used by the stream's own thread only (not thread-safe). Does not own the inotify descriptor. A walk checks
/// the stop token between folders and ends early when it is triggered.
class InotifyWatchTree
{
public:
    InotifyWatchTree(int inotifyFd, const FileSystemEventStream::Options& options);

    /// Places the watches of every root (the first walk). Folders that cannot be watched because a watch
    /// limit is reached, or because their path is longer than the kernel takes, add `mustScanSubDirs` for
    /// their root to `batch`.
    void watchRoots(FileSystemEventBatch& batch, std::stop_token stopToken);

    /// Translates a buffer of raw events as read from the inotify descriptor (whole records only).
    void handleBuffer(const char* data, std::size_t length, FileSystemEventBatch& batch,
                      std::stop_token stopToken);

    /// Translates one raw event.
    void handle(const inotify_event& event, FileSystemEventBatch& batch, std::stop_token stopToken);

    std::size_t watchCount() const { return m_folderByWatch.size(); }

private:
    void watchTree(const std::string& top, FileSystemEventBatch& batch, std::stop_token stopToken);
    void unwatchTree(const std::string& top);
    void forget(int watch);
    void rootChanged(const std::string& root, FileSystemEventBatch& batch, std::stop_token stopToken);
    bool isRoot(const std::string& path) const;
    bool isExcluded(const std::string& path) const;
    /// The innermost root that holds `path` (the first root when none does).
    const std::string& rootOf(const std::string& path) const;

    int m_fd;
    std::vector<std::string> m_roots;
    std::vector<std::string> m_excluded;
    std::size_t m_watchLimit;
    bool m_fileEvents;
    bool m_watchRoot;
    std::function<bool(const std::filesystem::path&)> m_entersMount;
    std::unordered_map<int, std::string> m_folderByWatch;
    std::map<std::string, int> m_watchByFolder; ///< ordered, so the watches of a subtree are one range
};

} // namespace brimvale
