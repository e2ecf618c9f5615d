// brimvale-bench refresh: a Refresh of changed folders against a full scan of the same tree.
//
//   refresh DIR --changed N [--repeat R]
//
// Scans DIR through the Disk Space model (hidden items included, the saved index written in a temporary
// home), then alternates, R rounds (default 3): N folders of the tree recorded as changed (spread evenly
// over it, none inside another) and refreshed as the toolbar's "Changed folders" does; a new scan of DIR as
// Scan Folder does. Each timed run begins once the live watch the last scan started is set up, and a moment
// later. Prints one JSON object: refreshSeconds and scanSeconds (medians), ratio (the median of
// each round's refresh over its scan), firstProgressSeconds (the median time until the refresh's
// progress first counted files and folders; -1 when it never did), changedRows (the files and folders at
// and below the changed folders) and path: "folders" when the refresh scanned the changed folders and
// merged them, "rescan" when it scanned the whole tree ("mixed" when the rounds differed).

#include "BenchCommand.h"
#include "BenchTiming.h"
#include "TemporaryEnvironment.h"
#include "analyzer/ui/DiskScannerViewModel.h"
#include "platform/UserDefaults.h"
#include "scan/ScanChangeTracker.h"
#include "settings/Preferences.h"

#include <QApplication>
#include <QJsonObject>
#include <QTimer>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace brimvale::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// `count` folders of the tree below `root`, evenly spread in walk order, none inside another.
std::vector<fs::path> spreadFolders(const FileNodePtr& root, std::size_t count)
{
    std::vector<const FileNode*> folders;
    std::vector<const FileNode*> stack{root.get()};
    while (!stack.empty()) {
        const FileNode* node = stack.back();
        stack.pop_back();
        if (node != root.get())
            folders.push_back(node);
        for (const auto& child : node->children())
            if (child->isDirectory())
                stack.push_back(child.get());
    }
    std::vector<fs::path> chosen;
    if (folders.empty() || count == 0)
        return chosen;
    const double step = static_cast<double>(folders.size()) / static_cast<double>(count);
    std::string last;
    for (double at = step / 2; at < static_cast<double>(folders.size()) && chosen.size() < count;
         at += step) {
        auto path = folders[static_cast<std::size_t>(at)]->path();
        // Walk order puts a folder's subfolders right after it: skip those of the last one chosen.
        if (!last.empty() && path.compare(0, last.size() + 1, last + "/") == 0)
            continue;
        last = path;
        chosen.emplace_back(std::move(path));
    }
    return chosen;
}

/// The files and folders of the tree at and below the folder at `path`, a summary counting as its files.
std::int64_t rowsAt(const FileNodePtr& root, const std::string& path)
{
    std::vector<const FileNode*> stack{root.get()};
    const FileNode* found = nullptr;
    while (!stack.empty() && !found) {
        const FileNode* node = stack.back();
        stack.pop_back();
        if (node->path() == path && !node->isAggregate())
            found = node;
        else
            for (const auto& child : node->children())
                if (child->isDirectory())
                    stack.push_back(child.get());
    }
    std::int64_t rows = 0;
    if (found)
        stack.assign(1, found);
    while (!stack.empty()) {
        const FileNode* node = stack.back();
        stack.pop_back();
        rows += node->isAggregate() ? node->representedFileCount() : 1;
        for (const auto& child : node->children())
            stack.push_back(child.get());
    }
    return rows;
}

int refresh(int argc, char* argv[], const std::vector<std::string>& args)
{
    if (args.size() < 2)
        throw std::invalid_argument("refresh needs a folder");
    const fs::path root = fs::absolute(args[1]);
    std::size_t changed = 123;
    int repeat = 3;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (i + 1 >= args.size())
            throw std::invalid_argument(args[i] + " needs a value");
        const long long value = std::stoll(args[i + 1]);
        if (args[i] == "--changed")
            changed = static_cast<std::size_t>(std::max<long long>(1, value));
        else if (args[i] == "--repeat")
            repeat = static_cast<int>(std::max<long long>(1, value));
        else
            throw std::invalid_argument("unknown option " + args[i]);
        ++i;
    }
    useOffscreenUnlessChosen();
    const TemporaryEnvironment environment(true);
    QApplication application(argc, argv);
    UserDefaults::standard().setBool(preferences::kSkipHiddenFilesKey, false);

    DiskScannerViewModel model;
    int coverageReports = 0;
    QObject::connect(&model, &DiskScannerViewModel::watchCoverageChanged, &model, [&] { ++coverageReports; });
    const auto scan = [&] {
        const int reportsBefore = coverageReports;
        const auto started = Clock::now();
        model.scanFolder(root);
        spinUntil([&] { return !model.isScanning(); });
        if (!model.scanResult())
            throw std::runtime_error("the scan failed: " + model.error().value_or(QString()).toStdString());
        const double seconds = secondsSince(started);
        // The scan's end starts the live watch, whose walk of every folder runs on in the background.
        QTimer limit; // gone with this call, and with it its wake-up
        limit.setSingleShot(true);
        limit.start(60'000);
        spinUntil([&] { return !limit.isActive() || coverageReports > reportsBefore; });
        return seconds;
    };
    // Each timed run starts on a quiet machine, as a user's Refresh comes long after the scan: what the
    // kernel still does for the live watch just set up (its watches, the folders it read) would otherwise
    // be counted against whichever run comes first.
    const auto settle = [] {
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(1'500);
        spinUntil([&] { return !pause.isActive(); });
    };
    scan(); // warms the caches; not counted

    std::vector<double> refreshes, scans, ratios, firstProgress;
    std::size_t recorded = 0;
    std::int64_t changedRows = 0;
    std::set<QString> paths;
    for (int round = 0; round < repeat; ++round) {
        settle();
        const auto folders = spreadFolders(model.scanResult()->rootNode, changed);
        recorded = folders.size();
        changedRows = 0;
        for (const auto& folder : folders)
            changedRows += rowsAt(model.scanResult()->rootNode, folder.native());
        model.changeTracker().takeDirty();
        for (const auto& folder : folders)
            model.changeTracker().record(folder);
        std::optional<double> counted;
        const auto started = Clock::now();
        const auto connection = QObject::connect(&model, &DiskScannerViewModel::progressChanged, &model, [&] {
            const auto& progress = model.progress();
            if (!counted && progress.filesScanned > 0 && progress.directoriesScanned > 0)
                counted = secondsSince(started);
        });
        model.refreshChangedFolders(false);
        spinUntil([&] { return !model.isScanning(); });
        const double refreshSeconds = secondsSince(started);
        QObject::disconnect(connection);
        if (model.error())
            throw std::runtime_error("the refresh failed: " + model.error()->toStdString());
        // A tree read back from the index took no scan time; a rescan's did.
        paths.insert(model.scanResult()->scanDuration > 0 ? QStringLiteral("rescan")
                                                          : QStringLiteral("folders"));
        settle();
        const double scanSeconds = scan();
        refreshes.push_back(refreshSeconds);
        scans.push_back(scanSeconds);
        ratios.push_back(refreshSeconds / scanSeconds);
        firstProgress.push_back(counted.value_or(-1));
    }
    print({{"changedFolders", static_cast<qint64>(recorded)},
           {"files", static_cast<qint64>(model.scanResult()->totalFiles)},
           {"directories", static_cast<qint64>(model.scanResult()->totalDirectories)},
           {"repeat", repeat},
           {"refreshSeconds", median(refreshes)},
           {"scanSeconds", median(scans)},
           {"ratio", median(ratios)},
           {"firstProgressSeconds", median(firstProgress)},
           {"changedRows", static_cast<qint64>(changedRows)},
           {"path", paths.size() == 1 ? *paths.begin() : QStringLiteral("mixed")}});
    std::fflush(stdout);
    std::_Exit(0);
}

const CommandRegistration registration{
    {"refresh", "refresh DIR [--changed N] [--repeat R]", Needs::widgetApplication, refresh}};

} // namespace
} // namespace brimvale::bench
