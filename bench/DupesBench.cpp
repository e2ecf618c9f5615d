// brimvale-bench dupes: the duplicate finder on a scanned folder.
//
//   dupes DIR [--min BYTES] [--threads N]
//
// Scans DIR with the disk scanner as the screens do, but keeping every file (no in-memory budget, links
// skipped, hidden files included, no index written), then runs the duplicate finder over the tree with the
// minimum size (10,240 bytes unless given) and prints one JSON object: groups, duplicate files, wasted
// bytes, the seconds of the scan, of the search and of both, and the peak resident memory.

#include "BenchCommand.h"
#include "duplicates/DuplicateFinder.h"
#include "scan/DiskScanner.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace brimvale::bench {

int dupes(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        throw std::invalid_argument("usage: brimvale-bench dupes DIR [--min BYTES] [--threads N]");
    const std::filesystem::path root = std::filesystem::absolute(args[1]);
    std::int64_t minimum = 10'240;
    int threads = 0;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (i + 1 >= args.size())
            throw std::invalid_argument(args[i] + " needs a value");
        if (args[i] == "--min")
            minimum = std::stoll(args[++i]);
        else if (args[i] == "--threads")
            threads = std::stoi(args[++i]);
        else
            throw std::invalid_argument("unknown option " + args[i]);
    }

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    DiskScanOptions options;
    options.skipSymbolicLinks = true;
    DiskScanner scanner(std::nullopt);
    const ScanResult scan = scanner.scan(root, options, std::stop_token());
    const auto scanned = Clock::now();

    const auto seconds = [](Clock::duration duration) {
        return std::chrono::duration<double>(duration).count();
    };
    DuplicateFinder finder(threads);
    const auto files = DuplicateFinder::scannedFiles(*scan.rootNode, minimum);
    const auto result = finder.findDuplicates(files, minimum, {});
    const auto found = Clock::now();

    struct rusage usage
    {};
    ::getrusage(RUSAGE_SELF, &usage);
    const QJsonObject object{{"groups", static_cast<qint64>(result.groups.size())},
                             {"duplicateFiles", static_cast<qint64>(result.totalDuplicateFiles)},
                             {"wastedBytes", static_cast<qint64>(result.totalWastedSpace)},
                             {"scanSeconds", seconds(scanned - started)},
                             {"findSeconds", seconds(found - scanned)},
                             {"seconds", seconds(found - started)},
                             {"peakRssKiB", static_cast<qint64>(usage.ru_maxrss)}};
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

namespace {
const CommandRegistration registration{
    {"dupes", "dupes DIR [--min BYTES]", Needs::coreApplication,
     [](int, char**, const std::vector<std::string>& args) { return dupes(args); }}};
} // namespace

} // namespace brimvale::bench
