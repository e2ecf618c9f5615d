// brimvale-bench live-watch: the live disk watch under a burst of file-system events.
//
//   live-watch DIR [--folders N] [--files N] [--events N] [--affected N]
//
// Builds N watched folders (12 by default) below DIR holding --files files in all (200,000 by default,
// spread over 50 subfolders each), watches them with the live watch model as the application does (the
// inotify stream, the folder measure every screen uses), waits for the first measurement, then appends one
// byte to --events files (100,000) of the first --affected folders (4) from a writer thread, as fast as it
// can. Reports the longest main-thread handler while the events stream in and are measured (wall time,
// which includes waiting for a CPU, and the thread's own CPU time), how many refreshes ran and how often
// each folder was measured after the burst, the time from the last write to the refresh, and what matching
// a batch of all those paths to the folders costs by itself.

#include "BenchCommand.h"
#include "TemporaryEnvironment.h"
#include "livewatch/LiveDiskEventStream.h"
#include "livewatch/LiveDiskFolderMeasurer.h"
#include "livewatch/ui/LiveDiskWatchViewModel.h"
#include "platform/UserDefaults.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brimvale::bench {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t option(const std::vector<std::string>& args, std::size_t& i)
{
    if (i + 1 >= args.size())
        throw std::invalid_argument(args[i] + " needs a value");
    return std::stoll(args[++i]);
}

void touch(const std::filesystem::path& path, bool append)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (append ? O_APPEND : O_CREAT | O_EXCL), 0644);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), path.native());
    const bool written = !append || ::write(fd, "x", 1) == 1;
    ::close(fd);
    if (!written)
        throw std::system_error(errno, std::generic_category(), path.native());
}

// Runs the event loop until `condition` holds; false after `limit`. The loop sleeps between events, so
// the dispatcher's awake and about-to-block signals frame each round of handlers.
bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition() || Clock::now() > deadline)
            loop.quit();
    });
    check.start(10);
    if (!condition())
        loop.exec();
    return condition();
}

double threadCpuMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Times every main-thread handler: each starts when its event passes the application's event filter and
// ends at the next event, or when the event loop goes to sleep or wakes (whichever comes first). Wall time
// includes time the thread waited for a CPU; CPU time is the thread's own.
class HandlerClock : public QObject
{
public:
    bool probing = false;
    double longestMs = 0;
    double longestCpuMs = 0;
    qint64 count = 0;

    void close()
    {
        if (!m_open)
            return;
        m_open = false;
        if (!probing)
            return;
        ++count;
        longestMs = std::max(longestMs, static_cast<double>(m_wall.nsecsElapsed()) / 1e6);
        longestCpuMs = std::max(longestCpuMs, threadCpuMilliseconds() - m_startedCpuMs);
    }

protected:
    bool eventFilter(QObject*, QEvent*) override
    {
        close();
        m_open = true;
        m_wall.start();
        m_startedCpuMs = threadCpuMilliseconds();
        return false;
    }

private:
    bool m_open = false;
    QElapsedTimer m_wall;
    double m_startedCpuMs = 0;
};

} // namespace

int liveWatch(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        throw std::invalid_argument("live-watch needs a folder");
    const std::filesystem::path root = std::filesystem::absolute(args[1]);
    std::int64_t folderCount = 12;
    std::int64_t fileCount = 200'000;
    std::int64_t eventCount = 100'000;
    std::int64_t affectedCount = 4;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--folders")
            folderCount = option(args, i);
        else if (args[i] == "--files")
            fileCount = option(args, i);
        else if (args[i] == "--events")
            eventCount = option(args, i);
        else if (args[i] == "--affected")
            affectedCount = option(args, i);
        else
            throw std::invalid_argument("unknown option " + args[i]);
    }
    if (folderCount < 1 || folderCount > 12 || affectedCount < 1 || affectedCount > folderCount ||
        fileCount < folderCount || eventCount < 1)
        throw std::invalid_argument("live-watch needs 1 to 12 folders, at least one file a folder");

    // The preferences go to a temporary home for the run.
    const TemporaryEnvironment environment;

    // The tree: folders w0..wN, each with 50 subfolders, files dealt out round-robin.
    constexpr int subfolders = 50;
    std::vector<std::filesystem::path> folders;
    std::vector<std::vector<std::filesystem::path>> filesByFolder(static_cast<std::size_t>(folderCount));
    for (std::int64_t f = 0; f < folderCount; ++f) {
        folders.push_back(root / std::string("w").append(std::to_string(f)));
        for (int s = 0; s < subfolders; ++s)
            std::filesystem::create_directories(folders.back() / std::string("s").append(std::to_string(s)));
    }
    for (std::int64_t i = 0; i < fileCount; ++i) {
        const auto f = static_cast<std::size_t>(i % folderCount);
        auto path = folders[f] / std::string("s").append(std::to_string((i / folderCount) % subfolders)) /
                    std::string("f").append(std::to_string(i));
        touch(path, false);
        filesByFolder[f].push_back(std::move(path));
    }

    // Measurements counted by folder, through the real measurer.
    std::mutex countMutex;
    std::map<std::filesystem::path, int> measured;
    auto measurer = std::make_shared<LiveDiskFolderMeasurer>();
    auto measure = [&, measurer](const std::filesystem::path& folder, std::stop_token stopToken) {
        {
            std::lock_guard lock(countMutex);
            ++measured[folder];
        }
        return measurer->measure(folder, stopToken);
    };

    UserDefaults defaults(environment.root() / "defaults.json");
    auto stream = std::make_unique<LiveDiskEventStream>();
    const LiveDiskEventStream& events = *stream;
    LiveDiskWatchViewModel model(defaults, true, measure, std::chrono::seconds(600), nullptr,
                                 {std::move(stream), nullptr});
    model.addFolders(folders);
    if (model.folders().size() != folders.size())
        throw std::runtime_error("not every folder could be watched");
    if (!spinUntil(
            [&] {
                return !model.isRefreshing() && std::all_of(model.folders().begin(), model.folders().end(),
                                                            [](const LiveDiskWatchFolder& folder) {
                                                                return folder.lastMeasuredAt.has_value();
                                                            });
            },
            std::chrono::minutes(2)))
        throw std::runtime_error("the first measurement did not end");
    if (!model.eventStreamActive() || !events.stream().waitUntilWatching(std::chrono::minutes(2)))
        throw std::runtime_error("the event stream did not start");
    {
        std::lock_guard lock(countMutex);
        measured.clear();
    }

    int refreshes = 0;
    Clock::time_point refreshStarted{};
    QObject::connect(&model, &LiveDiskWatchViewModel::isRefreshingChanged, &model, [&](bool refreshing) {
        if (refreshing && ++refreshes == 1)
            refreshStarted = Clock::now();
    });

    HandlerClock handlers;
    QCoreApplication::instance()->installEventFilter(&handlers);
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &handlers,
                     [&] { handlers.close(); });
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &handlers,
                     [&] { handlers.close(); });

    std::atomic<bool> writing = true;
    Clock::time_point lastWrite{};
    const auto burstStarted = Clock::now();
    std::thread writer([&] {
        std::int64_t written = 0;
        for (std::size_t round = 0; written < eventCount; ++round) {
            for (std::int64_t f = 0; f < affectedCount && written < eventCount; ++f) {
                const auto& files = filesByFolder[static_cast<std::size_t>(f)];
                touch(files[round % files.size()], true);
                ++written;
            }
        }
        lastWrite = Clock::now();
        writing = false;
    });
    handlers.probing = true;
    // The burst, its batches, the debounce and the refresh, then five quiet seconds in which nothing more
    // may be measured.
    spinUntil([&] { return !writing && refreshes > 0 && !model.isRefreshing(); }, std::chrono::minutes(5));
    writer.join();
    const int refreshesAfterBurst = refreshes;
    spinUntil([] { return false; }, std::chrono::seconds(5));
    handlers.probing = false;

    // What matching one batch of that size costs, wherever it runs (the stream's own thread here).
    std::vector<std::filesystem::path> batch;
    for (std::int64_t i = 0; i < eventCount; ++i) {
        const auto& files = filesByFolder[static_cast<std::size_t>(i % affectedCount)];
        batch.push_back(files[static_cast<std::size_t>(i / affectedCount) % files.size()]);
    }
    std::vector<LiveDiskWatchedPath> watched;
    for (const auto& folder : model.folders())
        watched.push_back({folder.id, folder.path});
    const auto matchStarted = Clock::now();
    const auto match = matchEventPaths(watched, batch);
    const double matchMs = std::chrono::duration<double, std::milli>(Clock::now() - matchStarted).count();
    if (match.folderIds.size() != static_cast<std::size_t>(affectedCount))
        throw std::runtime_error("the batch did not match its folders");

    QJsonArray perFolder;
    int affectedMeasured = 0;
    int unaffectedMeasured = 0;
    {
        std::lock_guard lock(countMutex);
        for (std::int64_t f = 0; f < folderCount; ++f) {
            const int count = measured[std::filesystem::canonical(folders[static_cast<std::size_t>(f)])];
            perFolder.append(count);
            (f < affectedCount ? affectedMeasured : unaffectedMeasured) += count;
        }
    }
    const auto seconds = [](Clock::duration duration) {
        return std::chrono::duration<double>(duration).count();
    };
    const QJsonObject result{
        {"folders", static_cast<qint64>(folderCount)},
        {"files", static_cast<qint64>(fileCount)},
        {"fileEvents", static_cast<qint64>(eventCount)},
        {"affectedFolders", static_cast<qint64>(affectedCount)},
        {"burstSeconds", seconds(lastWrite - burstStarted)},
        {"longestHandlerMs", handlers.longestMs},
        {"longestHandlerCpuMs", handlers.longestCpuMs},
        {"handlers", handlers.count},
        {"refreshes", refreshes},
        {"refreshesWhenBurstSettled", refreshesAfterBurst},
        {"measurementsByFolder", perFolder},
        {"affectedMeasurements", affectedMeasured},
        {"unaffectedMeasurements", unaffectedMeasured},
        {"secondsFromLastWriteToRefresh", refreshes > 0 ? seconds(refreshStarted - lastWrite) : -1.0},
        {"events", static_cast<qint64>(model.events().size())},
        {"matchBatchMs", matchMs},
    };
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

namespace {
const CommandRegistration registration{
    {"live-watch", "live-watch DIR [--folders N] [--files N] [--events N] [--affected N]",
     Needs::coreApplication,
     [](int, char**, const std::vector<std::string>& args) { return liveWatch(args); }}};
} // namespace

} // namespace brimvale::bench
