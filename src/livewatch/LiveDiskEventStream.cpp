#include "livewatch/LiveDiskEventStream.h"

#include "base/HomeDirectory.h"
#include "base/NormalizedSelection.h"
#include "base/Task.h"

#include <QFile>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/stat.h>

namespace brimvale {

// What one run shares between the main thread and its matching thread.
struct LiveDiskEventStream::Matching
{
    std::vector<LiveDiskWatchedPath> folders; ///< fixed for the run
    std::mutex mutex;
    std::condition_variable_any arrived;
    std::deque<std::vector<FileSystemEvent>> batches; ///< guarded by `mutex`
};

namespace {

// A symbolic link to a folder is not the folder: measured or watched through it, another folder would
// stand in for the one chosen.
bool isRealFolder(const std::filesystem::path& path)
{
    struct stat info
    {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

LiveDiskEventStream::LiveDiskEventStream(std::shared_ptr<InotifyWatchBudget> budget)
    : m_budget(budget ? std::move(budget) : InotifyWatchBudget::application()),
      m_arrivals([this](const std::filesystem::path& path) { arrived(path); }), m_mounts([this] {
          // A copy: the handler may stop or restart this source.
          if (auto handler = m_mountHandler; handler && m_handler)
              handler();
      })
{}

LiveDiskEventStream::~LiveDiskEventStream()
{
    stop();
}

bool LiveDiskEventStream::start(std::vector<LiveDiskWatchedPath> folders, Handler handler)
{
    stop();
    ++m_run;
    m_handler = std::move(handler);
    m_folders = folders;
    auto matching = std::make_shared<Matching>();
    matching->folders = std::move(folders);

    const QPointer<QObject> guard(this);
    const std::uint64_t run = m_run;
    try {
        m_matcher = std::jthread([matching, guard, this, run](std::stop_token stopToken) {
            for (;;) {
                std::vector<FileSystemEvent> batch;
                {
                    std::unique_lock lock(matching->mutex);
                    if (!matching->arrived.wait(lock, stopToken, [&] { return !matching->batches.empty(); }))
                        return;
                    batch = std::move(matching->batches.front());
                    matching->batches.pop_front();
                }
                std::vector<std::filesystem::path> paths;
                std::vector<QUuid> rootsChanged;
                paths.reserve(batch.size());
                for (auto& event : batch) {
                    if (event.flags & FileSystemEvent::rootChanged) {
                        for (const auto& folder : matching->folders) {
                            if (folder.path == event.path)
                                rootsChanged.push_back(folder.id);
                        }
                    }
                    paths.push_back(std::move(event.path));
                }
                auto match = matchEventPaths(matching->folders, paths);
                if (match.folderIds.empty() && rootsChanged.empty())
                    continue;
                postToMainThread(guard, [this, run, match = std::move(match), rootsChanged]() mutable {
                    matched(run, std::move(match), rootsChanged);
                });
            }
        });
    } catch (const std::system_error&) {
        stop();
        return false;
    }
    m_matching = std::move(matching);
    // Without it volumes that go or return are found by the next measurement.
    m_mounts.start();
    const bool started = watch();
    if (!started)
        stop();
    return started;
}

bool LiveDiskEventStream::watch()
{
    FileSystemEventStream::Options options;
    for (const auto& folder : m_folders) {
        if (isRealFolder(folder.path))
            options.roots.push_back(folder.path);
        else
            m_arrivals.await(folder.path);
    }
    options.latency = std::chrono::seconds(1);
    options.noDefer = true;
    options.watchRoot = true;
    options.fileEvents = true;
    options.budget = m_budget;
    options.watchFirst = realHomeDirectory();

    // The coverage arrives on the main thread, never after the stream stopped; the roots it names are
    // the folders' paths, standardised.
    auto coverageChanged = [this, folders = m_folders](const FileSystemEventStream::Coverage& coverage) {
        if (!m_coverageHandler)
            return;
        QSet<QUuid> partial;
        for (const auto& root : coverage.partialRoots) {
            for (const auto& folder : folders) {
                if (standardizedPath(folder.path) == root)
                    partial.insert(folder.id);
            }
        }
        auto handler = m_coverageHandler;
        handler(std::move(partial));
    };
    // The stream delivers on the main thread; the batch is only queued here, never walked.
    const std::shared_ptr<Matching> matching = m_matching;
    return m_stream.start(
        std::move(options),
        [matching](std::vector<FileSystemEvent> batch) {
            {
                std::lock_guard lock(matching->mutex);
                matching->batches.push_back(std::move(batch));
            }
            matching->arrived.notify_one();
        },
        std::move(coverageChanged));
}

void LiveDiskEventStream::stop()
{
    m_stream.stop();
    m_arrivals.cancelAll();
    m_mounts.stop();
    if (m_matcher.joinable()) {
        m_matcher.request_stop();
        m_matcher.join();
    }
    m_matcher = {};
    m_matching.reset();
    m_folders.clear();
    m_handler = {};
    ++m_run;
}

void LiveDiskEventStream::awaitFolder(const QUuid& id)
{
    if (!m_handler)
        return;
    for (const auto& folder : m_folders) {
        if (folder.id == id)
            m_arrivals.await(folder.path);
    }
}

bool LiveDiskEventStream::isAwaiting(const QUuid& id) const
{
    for (const auto& folder : m_folders) {
        if (folder.id == id)
            return m_arrivals.isAwaiting(folder.path);
    }
    return false;
}

void LiveDiskEventStream::matched(std::uint64_t run, LiveDiskEventMatch match,
                                  const std::vector<QUuid>& rootsChanged)
{
    if (run != m_run || !m_handler)
        return;
    // The stream looks for a folder at the path only at the moment it reads of its removal; from then on
    // the arrival watch waits for it (and reports it at once when it is back already).
    for (const auto& id : rootsChanged)
        awaitFolder(id);
    if (!match.folderIds.empty())
        deliver(std::move(match));
}

void LiveDiskEventStream::arrived(const std::filesystem::path& path)
{
    if (!m_handler)
        return;
    LiveDiskEventMatch match;
    for (const auto& folder : m_folders) {
        if (folder.path == path) {
            match.folderIds.push_back(folder.id);
            match.firstPaths.insert(folder.id, QFile::decodeName(QByteArray::fromStdString(path.native())));
        }
    }
    if (match.folderIds.empty())
        return;
    // Started anew, the stream walks the returned folder as it walks every other. Batches already handed to
    // the matching thread stay; what the old stream had collected and not yet handed over (at most one
    // latency's worth) is left to the periodic check, as is everything when the stream cannot start again.
    watch();
    deliver(std::move(match));
}

void LiveDiskEventStream::deliver(LiveDiskEventMatch match)
{
    // A copy: the handler may stop or restart this source, which replaces the installed one.
    auto handler = m_handler;
    handler(std::move(match));
}

} // namespace brimvale
