// brimvale-bench trash-names: what a shared name costs a move to the Trash, through the deletion service.
//
//   trash-names [--items N[,N...]] [--held H] [--repeat R] [--in DIR]
//
// For each count N (default 1000,10000,20000), every round builds two fresh temporary homes inside DIR
// (default: the temporary folder), with HOME and the XDG folders pointed at it, and times one run of the
// deletion service (FileDeleter::deleteItems, moved to the Trash, history recorded) in each:
//   sameSeconds        N files all named "log.txt", one in each of N folders, as copies found by the
//                      duplicate finder are;
//   differentSeconds   N files "f<i>.txt", one in each of N folders;
// and reports each as the median of R rounds (default 3; the two runs alternate in order from round to
// round), their ratio's median, and how many items each run moved (sameMoved, differentMoved).
// Then, once per round, in a home whose Trash already holds H entries named as the item's (default 10000:
// "log.txt", "log.2.txt" ... written straight into "files" and "info"), one more "log.txt" is moved by a new
// service, as a new process would: heldMoveMilliseconds, against firstMoveMilliseconds for the same move
// into an empty Trash; heldMoved says whether it moved.
// Prints one JSON object per count, then one for the held trash.

#include "BenchCommand.h"
#include "BenchTiming.h"
#include "TemporaryEnvironment.h"
#include "deletion/CleanupHistoryStore.h"
#include "deletion/FileDeleter.h"
#include "platform/Trash.h"

#include <QDateTime>
#include <QDir>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace brimvale::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// A temporary home for one run, with its Trash: the environment points at it while the object lives.
class TrashHome
{
public:
    explicit TrashHome(const QString& parent) : m_environment(false, parent)
    {
        fs::create_directories(trash() / "files");
        fs::create_directories(trash() / "info");
    }

    fs::path home() const { return m_environment.root() / "home"; }
    static fs::path trash() { return Trash::homeTrash(); }

    /// `count` small files, each in a folder of its own under ~/Documents/items, named `name(i)`.
    template <typename Name> std::vector<fs::path> filesInFolders(int count, const Name& name) const
    {
        std::vector<fs::path> files;
        files.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const auto folder = home() / "Documents" / "items" / ("d" + std::to_string(i));
            fs::create_directories(folder);
            files.push_back(folder / name(i));
            writeFile(files.back(), std::to_string(i));
        }
        return files;
    }

    /// Fills the home Trash with `count` entries trashed from elsewhere under the names a trash gives
    /// "log.txt" (its own, then "log.2.txt", "log.3.txt" ...), each with its record.
    void holdInTrash(int count) const
    {
        const auto record =
            Trash::trashInfo((home() / "old" / "log.txt").string(), QDateTime::currentDateTime())
                .toStdString();
        for (int i = 1; i <= count; ++i) {
            const auto name = Trash::trashName("log.txt", static_cast<std::uint64_t>(i));
            writeFile(trash() / "files" / name, "old");
            writeFile(trash() / "info" / (name + ".trashinfo"), record);
        }
    }

private:
    TemporaryEnvironment m_environment;
};

struct Run
{
    double seconds = 0;
    std::size_t moved = 0;
};

Run moveToTrash(const TrashHome& home, const std::vector<fs::path>& files)
{
    CleanupHistoryStore store;
    FileDeleter deleter(&store, [] { return std::vector<RunningApplication>(); });
    const auto started = Clock::now();
    const auto result =
        deleter.deleteItems(files, false, {home.home()}, {}, QStringLiteral("Duplicate cleanup"), false);
    const Run run{secondsSince(started), result.successfulDeletions.size()};
    if (result.historyError)
        throw std::runtime_error(result.historyError->toStdString());
    return run;
}

Run sameNames(const QString& parent, int items)
{
    TrashHome home(parent);
    return moveToTrash(home, home.filesInFolders(items, [](int) { return std::string("log.txt"); }));
}

Run differentNames(const QString& parent, int items)
{
    TrashHome home(parent);
    return moveToTrash(home,
                       home.filesInFolders(items, [](int i) { return "f" + std::to_string(i) + ".txt"; }));
}

/// One "log.txt" moved by a new service into a Trash that holds `held` entries of that name.
Run oneMoreAfter(const QString& parent, int held)
{
    TrashHome home(parent);
    home.holdInTrash(held);
    return moveToTrash(home, home.filesInFolders(1, [](int) { return std::string("log.txt"); }));
}

std::vector<int> counts(const std::string& text)
{
    std::vector<int> values;
    std::size_t at = 0;
    while (at <= text.size()) {
        const auto end = std::min(text.find(',', at), text.size());
        values.push_back(std::stoi(text.substr(at, end - at)));
        at = end + 1;
    }
    return values;
}

int trashNames(const std::vector<std::string>& args)
{
    std::vector<int> itemCounts{1000, 10000, 20000};
    int held = 10000;
    int repeat = 3;
    QString parent = QDir::tempPath();
    for (std::size_t i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--items" && hasValue)
            itemCounts = counts(args[++i]);
        else if (args[i] == "--held" && hasValue)
            held = std::stoi(args[++i]);
        else if (args[i] == "--repeat" && hasValue)
            repeat = std::stoi(args[++i]);
        else if (args[i] == "--in" && hasValue)
            parent = QString::fromStdString(args[++i]);
        else
            throw std::invalid_argument(
                "usage: brimvale-bench trash-names [--items N[,N...]] [--held H] [--repeat R] [--in DIR]");
    }
    if (repeat < 1 || held < 0 ||
        std::any_of(itemCounts.begin(), itemCounts.end(), [](int n) { return n < 1; }))
        throw std::invalid_argument("--items and --repeat must be positive, --held not negative");

    for (const int items : itemCounts) {
        std::vector<double> same, different, ratios;
        std::size_t sameMoved = 0, differentMoved = 0;
        for (int round = 0; round < repeat; ++round) {
            Run sameRun, differentRun;
            if (round % 2 == 0) {
                sameRun = sameNames(parent, items);
                differentRun = differentNames(parent, items);
            } else {
                differentRun = differentNames(parent, items);
                sameRun = sameNames(parent, items);
            }
            same.push_back(sameRun.seconds);
            different.push_back(differentRun.seconds);
            ratios.push_back(sameRun.seconds / differentRun.seconds);
            sameMoved = sameRun.moved;
            differentMoved = differentRun.moved;
        }
        print({{"items", items},
               {"rounds", repeat},
               {"sameSeconds", median(same)},
               {"differentSeconds", median(different)},
               {"sameOverDifferent", median(ratios)},
               {"sameMoved", static_cast<qint64>(sameMoved)},
               {"differentMoved", static_cast<qint64>(differentMoved)}});
    }

    std::vector<double> first, afterHeld;
    bool heldMoved = true;
    for (int round = 0; round < repeat; ++round) {
        first.push_back(oneMoreAfter(parent, 0).seconds * 1e3);
        const auto run = oneMoreAfter(parent, held);
        afterHeld.push_back(run.seconds * 1e3);
        heldMoved = heldMoved && run.moved == 1;
    }
    print({{"held", held},
           {"rounds", repeat},
           {"firstMoveMilliseconds", median(first)},
           {"heldMoveMilliseconds", median(afterHeld)},
           {"heldMoved", heldMoved}});
    return 0;
}

const CommandRegistration registration{
    {"trash-names", "trash-names [--items N[,N...]] [--held H] [--repeat R] [--in DIR]",
     Needs::coreApplication,
     [](int, char**, const std::vector<std::string>& args) { return trashNames(args); }}};

} // namespace
} // namespace brimvale::bench
