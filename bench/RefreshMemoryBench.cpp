// brimvale-bench refresh-memory: the memory the Disk Space model keeps through whole refreshes.
//
//   refresh-memory DIR [--repeat R]
//
// Scans DIR through the Disk Space model (hidden items included, the saved index written in a temporary
// home), then refreshes the entire scan R times (default 12), as the toolbar's "Entire scan" does. After the
// scan and after each refresh, once the live watch it started is set up and a moment later, reads the
// process's resident memory. Prints one JSON object: files, scanRssMiB (after the scan), refreshRssMiB (after
// each refresh, in order), ratio (the last refresh's over the first's) and maxRatio (the largest of any
// refresh over the first).

#include "BenchCommand.h"
#include "TemporaryEnvironment.h"
#include "analyzer/ui/DiskScannerViewModel.h"
#include "platform/UserDefaults.h"
#include "settings/Preferences.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace brimvale::bench {
namespace {

namespace fs = std::filesystem;

double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long long size = 0;
    long long resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

int refreshMemory(int argc, char* argv[], const std::vector<std::string>& args)
{
    if (args.size() < 2)
        throw std::invalid_argument("refresh-memory needs a folder");
    const fs::path root = fs::absolute(args[1]);
    int repeat = 12;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (i + 1 >= args.size())
            throw std::invalid_argument(args[i] + " needs a value");
        if (args[i] == "--repeat")
            repeat = std::max(1, std::stoi(args[i + 1]));
        else
            throw std::invalid_argument("unknown option " + args[i]);
        ++i;
    }
    useOffscreenUnlessChosen();
    const TemporaryEnvironment environment(true);
    QApplication application(argc, argv);
    UserDefaults::standard().setBool(preferences::kSkipHiddenFilesKey, false);

    DiskScannerViewModel model;
    // Once the live watch is set up (a scan starts it anew; a refresh keeps the one running, whose coverage
    // stays as it was), and a moment later: the tree let go is freed beside the main thread.
    const auto settle = [&] {
        QTimer limit;
        limit.setSingleShot(true);
        limit.start(120'000);
        spinUntil([&] { return !limit.isActive() || model.watchCoverage().totalFolders > 0; });
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(2'000);
        spinUntil([&] { return !pause.isActive(); });
    };

    model.scanFolder(root);
    spinUntil([&] { return !model.isScanning(); });
    if (!model.scanResult())
        throw std::runtime_error("the scan failed: " + model.error().value_or(QString()).toStdString());
    settle();
    const double scanRss = residentMiB();

    QJsonArray refreshRss;
    double first = 0;
    double largest = 0;
    double last = 0;
    for (int round = 0; round < repeat; ++round) {
        model.refreshEntireScan();
        spinUntil([&] { return !model.isScanning(); });
        if (model.error() || !model.scanResult())
            throw std::runtime_error("the refresh failed: " +
                                     model.error().value_or(QString()).toStdString());
        settle();
        last = residentMiB();
        if (round == 0)
            first = last;
        largest = std::max(largest, last);
        refreshRss.append(std::round(last * 10) / 10);
    }
    print({{"files", static_cast<qint64>(model.scanResult()->totalFiles)},
           {"scanRssMiB", std::round(scanRss * 10) / 10},
           {"refreshRssMiB", refreshRss},
           {"ratio", last / first},
           {"maxRatio", largest / first}});
    std::fflush(stdout);
    std::_Exit(0);
}

const CommandRegistration registration{
    {"refresh-memory", "refresh-memory DIR [--repeat R]", Needs::widgetApplication, refreshMemory}};

} // namespace
} // namespace brimvale::bench
