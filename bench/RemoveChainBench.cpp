// brimvale-bench remove-chain: the deletion service on a chain of folders each holding the next.
//
//   remove-chain [--depth N] [--repeat R] [--tool both|all|ours|rm|trash|finisher] [--in DIR]
//
// Every round builds, in a fresh temporary home inside DIR (default: the temporary folder), a chain of N
// folders (default 100,000) in ~/Documents with a small file every 1,000 levels, through descriptors (no path
// names it), and takes it away:
//   ours      FileDeleter removes it for good, measured first as every run measures its items;
//   rm        "rm -rf" removes it (coreutils, run as a child process; its start-up is in the figure);
//   trash     FileDeleter moves it to the Trash (measured first too);
//   finisher  the start-up finisher removes it as a run that was killed left it: under its private name, in
//             the journal of a process that has ended.
// `both` (the default) alternates ours and rm within each round, `all` runs ours, the finisher, the Trash
// and rm, each in turns from round to round. Prints the median seconds of each tool that ran
// (removeSeconds, rmSeconds, trashSeconds, finisherSeconds), the largest peak resident memory of ours, the
// Trash and the finisher over the rounds (removePeakRssKiB, ...: the process's high-water mark, reset just
// before the service starts, so it includes what the program held already), the median over rounds of each
// one's time over rm's of the same round where rm ran (ratio, trashRatio, finisherRatio), and the size the
// service measured. Run it under "ulimit -n 1024 -s 1024" to hold it to the usual limits of a desktop
// session.

#include "BenchCommand.h"
#include "BenchTiming.h"
#include "TemporaryEnvironment.h"
#include "deletion/CleanupHistoryStore.h"
#include "deletion/FileDeleter.h"
#include "deletion/RemovalJournal.h"
#include "platform/FileStat.h"
#include "platform/ItemRemoval.h"

#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace brimvale::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// A temporary home for one round: the environment points at it while the object lives.
class ChainHome
{
public:
    explicit ChainHome(const QString& parent) : m_environment(false, parent)
    {
        fs::create_directories(home() / "Documents");
    }

    fs::path home() const { return m_environment.root() / "home"; }

    /// A chain of `depth` folders "d" below ~/Documents/`name`, with a file every 1,000 levels.
    fs::path chain(const std::string& name, int depth) const
    {
        const auto top = home() / "Documents" / name;
        buildFolderChain(top, depth);
        return top;
    }

private:
    TemporaryEnvironment m_environment;
};

struct Timed
{
    double seconds = 0;
    std::int64_t bytes = 0;
    qint64 peakKiB = 0;
};

Timed runService(const ChainHome& home, int depth, bool permanent)
{
    const auto top = home.chain(permanent ? "removed" : "trashed", depth);
    CleanupHistoryStore store;
    FileDeleter deleter(&store, [] { return std::vector<RunningApplication>(); });
    resetPeakRss();
    const auto started = Clock::now();
    const auto result =
        deleter.deleteItems({top}, permanent, {home.home()}, {}, QStringLiteral("Disk analysis"), false);
    Timed timed{secondsSince(started), result.processedBytes, peakSinceResetKiB()};
    if (result.successfulDeletions.size() != 1 || fs::exists(fs::symlink_status(top)))
        throw std::runtime_error(
            "the service did not take the chain: " +
            (result.failedDeletions.empty() ? std::string() : result.failedDeletions[0].error.toStdString()));
    if (!result.operation.items[0].logicalBytes)
        throw std::runtime_error("the service did not measure the chain");
    if (const auto& trashed = result.operation.items[0].trashPath) {
        // Emptied from the Trash here, not left to the temporary folder's removal, which follows paths and
        // cannot reach that deep.
        std::error_code error;
        const auto files = DirectoryHandle::open(trashed->parent_path(), error);
        FileStat folder;
        if (error || statOpen(files.fd(), folder) ||
            removeItemAt(files.fd(), trashed->filename().string(), folder.identity.device))
            throw std::runtime_error("cannot empty the chain from the Trash");
    }
    return timed;
}

/// What a permanent run that was killed just after it moved the chain leaves: the chain under its private
/// name, measured and recorded in the journal by a process that has ended. Then the start-up finisher takes
/// it away.
Timed runFinisher(const ChainHome& home, int depth)
{
    const auto top = home.chain("interrupted", depth);
    int randomError = 0;
    const auto privateName = newPrivateRemovalName(randomError);
    if (!privateName)
        throw std::runtime_error("no private name");
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("cannot fork");
    if (child == 0) {
        int status = 1;
        try {
            const auto measured = CleanupOperation::measureSet({top});
            const auto folder = top.parent_path();
            FileStat item;
            FileStat folderInfo;
            if (!statPath(top, item) && !statPath(folder, folderInfo)) {
                const RemovalJournal::Entry entry{
                    folder,       top.filename().native(), *privateName,        item.identity,
                    item.created, folderInfo.identity,     measured.items.at(0)};
                RemovalJournal::shared().begin(QUuid::createUuid(), QStringLiteral("Disk analysis"), {entry});
                if (::rename(top.c_str(), (folder / *privateName).c_str()) == 0)
                    status = 0;
            }
        } catch (...) {
        }
        ::_exit(status);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("cannot leave the chain as a killed run leaves it");

    CleanupHistoryStore store;
    FileDeleter deleter(&store, [] { return std::vector<RunningApplication>(); });
    resetPeakRss();
    const auto started = Clock::now();
    const auto finished = deleter.finishInterruptedRemovals().finished;
    Timed timed{secondsSince(started), 0, peakSinceResetKiB()};
    if (finished.size() != 1 || finished[0].items.size() != 1 || !finished[0].items[0].succeeded() ||
        fs::exists(fs::symlink_status(top.parent_path() / *privateName)))
        throw std::runtime_error("the finisher did not take the chain");
    timed.bytes = finished[0].processedBytes();
    return timed;
}

double runRm(const ChainHome& home, int depth)
{
    const auto top = home.chain("rm", depth);
    const auto started = Clock::now();
    const int status =
        QProcess::execute(QStringLiteral("/bin/rm"), {QStringLiteral("-rf"), QStringLiteral("--"),
                                                      QString::fromStdString(top.native())});
    const double seconds = secondsSince(started);
    if (status != 0 || fs::exists(fs::symlink_status(top)))
        throw std::runtime_error("rm -rf did not take the chain");
    return seconds;
}

int removeChain(const std::vector<std::string>& args)
{
    int depth = 100'000;
    int repeat = 3;
    std::string tool = "both";
    QString parent = QDir::tempPath();
    const char* usage = "usage: brimvale-bench remove-chain [--depth N] [--repeat R] [--tool "
                        "both|all|ours|rm|trash|finisher] "
                        "[--in DIR]";
    for (std::size_t i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--depth" && hasValue)
            depth = std::stoi(args[++i]);
        else if (args[i] == "--repeat" && hasValue)
            repeat = std::stoi(args[++i]);
        else if (args[i] == "--tool" && hasValue)
            tool = args[++i];
        else if (args[i] == "--in" && hasValue)
            parent = QString::fromStdString(args[++i]);
        else
            throw std::invalid_argument(usage);
    }
    // The tools each round runs, in turns from round to round so that none always runs first.
    std::vector<std::string> tools;
    if (tool == "both")
        tools = {"ours", "rm"};
    else if (tool == "all")
        tools = {"ours", "finisher", "trash", "rm"};
    else if (tool == "ours" || tool == "rm" || tool == "trash" || tool == "finisher")
        tools = {tool};
    if (depth < 1 || repeat < 1 || tools.empty())
        throw std::invalid_argument(usage);

    struct Samples
    {
        std::vector<double> seconds;
        std::vector<double> ratios; ///< to rm -rf of the same round
        qint64 peakKiB = 0;
    };
    std::map<std::string, Samples> samples;
    std::int64_t bytes = 0;
    for (int round = 0; round < repeat; ++round) {
        ChainHome home(parent);
        std::map<std::string, double> seconds;
        for (std::size_t turn = 0; turn < tools.size(); ++turn) {
            const auto& name = tools[(turn + static_cast<std::size_t>(round)) % tools.size()];
            Timed timed;
            if (name == "rm")
                timed.seconds = runRm(home, depth);
            else if (name == "finisher")
                timed = runFinisher(home, depth);
            else
                timed = runService(home, depth, name == "ours");
            if (name != "rm")
                bytes = timed.bytes;
            seconds[name] = timed.seconds;
            samples[name].seconds.push_back(timed.seconds);
            samples[name].peakKiB = std::max(samples[name].peakKiB, timed.peakKiB);
        }
        if (seconds.contains("rm"))
            for (const auto& [name, time] : seconds)
                if (name != "rm")
                    samples[name].ratios.push_back(time / seconds["rm"]);
    }
    QJsonObject object{{"depth", depth}, {"rounds", repeat}, {"measuredBytes", static_cast<qint64>(bytes)}};
    // The keys each tool's figures go under: seconds, peak memory, ratio to rm -rf.
    const std::map<std::string, std::array<const char*, 3>> keys{
        {"ours", {"removeSeconds", "removePeakRssKiB", "ratio"}},
        {"trash", {"trashSeconds", "trashPeakRssKiB", "trashRatio"}},
        {"finisher", {"finisherSeconds", "finisherPeakRssKiB", "finisherRatio"}},
        {"rm", {"rmSeconds", nullptr, nullptr}},
    };
    for (const auto& [name, taken] : samples) {
        const auto& [secondsKey, peakKey, ratioKey] = keys.at(name);
        object.insert(QLatin1String(secondsKey), median(taken.seconds));
        if (peakKey)
            object.insert(QLatin1String(peakKey), taken.peakKiB);
        if (ratioKey && !taken.ratios.empty())
            object.insert(QLatin1String(ratioKey), median(taken.ratios));
    }
    print(object);
    return 0;
}

const CommandRegistration registration{
    {"remove-chain",
     "remove-chain [--depth N] [--repeat R] [--tool both|all|ours|rm|trash|finisher] [--in DIR]",
     Needs::coreApplication,
     [](int, char**, const std::vector<std::string>& args) { return removeChain(args); }}};

} // namespace
} // namespace brimvale::bench
