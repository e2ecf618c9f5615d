// brimvale-bench shell-removal: the Disk Space change tracker while a shell removes a deep chain and a
// crowded folder below the watched root.
//
//   shell-removal [--depth N] [--files N] [--in DIR]
//
// Builds, in a fresh temporary home inside DIR (default: the temporary folder), a watched root holding a
// chain of N folders (default 20,000) each holding the next, with an empty file every 1,000 levels, and a
// folder of --files files (default 100,000). The tracker watches the root as it does after a scan (the real
// inotify stream, the application's watch budget), then "rm -rf" (a child process, as from a shell) removes
// the chain, and then the crowded folder. For each removal ("chain", "flat") it prints: stallMs, the longest
// time the main thread's event loop went without running a 5 ms timer while the removal's events came in
// and were taken in (wall time, which includes waiting for a CPU), and stallCpuMs, the most CPU time the
// main thread spent between two ticks; settleSeconds, from the end of rm to the last count the tracker
// reported; cpuSeconds, the process's own CPU time over the removal (both threads); peakRssKiB, the process's
// resident-memory high-water mark over the removal (reset just before it starts) beside baseRssKiB, what it
// held at that moment; reports, how often the tracker reported its count; and count and dirty, the changed
// folders it held once the events were in (the root alone is right: the removed folder was directly inside
// it).

#include "BenchCommand.h"
#include "BenchTiming.h"
#include "TemporaryEnvironment.h"
#include "scan/ScanChangeTracker.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <future>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brimvale::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void buildCrowdedFolder(const fs::path& folder, int files)
{
    fs::create_directories(folder);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open the crowded folder");
    for (int i = 0; i < files; ++i) {
        const auto name = "file-" + std::to_string(i);
        const int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (file < 0)
            throw std::runtime_error("cannot fill the crowded folder");
        ::close(file);
    }
    ::close(fd);
}

double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// The CPU time of the calling thread.
double mainThreadCpuMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Reports
{
    qint64 count = 0;
    Clock::time_point last = Clock::now();
};

/// Removes `target` with rm -rf while the event loop runs, and measures the tracker taking the events in.
QJsonObject removeWhileWatching(const fs::path& target, ScanChangeTracker& tracker, Reports& reports)
{
    tracker.takeDirty();
    const qint64 reportsBefore = reports.count;
    resetPeakRss();
    const qint64 baseKiB = memoryStatusKiB("VmRSS");
    const double cpuBefore = processCpuSeconds();

    // The gaps between the ticks of a 5 ms timer: how long anything posted to the main thread (a repaint, a
    // key press) would have waited.
    double longestGapMs = 0;
    double longestGapCpuMs = 0;
    QElapsedTimer sinceTick;
    double tickCpuMs = mainThreadCpuMilliseconds();
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longestGapMs = std::max(longestGapMs, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
        const double cpuMs = mainThreadCpuMilliseconds();
        longestGapCpuMs = std::max(longestGapCpuMs, cpuMs - tickCpuMs);
        tickCpuMs = cpuMs;
        sinceTick.start();
    });
    sinceTick.start();
    ticks.start(5);

    // rm is waited for on a thread of its own: its end is known when it comes, however busy the main
    // thread is.
    const auto started = Clock::now();
    std::promise<int> status;
    auto exitStatus = status.get_future();
    std::atomic<Clock::rep> endedAt{0};
    std::thread waiter([&target, &status, &endedAt] {
        pid_t child = -1;
        const char* argv[] = {"rm", "-rf", target.c_str(), nullptr};
        int result = -1;
        if (::posix_spawnp(&child, "rm", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0)
            ::waitpid(child, &result, 0);
        endedAt = Clock::now().time_since_epoch().count();
        status.set_value(result);
    });
    const auto rmEnded = [&]() -> std::optional<Clock::time_point> {
        const auto at = endedAt.load();
        if (at == 0)
            return std::nullopt;
        return Clock::time_point(Clock::duration(at));
    };

    // Done once rm has ended, the tracker holds the folder that held the target (the change rm makes last,
    // so every change before it was taken in too: a stream still busy with a deep tree may go quiet for
    // seconds before it), and it has been quiet for well over its latency of a second since.
    const fs::path holder = target.parent_path();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        const auto ended = rmEnded();
        const auto quietSince = std::max(reports.last, ended.value_or(Clock::now()));
        if (ended && tracker.dirty().count(holder) > 0 && Clock::now() - quietSince > std::chrono::seconds(3))
            loop.quit();
        if (Clock::now() - started > std::chrono::minutes(30))
            loop.quit();
    });
    check.start(50);
    loop.exec();
    ticks.stop();
    waiter.join();
    const int result = exitStatus.get();
    const auto ended = *rmEnded();
    if (!WIFEXITED(result) || WEXITSTATUS(result) != 0)
        throw std::runtime_error("rm did not remove " + target.native());

    QJsonArray dirty;
    for (const auto& folder : tracker.dirty())
        dirty.append(QString::fromStdString(folder.native()));
    return {{"rmSeconds", std::chrono::duration<double>(ended - started).count()},
            {"stallMs", longestGapMs},
            {"stallCpuMs", longestGapCpuMs},
            {"settleSeconds", std::chrono::duration<double>(std::max(reports.last, ended) - ended).count()},
            {"cpuSeconds", processCpuSeconds() - cpuBefore},
            {"baseRssKiB", baseKiB},
            {"peakRssKiB", peakSinceResetKiB()},
            {"reports", reports.count - reportsBefore},
            {"count", static_cast<qint64>(tracker.dirtyCount())},
            {"dirty", dirty}};
}

int shellRemoval(const std::vector<std::string>& args)
{
    int depth = 20'000;
    int files = 100'000;
    QString parent;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (i + 1 >= args.size())
            throw std::invalid_argument(args[i] + " needs a value");
        if (args[i] == "--depth")
            depth = std::max(1, std::stoi(args[++i]));
        else if (args[i] == "--files")
            files = std::max(1, std::stoi(args[++i]));
        else if (args[i] == "--in")
            parent = QString::fromStdString(args[++i]);
        else
            throw std::invalid_argument("unknown option " + args[i]);
    }
    const TemporaryEnvironment environment(false, parent);
    const fs::path root = environment.root() / "scanned";
    buildFolderChain(root / "chain", depth);
    buildCrowdedFolder(root / "flat", files);

    ScanChangeTracker tracker;
    Reports reports;
    tracker.start(root, false, [&reports](std::size_t) {
        ++reports.count;
        reports.last = Clock::now();
    });
    if (!tracker.stream() || !tracker.stream()->waitUntilWatching(std::chrono::minutes(10)))
        throw std::runtime_error("the watches were not in place within ten minutes");
    const auto coverage = tracker.stream()->coverage();

    QJsonObject figures{{"depth", depth},
                        {"files", files},
                        {"watchedFolders", static_cast<qint64>(coverage.watchedFolders)},
                        {"totalFolders", static_cast<qint64>(coverage.totalFolders)}};
    figures.insert("chain", removeWhileWatching(root / "chain", tracker, reports));
    figures.insert("flat", removeWhileWatching(root / "flat", tracker, reports));
    tracker.stop();
    print(figures);
    return 0;
}

const CommandRegistration registration{
    {"shell-removal", "shell-removal [--depth N] [--files N] [--in DIR]", Needs::coreApplication,
     [](int, char**, const std::vector<std::string>& args) { return shellRemoval(args); }}};

} // namespace
} // namespace brimvale::bench
