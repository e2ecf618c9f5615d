#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace brimvale {

/// Tells when a file system is mounted or unmounted in this process's mount namespace: the kernel marks
/// /proc/self/mountinfo with an exceptional condition after every change of the mount table, which a
/// thread of the watch polls for. Changes that come close together may be told once; what changed is not
/// said (read the table again).
///
/// Threading: construct, `start`, `stop` and destroy on the main thread (the thread of QCoreApplication,
/// which must exist). The callback runs on the main thread through its event loop, never after `stop` or
/// destruction has returned.
class MountTableWatch
{
public:
    using Callback = std::function<void()>;

    explicit MountTableWatch(Callback changed);
    ~MountTableWatch();
    MountTableWatch(const MountTableWatch&) = delete;
    MountTableWatch& operator=(const MountTableWatch&) = delete;

    /// Starts watching, when not already. False when the mount table cannot be watched (no /proc, no
    /// thread left): nothing is told then.
    bool start();
    /// Stops watching; safe when not watching.
    void stop();
    bool isWatching() const { return static_cast<bool>(m_shared); }

    /// What the main thread and the watching thread share; opaque.
    struct Shared;

private:
    Callback m_callback;
    std::shared_ptr<Shared> m_shared;
    std::jthread m_thread;
};

} // namespace brimvale
