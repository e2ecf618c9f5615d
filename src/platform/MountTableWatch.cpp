/*
 * Tells the main thread when the process's mount table changes. A background thread polls
 * /proc/self/mountinfo for POLLPRI and posts a queued call to the QCoreApplication instance.
 * `start` opens that file and an eventfd into a `Shared`, then runs `watch` on a jthread that
 * holds its own owning pointer to it. `stop` clears the callback, wakes the poll through the
 * eventfd, joins the thread and drops the `Shared`, which closes both descriptors. The `pending`
 * flag merges changes: the thread sets it, and the main thread clears it just before the callback
 * runs.
 */
#include "platform/MountTableWatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace brimvale {

struct MountTableWatch::Shared
{
    MountTableWatch::Callback callback; ///< the main thread's
    bool active = true;                 ///< the main thread's
    int tableFd = -1;
    int wakeFd = -1;
    /// A change told and not yet delivered: the changes after it ride on that one.
    std::atomic<bool> pending = false;

    ~Shared()
    {
        if (tableFd >= 0)
            ::close(tableFd);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
};

namespace {

void watch(const std::shared_ptr<MountTableWatch::Shared>& shared, std::stop_token stopToken)
{
    while (!stopToken.stop_requested()) {
        pollfd fds[2] = {{shared->tableFd, POLLPRI, 0}, {shared->wakeFd, POLLIN, 0}};
        // The timeout of -1 blocks until the table changes or `stop` writes the eventfd. EINTR
        // polls again; any other error ends the thread without telling anyone.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (stopToken.stop_requested() || (fds[1].revents & POLLIN))
            return;
        // The kernel clears the mark once this poll has seen it: the table need not be read here.
        if (!(fds[0].revents & (POLLPRI | POLLERR)) || shared->pending.exchange(true))
            continue;
        QCoreApplication* application = QCoreApplication::instance();
        if (!application)
            continue;
        // Only a weak pointer goes into the queue, so a call still waiting after `stop` has
        // dropped the `Shared` finds nothing and returns.
        std::weak_ptr<MountTableWatch::Shared> weakShared = shared;
        QMetaObject::invokeMethod(
            application,
            [weakShared] {
                const auto shared = weakShared.lock();
                if (!shared || !shared->active)
                    return;
                // Cleared before the callback runs, so a change made during the callback queues
                // one more delivery.
                shared->pending = false;
                // A copy: the callback may stop the watch.
                auto callback = shared->callback;
                callback();
            },
            Qt::QueuedConnection);
    }
}

} // namespace

MountTableWatch::MountTableWatch(Callback changed) : m_callback(std::move(changed)) {}

MountTableWatch::~MountTableWatch()
{
    stop();
}

bool MountTableWatch::start()
{
    // Already watching: no second thread is started.
    if (m_shared)
        return true;
    auto shared = std::make_shared<Shared>();
    shared->callback = m_callback;
    shared->tableFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    shared->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // On failure the local `Shared` is destroyed, and its destructor closes whichever descriptor
    // did open.
    if (shared->tableFd < 0 || shared->wakeFd < 0)
        return false;
    try {
        m_thread = std::jthread([shared](std::stop_token stopToken) { watch(shared, stopToken); });
    } catch (const std::system_error&) {
        return false;
    }
    m_shared = std::move(shared);
    return true;
}

void MountTableWatch::stop()
{
    if (!m_shared)
        return;
    // A call already queued in the event loop sees `active` false and returns, even before the
    // weak pointer expires.
    m_shared->active = false;
    m_shared->callback = nullptr;
    m_thread.request_stop();
    const std::uint64_t one = 1;
    // The eventfd write makes the thread's poll return, so `join` does not wait for a mount
    // change. Its result is ignored.
    [[maybe_unused]] const auto written = ::write(m_shared->wakeFd, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
    // Destroying the thread object drops the thread's owning pointer, so the reset below frees the
    // `Shared` and closes its descriptors.
    m_thread = {};
    m_shared.reset();
}

} // namespace brimvale
