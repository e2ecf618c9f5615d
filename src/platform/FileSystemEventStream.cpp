#include "platform/FileSystemEventStream.h"

#include "base/ReleaseBeside.h"
#include "platform/InotifyWatchTree.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace brimvale {
namespace {

/// From this many watches on, a stopped run is let go of on a thread of its own (see `stop`).
constexpr std::size_t releaseBesideWatchCount = 20'000;
/// How long `stop` waits for the stream's thread to end before it lets go of it (see `stop`).
constexpr std::chrono::milliseconds threadLetGoAfter{100};

} // namespace

// What one run shares between the main thread, the stream's thread and the batches queued for delivery.
// `callback` and `active` are touched on the main thread only, which is what makes "nothing after stop"
// hold without a lock: a queued batch checks `active` on the same thread that cleared it.
struct FileSystemEventStream::Run
{
    Options options;
    Callback callback;
    CoverageCallback onCoverage;
    bool active = true;

    int inotifyFd = -1;
    int wakeFd = -1;                        ///< written by `stop` to wake the thread out of poll
    std::unique_ptr<InotifyWatchTree> tree; ///< made and used by the stream's thread

    mutable std::mutex mutex;
    mutable std::condition_variable watchingChanged; ///< also told when the thread ends
    bool watching = false;
    bool ended = false; ///< the stream's thread is done with the run
    Coverage coverage;  ///< guarded by `mutex`
    std::atomic<std::size_t> watchCount{0};
    /// A batch was handed to the main thread and its callback has not returned yet; the stream's thread
    /// hands over no other meanwhile.
    std::atomic<bool> batchQueued{false};
    /// A coverage is on its way to the main thread, which reads the latest one when it gets there.
    std::atomic<bool> coverageQueued{false};

    ~Run()
    {
        if (inotifyFd >= 0)
            ::close(inotifyFd);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    void setWatching()
    {
        {
            std::lock_guard lock(mutex);
            watching = true;
        }
        watchingChanged.notify_all();
    }

    void setEnded()
    {
        {
            std::lock_guard lock(mutex);
            watching = true; // a waiter must not hang when the thread ends before the first walk finished
            ended = true;
        }
        watchingChanged.notify_all();
    }

    bool waitUntilEnded(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        return watchingChanged.wait_for(lock, timeout, [&] { return ended; });
    }

    /// Wakes the stream's thread out of poll: to stop, or to hand over what waited for the batch before.
    void wake() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
    }
};

namespace {

using Clock = std::chrono::steady_clock;

void deliver(const std::shared_ptr<FileSystemEventStream::Run>& run, std::vector<FileSystemEvent> events);
void deliverCoverage(const std::shared_ptr<FileSystemEventStream::Run>& run);

} // namespace

FileSystemEventStream::FileSystemEventStream() = default;

FileSystemEventStream::~FileSystemEventStream()
{
    stop();
}

bool FileSystemEventStream::isRunning() const
{
    return m_run != nullptr;
}

std::size_t FileSystemEventStream::watchedFolderCount() const
{
    return m_run ? m_run->watchCount.load() : 0;
}

FileSystemEventStream::Coverage FileSystemEventStream::coverage() const
{
    if (!m_run)
        return {};
    std::lock_guard lock(m_run->mutex);
    return m_run->coverage;
}

bool FileSystemEventStream::waitUntilWatching(std::chrono::milliseconds timeout) const
{
    if (!m_run)
        return false;
    std::unique_lock lock(m_run->mutex);
    return m_run->watchingChanged.wait_for(lock, timeout, [&] { return m_run->watching; });
}

void FileSystemEventStream::stop()
{
    if (!m_run)
        return;
    // Keep the run alive through the join even when this is called from inside its own callback.
    auto run = std::move(m_run);
    run->active = false;
    m_thread.request_stop();
    run->wake();
    // A walk of a volume that stopped answering (a network or FUSE mount whose server is stopped) holds the
    // thread in the kernel until the volume answers, maybe for good, and the caller (the main thread) must
    // not wait for that. A thread not done a moment after it was told is let go: it holds the run, and what
    // the run holds (its watches' budget, the callbacks) goes with it once the volume answers. Nothing is
    // delivered meanwhile: the run is inactive.
    if (!run->waitUntilEnded(threadLetGoAfter)) {
        m_thread.detach();
        m_thread = {};
        return;
    }
    if (m_thread.joinable())
        m_thread.join();
    m_thread = {};
    // The next stream (often started right after this one stops) must find the budget as it will be once
    // the kernel has dropped these watches, not after the run is let go of.
    if (run->tree)
        run->tree->releaseBudget();
    // Letting go of a run frees a path for every watched folder, and closing its inotify instance makes the
    // kernel drop the watches, about a microsecond each: for a whole disk's hundreds of thousands that would
    // hold the caller (quitting, or starting the next watch) for half a second. Nothing needs to wait for
    // it, so a large run is let go of beside. Queued batches only hold it weakly and find it inactive.
    // The callback is the caller's and goes here, on the caller's thread.
    if (run->watchCount.load() >= releaseBesideWatchCount) {
        run->callback = nullptr;
        run->onCoverage = nullptr;
        releaseBeside(std::move(run));
    }
}

namespace {

void runStream(std::stop_token stopToken, std::shared_ptr<FileSystemEventStream::Run> run)
{
    const auto latency = std::max(run->options.latency, std::chrono::milliseconds(0));
    // Kept in the run, so that its tables (a path per watched folder) go with the run, not before the join.
    run->tree = std::make_unique<InotifyWatchTree>(run->inotifyFd, run->options);
    InotifyWatchTree& tree = *run->tree;
    FileSystemEventBatch batch;
    batch.limitTo(FileSystemEventStream::heldEvents, FileSystemEventStream::heldText, tree.roots());
    const auto isFull = [&] {
        return batch.size() >= FileSystemEventStream::batchEvents ||
               batch.textSize() >= FileSystemEventStream::batchText || batch.dropped();
    };
    Clock::time_point deadline{};
    Clock::time_point lastDelivery = Clock::now() - latency;

    // Called whenever events may have been added: the first event of a batch sets its delivery time.
    auto schedule = [&](bool wasEmpty) {
        if (!wasEmpty || batch.empty())
            return;
        const auto now = Clock::now();
        deadline = run->options.noDefer && now - lastDelivery >= latency ? now : now + latency;
    };

    // Keeps the coverage in the run for `coverage`, and notes when the main thread is to hear of it. It
    // hears of it with the batch of the changes that changed it, or at once when they brought none: a
    // tree removed folder by folder would otherwise bring the main thread a new coverage for every read.
    bool coverageUnsent = false;
    auto noteCoverage = [&](bool always) {
        auto coverage = tree.coverage();
        std::lock_guard lock(run->mutex);
        if (!always && coverage == run->coverage)
            return;
        run->coverage = std::move(coverage);
        coverageUnsent = true;
    };
    auto sendCoverage = [&] {
        if (std::exchange(coverageUnsent, false))
            deliverCoverage(run);
    };

    // What the user's other programs hold, and the limit itself, change while the application runs; but
    // reading it walks the descriptors of every process in /proc, which on a busy machine takes longer than
    // a scan beside this walk needs to read its first thousand folders. So the walk goes by the last
    // reading, and the budget is read again after it, for the next stream.
    const auto& budget = run->options.budget;
    const bool budgetReadFirst = budget && !budget->hasReading();
    if (budgetReadFirst)
        budget->refresh();
    tree.watchRoots(batch, stopToken);
    if (run->options.walkBeside)
        run->options.walkBeside->watchesPlaced();
    run->watchCount = tree.watchCount();
    noteCoverage(true);
    sendCoverage();
    run->setWatching();
    schedule(true);
    if (budget && !budgetReadFirst && !stopToken.stop_requested())
        budget->refresh();

    // Small reads, so that a batch passes its size by little more than one read's worth of paths: a read
    // of deletions deep in a tree names a folder thousands of bytes long for every few dozen bytes read.
    alignas(inotify_event) char buffer[16 * 1024];
    while (!stopToken.stop_requested()) {
        // A batch waits while the one before is still being taken in; a full one goes without waiting
        // for the latency.
        const bool canDeliver = !batch.empty() && !run->batchQueued.load();
        int timeout = -1;
        if (canDeliver) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            timeout =
                isFull() ? 0 : static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd descriptors[2] = {{run->inotifyFd, POLLIN, 0}, {run->wakeFd, POLLIN, 0}};
        if (::poll(descriptors, 2, timeout) < 0 && errno != EINTR)
            break;
        if (stopToken.stop_requested())
            break;
        if (descriptors[1].revents & POLLIN) {
            std::uint64_t wakes = 0;
            [[maybe_unused]] const auto read = ::read(run->wakeFd, &wakes, sizeof wakes);
        }
        if (descriptors[0].revents & POLLIN) {
            const bool wasEmpty = batch.empty();
            // Drain what is queued now, or up to a full batch that can be handed over; the descriptor is
            // non-blocking, so this ends with EAGAIN, or at a stop: while other programs keep writing, the
            // queue may never run dry. Reading goes on while a full batch waits, so that the watches follow
            // the tree.
            while (!stopToken.stop_requested() && !(isFull() && !run->batchQueued.load())) {
                const auto count = ::read(run->inotifyFd, buffer, sizeof buffer);
                if (count <= 0)
                    break;
                tree.handleBuffer(buffer, static_cast<std::size_t>(count), batch, stopToken);
            }
            run->watchCount = tree.watchCount();
            noteCoverage(false);
            if (batch.empty())
                sendCoverage();
            schedule(wasEmpty);
        }
        if (!batch.empty() && !run->batchQueued.load() && (isFull() || Clock::now() >= deadline)) {
            // What collected while the main thread was busy goes a batch's worth at a time, so that it
            // runs its other events in between.
            deliver(run, batch.take(FileSystemEventStream::batchEvents, FileSystemEventStream::batchText));
            sendCoverage();
            lastDelivery = Clock::now();
        }
    }
    run->setEnded();
}

void deliver(const std::shared_ptr<FileSystemEventStream::Run>& run, std::vector<FileSystemEvent> events)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    run->batchQueued = true;
    // The batch holds the run weakly: a stopped and released stream leaves nothing to call.
    std::weak_ptr<FileSystemEventStream::Run> weakRun = run;
    QMetaObject::invokeMethod(
        application,
        [weakRun, events = std::move(events)]() mutable {
            const auto run = weakRun.lock();
            if (!run)
                return;
            // `run` stays alive for the call, so the callback may stop or restart its own stream.
            if (run->active)
                run->callback(std::move(events));
            run->batchQueued = false;
            run->wake();
        },
        Qt::QueuedConnection);
}

void deliverCoverage(const std::shared_ptr<FileSystemEventStream::Run>& run)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || !run->onCoverage || run->coverageQueued.exchange(true))
        return;
    std::weak_ptr<FileSystemEventStream::Run> weakRun = run;
    QMetaObject::invokeMethod(
        application,
        [weakRun] {
            const auto run = weakRun.lock();
            if (!run)
                return;
            // Cleared before the latest coverage is read: one that comes after is sent again.
            run->coverageQueued = false;
            if (!run->active || !run->onCoverage)
                return;
            FileSystemEventStream::Coverage coverage;
            {
                std::lock_guard lock(run->mutex);
                coverage = run->coverage;
            }
            // A copy: the handler may stop or restart the stream, which lets go of the run's own.
            auto handler = run->onCoverage;
            handler(coverage);
        },
        Qt::QueuedConnection);
}

} // namespace

bool FileSystemEventStream::start(Options options, Callback callback, CoverageCallback onCoverage)
{
    stop();
    auto run = std::make_shared<Run>();
    run->options = std::move(options);
    run->callback = std::move(callback);
    run->onCoverage = std::move(onCoverage);
    run->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    run->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const auto fail = [&] {
        if (run->options.walkBeside)
            run->options.walkBeside->watchesPlaced();
        return false;
    };
    if (run->inotifyFd < 0 || run->wakeFd < 0)
        return fail();
    try {
        m_thread = std::jthread(runStream, run);
    } catch (const std::system_error&) {
        return fail();
    }
    m_run = std::move(run);
    return true;
}

} // namespace brimvale
