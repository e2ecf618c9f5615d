// brimvale-bench model-scan: a scan as Scan Folder makes it, through the Disk Space model.
//
//   model-scan DIR [--repeat R]
//
// Scans DIR R times (default 3) through the Disk Space model (hidden items included, the saved index
// written in a temporary home, progress delivered to the main thread as the screen receives it), each
// timed from the call until the model has the result. Prints one JSON object: files, directories, seconds
// (the median) and progressReports (of the last scan).

#include "BenchCommand.h"
#include "BenchTiming.h"
#include "TemporaryEnvironment.h"
#include "analyzer/ui/DiskScannerViewModel.h"
#include "platform/UserDefaults.h"
#include "settings/Preferences.h"

#include <QApplication>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace brimvale::bench {
namespace {

namespace fs = std::filesystem;

int modelScan(int argc, char* argv[], const std::vector<std::string>& args)
{
    if (args.size() < 2)
        throw std::invalid_argument("model-scan needs a folder");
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
    UserDefaults::standard().setBool(preferences::kSkipHiddenFilesKey, false);

    DiskScannerViewModel model;
    int reports = 0;
    QObject::connect(&model, &DiskScannerViewModel::progressChanged, &model, [&] { ++reports; });
    std::vector<double> seconds;
    for (int round = 0; round < repeat; ++round) {
        reports = 0;
        const auto started = std::chrono::steady_clock::now();
        model.scanFolder(root);
        while (model.isScanning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        seconds.push_back(secondsSince(started));
        if (!model.scanResult())
            throw std::runtime_error("the scan failed: " + model.error().value_or(QString()).toStdString());
    }
    print({{"files", static_cast<qint64>(model.scanResult()->totalFiles)},
           {"directories", static_cast<qint64>(model.scanResult()->totalDirectories)},
           {"seconds", median(seconds)},
           {"progressReports", reports}});
    std::fflush(stdout);
    std::_Exit(0);
}

const CommandRegistration registration{
    {"model-scan", "model-scan DIR [--repeat R]", Needs::widgetApplication, modelScan}};

} // namespace
} // namespace brimvale::bench
