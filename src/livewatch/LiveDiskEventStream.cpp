#include "livewatch/LiveDiskEventStream.h"

#include "base/HomeDirectory.h"
#include "base/NormalizedSelection.h"
#include "base/Task.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace brimvale {
namespace {

// What one run shares between the main thread and its matching thread.
struct Matching
{
    std::vector<LiveDiskWatchedPath> folders; ///< fixed for the run
    std::mutex mutex;
    std::condition_variable_any arrived;
    std::deque<std::vector<FileSystemEvent>> batches; ///< guarded by `mutex`
};

} // namespace

LiveDiskEventStream::LiveDiskEventStream(std::shared_ptr<InotifyWatchBudget> budget)
    : m_budget(budget ? std::move(budget) : InotifyWatchBudget::application())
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
    auto matching = std::make_shared<Matching>();
    matching->folders = folders;

    FileSystemEventStream::Options options;
    for (const auto& folder : folders)
        options.roots.push_back(folder.path);
    options.latency = std::chrono::seconds(1);
    options.noDefer = true;
    options.watchRoot = true;
    options.fileEvents = true;
    options.budget = m_budget;
    options.watchFirst = realHomeDirectory();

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
                paths.reserve(batch.size());
                for (auto& event : batch)
                    paths.push_back(std::move(event.path));
                auto match = matchEventPaths(matching->folders, paths);
                if (match.folderIds.empty())
                    continue;
                postToMainThread(guard, [this, run, match = std::move(match)]() mutable {
                    deliver(run, std::move(match));
                });
            }
        });
    } catch (const std::system_error&) {
        return false;
    }

    // The coverage arrives on the main thread, never after the stream stopped; the roots it names are
    // the folders' paths, standardised.
    auto coverageChanged = [this, folders](const FileSystemEventStream::Coverage& coverage) {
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
    const bool started = m_stream.start(
        std::move(options),
        [matching](std::vector<FileSystemEvent> batch) {
            {
                std::lock_guard lock(matching->mutex);
                matching->batches.push_back(std::move(batch));
            }
            matching->arrived.notify_one();
        },
        std::move(coverageChanged));
    if (!started)
        stop();
    return started;
}

void LiveDiskEventStream::stop()
{
    m_stream.stop();
    if (m_matcher.joinable()) {
        m_matcher.request_stop();
        m_matcher.join();
    }
    m_matcher = {};
    m_handler = {};
    ++m_run;
}

void LiveDiskEventStream::deliver(std::uint64_t run, LiveDiskEventMatch match)
{
    if (run != m_run || !m_handler)
        return;
    // A copy: the handler may stop or restart this source, which replaces the installed one.
    auto handler = m_handler;
    handler(std::move(match));
}

} // namespace brimvale
