#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace brimvale {

/// Waits for folders to appear at paths where there is none now (deleted, moved away, replaced by a file or
/// a symbolic link). For each path the nearest folder above it that exists is watched with inotify, that
/// folder alone and not what lies below it; the watch steps down as the missing folders in between appear,
/// and up again when the watched one goes. When a real folder (not a symbolic link to one) is at a path, the
/// path is reported once and no longer awaited.
///
/// Threading: construct, `await`, `cancel` and destroy on the main thread (the thread of QCoreApplication,
/// which must exist). The watching runs on a thread of its own, started by the first `await`; arrivals are
/// delivered on the main thread through its event loop, never for a path cancelled meanwhile and never
/// after destruction. The callback may call `await` and `cancel`.
class FolderArrivalWatch
{
public:
    using Callback = std::function<void(const std::filesystem::path& path)>;

    explicit FolderArrivalWatch(Callback callback);
    ~FolderArrivalWatch();
    FolderArrivalWatch(const FolderArrivalWatch&) = delete;
    FolderArrivalWatch& operator=(const FolderArrivalWatch&) = delete;

    /// Waits for a folder at `path` (absolute). A folder that is already there is reported at once, through
    /// the event loop. Waiting for a path already awaited changes nothing. False when the watching cannot
    /// start (no inotify instance or thread left): nothing is awaited then.
    bool await(const std::filesystem::path& path);
    /// Stops waiting for `path`; nothing is reported for it afterwards.
    void cancel(const std::filesystem::path& path);
    /// Stops waiting for every path.
    void cancelAll();
    bool isAwaiting(const std::filesystem::path& path) const;

    /// The state shared with the watching thread; opaque.
    struct Shared;

private:
    Callback m_callback;
    std::shared_ptr<Shared> m_shared;
    std::jthread m_thread;
};

} // namespace brimvale
