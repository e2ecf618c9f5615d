// brimvale-bench screen-scan: Scan Folder on the Disk Space screen, against the engine's scan of the same
// folder.
//
//   screen-scan DIR [--repeat R]
//
// R times (default 3), alternately:
//   engine  the disk scanner alone on DIR with the options the screen scans a chosen folder with (hidden
//           items as Settings leave them by default, the saved index written in a temporary home);
//   screen  the whole scan as the user sees it, offscreen: the Disk Space model and screen (1200 × 800,
//           shown), from Scan Folder until the model has the result, the saved index is in place, the
//           change tracker's watches are placed, and the chart and the file list are painted.
// Prints one JSON line: files, directories, seconds (the screen's median), engineSeconds (the engine's
// median), ratio (seconds / engineSeconds) and the samples of both, with the screen's broken down: the
// scanner's own duration inside it (walkSamples), until the model had the result (resultSamples) and until
// the watches were placed (watchesSamples).

#include "BenchCommand.h"
#include "BenchTiming.h"
#include "TemporaryEnvironment.h"
#include "analyzer/ui/DiskAnalyzerView.h"
#include "analyzer/ui/DiskScannerViewModel.h"
#include "analyzer/ui/DiskScannerViewModelOptions.h"
#include "analyzer/ui/FileListView.h"
#include "analyzer/ui/SunburstChartView.h"
#include "base/ReleaseBeside.h"
#include "scan/DiskScanner.h"
#include "settings/Preferences.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <cstdio>
#include <stdexcept>

namespace brimvale::bench {
namespace {

namespace fs = std::filesystem;

QJsonArray samples(const std::vector<double>& values)
{
    QJsonArray array;
    for (const double value : values)
        array.append(value);
    return array;
}

int screenScan(int argc, char* argv[], const std::vector<std::string>& args)
{
    if (args.size() < 2)
        throw std::invalid_argument("screen-scan needs a folder");
    const fs::path root = fs::absolute(args[1]);
    int repeat = 3;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--repeat" && i + 1 < args.size())
            repeat = std::max(1, std::stoi(args[++i]));
        else
            throw std::invalid_argument("unknown option " + args[i]);
    }
    useOffscreenUnlessChosen();
    const TemporaryEnvironment environment(true);
    QApplication application(argc, argv);
    const bool skipHidden = preferences::skipHiddenFiles();
    const fs::path engineIndex = environment.root() / "engine-index.sqlite";

    DiskScannerViewModel model;
    DiskAnalyzerView view(&model, [] {});
    view.resize(1200, 800);
    view.show();
    spinUntil([&] { return view.isVisible(); });

    std::vector<double> engine;
    std::vector<double> screen;
    std::vector<double> walk;    // the scanner's own figure inside the screen's scan
    std::vector<double> result;  // until the model has the result
    std::vector<double> watches; // until the change tracker's watches are placed
    for (int round = 0; round < repeat; ++round) {
        {
            DiskScanner scanner(engineIndex);
            const auto started = std::chrono::steady_clock::now();
            auto result = scanner.scan(root, diskmodel::folderOptions(skipHidden), std::stop_token());
            engine.push_back(secondsSince(started));
            releaseBeside(std::move(result.rootNode), AfterRelease::returnFreedMemory);
        }
        const auto started = std::chrono::steady_clock::now();
        model.scanFolder(root);
        spinUntil([&] { return !model.isScanning(); });
        if (!model.scanResult())
            throw std::runtime_error("the scan failed: " + model.error().value_or(QString()).toStdString());
        result.push_back(secondsSince(started));
        walk.push_back(model.scanResult()->scanDuration);
        // The watches are placed on the change tracker's own thread; their coverage comes back when the
        // walk is done.
        spinUntil([&] { return model.watchCoverage().totalFolders > 0; });
        watches.push_back(secondsSince(started));
        view.chart()->repaint();
        view.fileList()->repaint();
        QCoreApplication::processEvents();
        screen.push_back(secondsSince(started));
    }
    const double seconds = median(screen);
    const double engineSeconds = median(engine);
    print({{"files", static_cast<qint64>(model.scanResult()->totalFiles)},
           {"directories", static_cast<qint64>(model.scanResult()->totalDirectories)},
           {"seconds", seconds},
           {"engineSeconds", engineSeconds},
           {"ratio", engineSeconds > 0 ? seconds / engineSeconds : 0.0},
           {"screenSamples", samples(screen)},
           {"walkSamples", samples(walk)},
           {"resultSamples", samples(result)},
           {"watchesSamples", samples(watches)},
           {"engineSamples", samples(engine)}});
    std::fflush(stdout);
    std::_Exit(0);
}

const CommandRegistration registration{
    {"screen-scan", "screen-scan DIR [--repeat R]", Needs::widgetApplication, screenScan}};

} // namespace
} // namespace brimvale::bench
