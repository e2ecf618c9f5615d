// brimvale-bench cleanup-deletion: the System Cleanup screen's permanent deletion of one large folder, whole,
// against rm -rf of a copy of it, in one run.
//
//   cleanup-deletion [--files N] [--bytes B] [--per-folder F] [--repeat R] [--in DIR]
//
// Every round builds, in a fresh temporary home inside DIR (default: the temporary folder), a cache folder
// ~/.cache/bench-cache of N files (default 200,000) of B bytes (default 100), F files to a subfolder (default
// 1,000), and an identical copy beside the home. Then, in an order that alternates from round to round:
//   rmSeconds           /bin/rm -rf of the copy, as a child process;
//   cleanupSeconds      the screen's way, from the review sheet opened by "Delete Permanently…" over the
//                       scanned cache, through its two confirmations and the model's deletion (the deletion
//                       service with its checks, measuring, progress and history record), to the result
//                       banner built from the records the model announces.
// Prints the medians, the median of the per-round ratios cleanupSeconds / rmSeconds, and the progress the
// overlay saw in the last round: progressUpdates (changes of the model's progress) and the largest step
// between two of them. Needs a display; the offscreen platform is used when none is set.

#include "BenchCommand.h"
#include "BenchTiming.h"
#include "cleanup/ui/CleanupListView.h"
#include "cleanup/ui/SystemCleanupViewModel.h"
#include "deletion/CleanupHistoryStore.h"
#include "deletion/CleanupOperation.h"
#include "deletion/FileDeleter.h"
#include "deletion/ui/CleanupResultBanner.h"
#include "deletion/ui/CleanupReviewView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace brimvale::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void makeTree(const fs::path& root, long files, long bytes, long perFolder)
{
    const std::string contents(static_cast<std::size_t>(bytes), 'c');
    for (long i = 0; i < files; ++i) {
        const auto folder = root / ("d" + std::to_string(i / perFolder));
        if (i % perFolder == 0)
            fs::create_directories(folder);
        const auto path = folder / ("f" + std::to_string(i));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()))
            throw std::runtime_error("cannot write " + path.string());
        ::close(fd);
    }
}

double timeRemove(const fs::path& copy)
{
    const auto started = Clock::now();
    pid_t child = 0;
    const char* argv[] = {"/bin/rm", "-rf", "--", copy.c_str(), nullptr};
    if (::posix_spawn(&child, "/bin/rm", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        throw std::runtime_error("cannot start /bin/rm");
    int status = 0;
    ::waitpid(child, &status, 0);
    const double elapsed = secondsSince(started);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fs::exists(copy))
        throw std::runtime_error("rm -rf failed");
    return elapsed;
}

/// Runs the event loop until `done` holds.
void waitFor(const std::function<bool()>& done)
{
    while (!done())
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

struct CleanupRound
{
    double seconds = 0;
    int progressUpdates = 0;
    double largestStep = 0;
};

CleanupRound timeCleanup(const fs::path& cache)
{
    const auto size = CleanupOperation::sizeOnDisk(cache);
    SystemCleanupViewModel::Dependencies dependencies;
    dependencies.scan = [cache, size](const SystemCleaner::Progress&, std::stop_token) {
        CleanupItem item;
        item.id = QUuid::createUuid();
        item.url = cache;
        item.name = QStringLiteral("bench-cache");
        item.size = size.value_or(1);
        CleanupCategory category{QUuid::createUuid(),
                                 QStringLiteral("Application Caches"),
                                 QStringLiteral("Cached data of other applications"),
                                 QStringLiteral("app"),
                                 SafetyLevel::safe,
                                 {item}};
        CleanupResult result;
        result.categories = {category};
        result.totalCleanableSize = item.size;
        return result;
    };
    dependencies.deleter = std::make_shared<FileDeleter>(&CleanupHistoryStore::shared());
    SystemCleanupViewModel model(std::move(dependencies));
    model.scan(false, true);
    waitFor([&] { return model.hasScanned(); });
    model.toggleCategory(model.categories().front());

    CleanupListView list(model);
    list.resize(900, 600);
    list.show();
    CleanupRound round;
    double lastProgress = 0;
    QObject::connect(&model, &SystemCleanupViewModel::deletionProgressChanged, &model, [&] {
        ++round.progressUpdates;
        if (model.deletionProgress() > 0) {
            round.largestStep = std::max(round.largestStep, model.deletionProgress() - lastProgress);
            lastProgress = model.deletionProgress();
        }
    });
    std::vector<CleanupOperation> announced;
    bool finished = false;
    QObject::connect(&model, &SystemCleanupViewModel::cleanupFinished, &model,
                     [&](const std::vector<CleanupOperation>& operations) {
                         announced = operations;
                         finished = true;
                     });

    const auto started = Clock::now();
    list.deletePermanentlyAction().trigger();
    CleanupReviewView* sheet = list.reviewSheet();
    if (!sheet || !sheet->isPermanent())
        throw std::runtime_error("\"Delete Permanently…\" did not open the permanent review");
    sheet->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    QMessageBox* confirmation = sheet->permanentConfirmation();
    if (!confirmation)
        throw std::runtime_error("no second confirmation");
    sheet->findChild<QPushButton*>(QStringLiteral("deletePermanentlyButton"))->click();
    waitFor([&] { return finished; });
    CleanupResultBanner banner(announced);
    banner.show();
    QApplication::processEvents();
    round.seconds = secondsSince(started);

    if (fs::exists(cache) || model.lastDeletedCount() != 1 || announced.empty() ||
        !announced.front().items.front().succeeded())
        throw std::runtime_error("the clean-up did not remove the cache");
    return round;
}

} // namespace

int cleanupDeletion(int argc, char* argv[], const std::vector<std::string>& args)
{
    long files = 200'000;
    long bytes = 100;
    long perFolder = 1'000;
    int repeat = 3;
    QString parent = QDir::tempPath();
    for (std::size_t i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--files" && hasValue)
            files = std::stol(args[++i]);
        else if (args[i] == "--bytes" && hasValue)
            bytes = std::stol(args[++i]);
        else if (args[i] == "--per-folder" && hasValue)
            perFolder = std::stol(args[++i]);
        else if (args[i] == "--repeat" && hasValue)
            repeat = std::stoi(args[++i]);
        else if (args[i] == "--in" && hasValue)
            parent = QString::fromStdString(args[++i]);
        else
            throw std::invalid_argument("usage: brimvale-bench cleanup-deletion [--files N] [--bytes B] "
                                        "[--per-folder F] [--repeat R] [--in DIR]");
    }
    if (files < 1 || bytes < 0 || perFolder < 1 || repeat < 1)
        throw std::invalid_argument("--files, --per-folder and --repeat must be positive");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    std::vector<double> rm, cleanup, ratios;
    CleanupRound last;
    for (int i = 0; i < repeat; ++i) {
        QTemporaryDir folder(parent + QStringLiteral("/brimvale-bench-XXXXXX"));
        if (!folder.isValid())
            throw std::runtime_error("no temporary folder in " + parent.toStdString());
        const fs::path root = folder.path().toStdString();
        const auto home = root / "home";
        for (const char* place : {".cache", ".config", ".local/share", "runtime"})
            fs::create_directories(place == std::string("runtime") ? root / place : home / place);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        const auto cache = home / ".cache" / "bench-cache";
        const auto copy = root / "copy";
        makeTree(cache, files, bytes, perFolder);
        makeTree(copy, files, bytes, perFolder);
        ::sync();

        double rmSeconds = 0;
        CleanupRound round;
        if (i % 2 == 0) {
            rmSeconds = timeRemove(copy);
            round = timeCleanup(cache);
        } else {
            round = timeCleanup(cache);
            rmSeconds = timeRemove(copy);
        }
        rm.push_back(rmSeconds);
        cleanup.push_back(round.seconds);
        ratios.push_back(round.seconds / rmSeconds);
        last = round;
    }
    print(QJsonObject{{"files", static_cast<qint64>(files)},
                      {"bytesPerFile", static_cast<qint64>(bytes)},
                      {"rounds", repeat},
                      {"rmSeconds", median(rm)},
                      {"cleanupSeconds", median(cleanup)},
                      {"ratio", median(ratios)},
                      {"progressUpdates", last.progressUpdates},
                      {"largestProgressStep", last.largestStep}});
    return 0;
}

namespace {
const CommandRegistration registration{
    {"cleanup-deletion", "cleanup-deletion [--files N] [--bytes B] [--per-folder F] [--repeat R] [--in DIR]",
     Needs::widgetApplication, &cleanupDeletion}};
} // namespace

} // namespace brimvale::bench
