// brimvale-bench review-sheet: how soon the review sheet shows a large selection of items in the Trash.
//
//   review-sheet [--items N] [--depth D] [--repeat R] [--in DIR]
//
// Puts N files (default 20,000) into the home Trash, each in a folder of its own, D folders deep below
// "files" (default 2: files/logs/<day>/<item>, as a backup tool's per-day folders lie there once trashed),
// and opens the review sheet on all of them, as a deleting screen does. Each as the median of R rounds
// (default 3, each with a new sheet):
//   showSeconds         the main thread's time from making the sheet until it is shown and painted;
//   trashLookSeconds    until the sheet knows which rows lie in a trash already (on a worker), as Confirm
//                       waits for it;
//   engineLookSeconds   FileDeleter::areAlreadyTrashed for the same rows, on the calling thread: the look
//                       alone, without a sheet.
// Prints one JSON object.

#include "BenchCommand.h"
#include "BenchTiming.h"
#include "TemporaryEnvironment.h"
#include "deletion/FileDeleter.h"
#include "deletion/ui/CleanupReviewModel.h"
#include "deletion/ui/CleanupReviewView.h"
#include "platform/Trash.h"

#include <QApplication>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace brimvale::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<CleanupPreviewItem> trashedItems(long count, int depth)
{
    const auto files = Trash::homeTrash() / "files";
    std::vector<CleanupPreviewItem> items;
    items.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        auto folder = files / "logs";
        for (int level = 1; level < depth; ++level)
            folder /= "part" + std::to_string(i % 7);
        folder /= "day-" + std::to_string(i);
        fs::create_directories(folder);
        const auto item = folder / "backup.log";
        std::ofstream(item) << "x";
        items.push_back({item, 4096, QStringLiteral("Trash"), QStringLiteral("Safe"), std::nullopt});
    }
    return items;
}

int reviewSheet(int argc, char* argv[], const std::vector<std::string>& args)
{
    long count = 20'000;
    int depth = 2;
    int repeat = 3;
    QString parent;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--items" && hasValue)
            count = std::stol(args[++i]);
        else if (args[i] == "--depth" && hasValue)
            depth = std::stoi(args[++i]);
        else if (args[i] == "--repeat" && hasValue)
            repeat = std::stoi(args[++i]);
        else if (args[i] == "--in" && hasValue)
            parent = QString::fromStdString(args[++i]);
        else
            throw std::invalid_argument(
                "usage: brimvale-bench review-sheet [--items N] [--depth D] [--repeat R] [--in DIR]");
    }
    if (count < 1 || depth < 1 || repeat < 1)
        throw std::invalid_argument("--items, --depth and --repeat must be positive");
    TemporaryEnvironment environment(false, parent);
    useOffscreenUnlessChosen();
    QApplication application(argc, argv);
    const auto items = trashedItems(count, depth);
    std::vector<fs::path> urls;
    for (const auto& item : items)
        urls.push_back(item.url);

    std::vector<double> show, look, engine;
    int trashedRows = 0;
    for (int round = 0; round < repeat; ++round) {
        const auto engineStarted = Clock::now();
        const auto trashed = FileDeleter::areAlreadyTrashed(urls);
        engine.push_back(secondsSince(engineStarted));
        if (std::count(trashed.begin(), trashed.end(), true) != count)
            throw std::runtime_error("the items are not all found in the Trash");

        bool found = false;
        const auto started = Clock::now();
        CleanupReviewView sheet(items, false, true, std::nullopt, {});
        QObject::connect(&sheet, &CleanupReviewView::trashedRowsFound, &sheet, [&] {
            look.push_back(secondsSince(started));
            found = true;
        });
        sheet.open();
        QApplication::processEvents();
        show.push_back(secondsSince(started));
        spinUntil([&] { return found; });
        trashedRows = sheet.rows().permanentRowCount();
        sheet.reject();
    }
    print(QJsonObject{{"items", static_cast<qint64>(count)},
                      {"depth", depth},
                      {"rounds", repeat},
                      {"trashedRows", trashedRows},
                      {"showSeconds", median(show)},
                      {"trashLookSeconds", median(look)},
                      {"engineLookSeconds", median(engine)}});
    return 0;
}

const CommandRegistration registration{{"review-sheet",
                                        "review-sheet [--items N] [--depth D] [--repeat R] [--in DIR]",
                                        Needs::widgetApplication, &reviewSheet}};

} // namespace
} // namespace brimvale::bench
