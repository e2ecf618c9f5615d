#include "platform/FolderArrivalWatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace brimvale {

// What the main thread and the watching thread share. `callback` and `active` belong to the main thread.
struct FolderArrivalWatch::Shared
{
    Callback callback;
    bool active = true;

    int inotifyFd = -1;
    int wakeFd = -1;

    std::mutex mutex;
    std::set<std::string> awaited; ///< guarded by `mutex`
    std::set<std::string> arrived; ///< reported by the thread, not yet delivered; guarded by `mutex`

    ~Shared()
    {
        if (inotifyFd >= 0)
            ::close(inotifyFd);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    void wake() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
    }
};

namespace {

// The folder's own changes are not wanted, only names that appear in it and the folder's own going.
constexpr std::uint32_t ancestorMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

/// How often a path that could not be watched (no read permission on the folder above it, the user's watch
/// limit) is looked at again.
constexpr int retryMilliseconds = 5000;

bool isRealFolder(const std::string& path)
{
    struct stat info
    {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string parentOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

/// The nearest folder above `path` that exists. Links on the way are followed, as they are when `path`
/// itself is looked up.
std::string nearestAncestor(const std::string& path)
{
    std::string folder = parentOf(path);
    for (;;) {
        struct stat info
        {};
        if (folder == "/" || (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)))
            return folder;
        folder = parentOf(folder);
    }
}

class Watcher
{
public:
    explicit Watcher(std::shared_ptr<FolderArrivalWatch::Shared> shared) : m_shared(std::move(shared)) {}

    void run(std::stop_token stopToken)
    {
        alignas(inotify_event) char buffer[16 * 1024];
        while (!stopToken.stop_requested()) {
            const bool unwatched = lookAgain();
            pollfd descriptors[2] = {{m_shared->inotifyFd, POLLIN, 0}, {m_shared->wakeFd, POLLIN, 0}};
            if (::poll(descriptors, 2, unwatched ? retryMilliseconds : -1) < 0 && errno != EINTR)
                return;
            if (descriptors[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(m_shared->wakeFd, &count, sizeof count);
            }
            // Which name appeared does not matter: every awaited path is looked at again (there are few).
            while (descriptors[0].revents & POLLIN) {
                const auto length = ::read(m_shared->inotifyFd, buffer, sizeof buffer);
                if (length <= 0)
                    break;
                forgetIgnored(buffer, static_cast<std::size_t>(length));
            }
        }
    }

private:
    /// Looks at every awaited path: reports those where a folder is now, watches the nearest folder above
    /// the others. True when some path could not be watched.
    bool lookAgain()
    {
        std::set<std::string> awaited;
        {
            std::lock_guard lock(m_shared->mutex);
            awaited = m_shared->awaited;
        }
        std::erase_if(m_watchOf, [&](const auto& entry) { return !awaited.contains(entry.first); });
        bool unwatched = false;
        for (const auto& path : awaited) {
            const auto watch = watchAbove(path);
            if (!watch) {
                m_watchOf.erase(path);
                report(path);
                continue;
            }
            m_watchOf[path] = *watch;
            unwatched = unwatched || *watch < 0;
        }
        // Watches no path needs any more (the path arrived, was cancelled, or its watch moved) go.
        for (auto it = m_placed.begin(); it != m_placed.end();) {
            const bool used = std::any_of(m_watchOf.begin(), m_watchOf.end(),
                                          [&](const auto& entry) { return entry.second == *it; });
            if (used) {
                ++it;
                continue;
            }
            ::inotify_rm_watch(m_shared->inotifyFd, *it);
            it = m_placed.erase(it);
        }
        return unwatched;
    }

    /// The watch on the nearest folder above `path` (-1 when it cannot be placed); nothing when a folder is
    /// at `path`.
    std::optional<int> watchAbove(const std::string& path)
    {
        for (int attempt = 0; attempt < 16; ++attempt) {
            if (isRealFolder(path))
                return std::nullopt;
            const std::string ancestor = nearestAncestor(path);
            const int watch = ::inotify_add_watch(m_shared->inotifyFd, ancestor.c_str(), ancestorMask);
            if (watch < 0) {
                if (errno == ENOENT || errno == ENOTDIR)
                    continue; // the folder went between the look and the watch
                return -1;
            }
            m_placed.insert(watch);
            // What appeared between the look and the watch sent no event: look again with the watch in place.
            if (!isRealFolder(path) && nearestAncestor(path) == ancestor)
                return watch;
        }
        // The tree keeps changing under the path; the next event or retry looks again.
        return -1;
    }

    void report(const std::string& path)
    {
        {
            std::lock_guard lock(m_shared->mutex);
            if (!m_shared->awaited.erase(path))
                return;
            m_shared->arrived.insert(path);
        }
        QCoreApplication* application = QCoreApplication::instance();
        if (!application)
            return;
        std::weak_ptr<FolderArrivalWatch::Shared> weakShared = m_shared;
        QMetaObject::invokeMethod(
            application,
            [weakShared, path] {
                const auto shared = weakShared.lock();
                if (!shared || !shared->active)
                    return;
                {
                    std::lock_guard lock(shared->mutex);
                    if (!shared->arrived.erase(path))
                        return; // cancelled meanwhile
                }
                // A copy: the callback may replace what the watch holds.
                auto callback = shared->callback;
                callback(path);
            },
            Qt::QueuedConnection);
    }

    /// A watch the kernel dropped (its folder went) is no longer ours to remove.
    void forgetIgnored(const char* data, std::size_t length)
    {
        std::size_t offset = 0;
        while (offset + sizeof(inotify_event) <= length) {
            inotify_event header;
            std::memcpy(&header, data + offset, sizeof header);
            if (header.mask & IN_IGNORED)
                m_placed.erase(header.wd);
            offset += sizeof(inotify_event) + header.len;
        }
    }

    std::shared_ptr<FolderArrivalWatch::Shared> m_shared;
    std::map<std::string, int> m_watchOf; ///< awaited path -> the watch above it (-1: none could be placed)
    std::set<int> m_placed;               ///< every watch placed and not yet removed
};

} // namespace

FolderArrivalWatch::FolderArrivalWatch(Callback callback) : m_callback(std::move(callback)) {}

FolderArrivalWatch::~FolderArrivalWatch()
{
    if (!m_shared)
        return;
    m_shared->active = false;
    m_shared->callback = nullptr;
    m_thread.request_stop();
    m_shared->wake();
    if (m_thread.joinable())
        m_thread.join();
}

bool FolderArrivalWatch::await(const std::filesystem::path& path)
{
    if (!m_shared) {
        auto shared = std::make_shared<Shared>();
        shared->callback = m_callback;
        shared->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        shared->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (shared->inotifyFd < 0 || shared->wakeFd < 0)
            return false;
        try {
            m_thread = std::jthread([shared](std::stop_token stopToken) { Watcher(shared).run(stopToken); });
        } catch (const std::system_error&) {
            return false;
        }
        m_shared = std::move(shared);
    }
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->arrived.contains(path.native()) || !m_shared->awaited.insert(path.native()).second)
            return true;
    }
    m_shared->wake();
    return true;
}

void FolderArrivalWatch::cancel(const std::filesystem::path& path)
{
    if (!m_shared)
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->awaited.erase(path.native());
        m_shared->arrived.erase(path.native());
    }
    m_shared->wake();
}

void FolderArrivalWatch::cancelAll()
{
    if (!m_shared)
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->awaited.clear();
        m_shared->arrived.clear();
    }
    m_shared->wake();
}

bool FolderArrivalWatch::isAwaiting(const std::filesystem::path& path) const
{
    if (!m_shared)
        return false;
    std::lock_guard lock(m_shared->mutex);
    return m_shared->awaited.contains(path.native()) || m_shared->arrived.contains(path.native());
}

} // namespace brimvale
