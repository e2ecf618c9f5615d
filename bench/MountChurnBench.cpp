// brimvale-bench mount-churn: what the application costs while a deletion waits for its disk and mounts come
// and go elsewhere, as containers and automounts make them.
//
//   mount-churn [--seconds S] [--rate N] [--history-mb M] [--in DIR]
//
// Root only: the command enters a mount namespace of its own first, so that nothing it mounts is seen
// outside. In a fresh home inside DIR (default: the temporary folder) it fills the cleanup history with its
// hundred records, about M MB together (default 20), and leaves a permanent deletion waiting for its disk: a
// folder of 3,000 files on a bind-mounted disk, killed once 1,000 of them went, the disk then unmounted. The
// application starts (offscreen, as the program builds it) and finishes what it can. Then, for S seconds
// (default 60), a child process mounts and unmounts a tmpfs elsewhere, N changes of the mount table a second
// (default 100). Last, the disk is mounted again. Prints one JSON object:
//   cpuShare             the application's CPU time during the churn, every thread, over the churn's time
//                        (1.0: one whole core);
//   rssBeforeKiB         its resident memory just before the churn;
//   rssPeakKiB           the most of it sampled during the churn (every 100 ms);
//   rssAfterKiB          what it holds 5 s after the churn;
//   finishesDuringChurn  how many finishes of interrupted deletions the application ran meanwhile;
//   changes              the mount table's changes made;
//   finishSeconds        from the disk's mount to the waiting run finished;
//   rssAfterFinishKiB    what the application holds 5 s after that finish (which read the whole history).

#include "BenchCommand.h"
#include "TemporaryEnvironment.h"
#include "app/BrimvaleApp.h"
#include "deletion/CleanupHistoryStore.h"
#include "deletion/FileDeleter.h"
#include "platform/ItemRemoval.h"
#include "settings/Preferences.h"

#include <QApplication>
#include <QFile>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace brimvale::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// This process's resident memory now, in KiB.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const auto& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

/// The CPU time of every thread of this process so far, in seconds.
double cpuSeconds()
{
    struct rusage usage
    {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// Runs the event loop for `seconds`.
void spinFor(double seconds)
{
    bool over = false;
    QTimer::singleShot(static_cast<int>(seconds * 1000), QCoreApplication::instance(),
                       [&over] { over = true; });
    spinUntil([&over] { return over; });
}

/// A hundred records of about `megabytes` MB together, as a user's history fills up.
std::vector<CleanupOperation> fullHistory(const fs::path& home, int megabytes)
{
    std::vector<CleanupOperation> operations(CleanupHistoryStore::limit);
    // An item's record is about 240 bytes with its path and figures.
    const auto itemsEach = std::max<long>(1, megabytes * 1'000'000L / CleanupHistoryStore::limit / 240);
    for (auto& operation : operations) {
        operation.id = QUuid::createUuid();
        operation.source = QStringLiteral("Duplicate cleanup");
        operation.startedAt = operation.finishedAt = QDateTime::currentDateTimeUtc();
        for (long i = 0; i < itemsEach; ++i)
            operation.items.push_back({home / "Pictures" / "Camera roll" / "2024" / "Holidays by the sea" /
                                           ("a rather long name of a copy kept twice, number " +
                                            std::to_string(i) + " of the set.jpg"),
                                       std::nullopt, 1'048'576, std::nullopt, 1'048'576});
    }
    return operations;
}

/// Mounts and unmounts a tmpfs at `folder`, `rate` changes a second, for `seconds`; in a child process.
pid_t churn(const fs::path& folder, int seconds, int rate)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    // Only system calls here: the parent has threads.
    const long period = 2'000'000'000L / rate; // one mount and one unmount
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    const auto end = next.tv_sec + seconds;
    while (next.tv_sec < end) {
        ::mount("churn", folder.c_str(), "tmpfs", 0, nullptr);
        ::umount(folder.c_str());
        next.tv_nsec += period;
        next.tv_sec += next.tv_nsec / 1'000'000'000L;
        next.tv_nsec %= 1'000'000'000L;
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    ::_exit(0);
}

int mountChurn(int argc, char* argv[], const std::vector<std::string>& args)
{
    int seconds = 60;
    int rate = 100;
    int megabytes = 20;
    QString parent;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--seconds" && hasValue)
            seconds = std::stoi(args[++i]);
        else if (args[i] == "--rate" && hasValue)
            rate = std::stoi(args[++i]);
        else if (args[i] == "--history-mb" && hasValue)
            megabytes = std::stoi(args[++i]);
        else if (args[i] == "--in" && hasValue)
            parent = QString::fromStdString(args[++i]);
        else
            throw std::invalid_argument(
                "usage: brimvale-bench mount-churn [--seconds S] [--rate N] [--history-mb M] [--in DIR]");
    }
    if (seconds < 1 || rate < 2 || megabytes < 0)
        throw std::invalid_argument(
            "--seconds must be positive, --rate at least 2, --history-mb not negative");
    // Before any thread: a mount namespace is the whole process's only when it is the only thread.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        throw std::runtime_error("mount-churn needs a mount namespace of its own: run it as root");
    TemporaryEnvironment environment(false, parent);
    const auto home = environment.root() / "home";
    const auto disk = environment.root() / "disk";
    const auto point = home / "Disk";
    const auto elsewhere = environment.root() / "elsewhere";
    fs::create_directories(disk / "cache");
    fs::create_directories(point);
    fs::create_directories(elsewhere);
    const std::string block(4000, 'x');
    for (int i = 0; i < 3000; ++i) {
        auto file = disk / "cache" / "f";
        file += std::to_string(i);
        std::ofstream(file) << block;
    }
    if (::mount(disk.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error("cannot bind-mount the disk");
    const pid_t run = ::fork();
    if (run == 0) {
        FileDeleter().deleteItems({point / "cache"}, true, {home}, {}, QStringLiteral("Disk analysis"), false,
                                  {}, {}, [](std::int64_t removed, std::int64_t) {
                                      if (removed >= 1000)
                                          ::raise(SIGKILL);
                                  });
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(run, &status, 0);
    ::umount(point.c_str());
    std::vector<fs::path> hidden;
    for (const auto& entry : fs::directory_iterator(disk))
        if (entry.path().filename().native().starts_with(privateRemovalPrefix))
            hidden.push_back(entry.path());
    if (!WIFSIGNALED(status) || hidden.size() != 1)
        throw std::runtime_error("the deletion was not cut short as it should be");
    CleanupHistoryStore::shared().save(fullHistory(home, megabytes));
    const auto historyBytes = static_cast<qint64>(fs::file_size(CleanupHistoryStore::shared().url()));

    preferences::setHasCompletedOnboarding(true);
    useOffscreenUnlessChosen();
    QApplication application(argc, argv);
    BrimvaleApp brimvale;
    brimvale.show();
    spinUntil([&] { return brimvale.interruptedRemovalsLooks() >= 1; });
    spinFor(2);
    if (!fs::exists(hidden[0]))
        throw std::runtime_error("the run did not wait for its disk");

    const auto rssBefore = residentKiB();
    auto rssPeak = rssBefore;
    const int looksBefore = brimvale.interruptedRemovalsLooks();
    const double cpuBefore = cpuSeconds();
    const auto churnStarted = Clock::now();
    const pid_t churner = churn(elsewhere, seconds, rate);
    bool churning = true;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] {
        rssPeak = std::max(rssPeak, residentKiB());
        churning = ::waitpid(churner, nullptr, WNOHANG) == 0;
    });
    sampler.start(100);
    spinUntil([&] { return !churning; });
    const double churnSeconds = std::chrono::duration<double>(Clock::now() - churnStarted).count();
    const double cpu = cpuSeconds() - cpuBefore;
    const int finishes = brimvale.interruptedRemovalsLooks() - looksBefore;
    sampler.stop();
    spinFor(5);
    const auto rssAfter = residentKiB();

    const auto mounted = Clock::now();
    if (::mount(disk.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error("cannot bind-mount the disk again");
    // Woken now and then to look, whatever the application does meanwhile.
    QTimer poll;
    poll.start(20);
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    spinUntil([&] { return !fs::exists(hidden[0]) || Clock::now() > deadline; });
    const bool finished = !fs::exists(hidden[0]);
    const double finishSeconds = std::chrono::duration<double>(Clock::now() - mounted).count();
    spinFor(5);
    const auto rssAfterFinish = residentKiB();
    ::umount2(point.c_str(), MNT_DETACH);

    print(QJsonObject{{"seconds", seconds},
                      {"rate", rate},
                      {"historyBytes", historyBytes},
                      {"changes", static_cast<qint64>(churnSeconds * rate)},
                      {"cpuShare", cpu / churnSeconds},
                      {"rssBeforeKiB", rssBefore},
                      {"rssPeakKiB", rssPeak},
                      {"rssAfterKiB", rssAfter},
                      {"finishesDuringChurn", finishes},
                      {"finished", finished},
                      {"finishSeconds", finished ? finishSeconds : -1.0},
                      {"rssAfterFinishKiB", rssAfterFinish}});
    return 0;
}

const CommandRegistration registration{{"mount-churn",
                                        "mount-churn [--seconds S] [--rate N] [--history-mb M] [--in DIR]",
                                        Needs::widgetApplication, &mountChurn}};

} // namespace
} // namespace brimvale::bench
