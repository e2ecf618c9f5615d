// brimvale-bench: measures the engines on real or generated trees. Every sub-command prints one JSON object
// on standard output; errors go to standard error with a non-zero exit status. The sub-commands of this file
// are the scanner's; every other <Name>Bench.cpp registers its own (BenchCommand.h).
//
// scan and load take --digest: it adds "treeDigest", a digest of the whole tree built (see treeDigest),
// outside the timed part, so two builds can be checked to build the same tree. Both print "keptBytes", the
// bytes of the files the tree keeps as nodes (under a budget, the largest files).

#include "BenchCommand.h"
#include "base/ReleaseBeside.h"
#include "platform/FileSystemEventStream.h"
#include "scan/DiskScanner.h"
#include "scan/SavedScanLoader.h"
#include "scan/ScanChangeTracker.h"
#include "scan/StartupDisk.h"
#include "settings/Preferences.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace brimvale;

namespace {

[[noreturn]] void usage(const std::string& problem)
{
    std::string text = problem + "\nusage:";
    for (const auto& command : bench::commands())
        text += std::string("\n  brimvale-bench ") + command.usage;
    throw std::invalid_argument(text);
}

std::int64_t number(const std::vector<std::string>& args, std::size_t& i)
{
    if (i + 1 >= args.size())
        usage(args[i] + " needs a value");
    try {
        return std::stoll(args[++i]);
    } catch (const std::exception&) {
        usage(args[i] + " is not a number");
    }
}

std::string text(const std::vector<std::string>& args, std::size_t& i)
{
    if (i + 1 >= args.size())
        usage(args[i] + " needs a value");
    return args[++i];
}

// A digest of the tree as the screens see it: every node in pre-order with its kind, path, name, sizes, date,
// file count and number of children (not its random id), so two scans or loads that built the same tree, in
// the same order, print the same text.
QString treeDigest(const FileNode& root)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<const FileNode*> stack{&root};
    while (!stack.empty()) {
        const FileNode* node = stack.back();
        stack.pop_back();
        const std::int64_t figures[] = {static_cast<std::int64_t>(node->kind()),
                                        node->size(),
                                        node->logicalSize(),
                                        node->modifiedAtMSecs().value_or(-1),
                                        node->representedFileCount(),
                                        static_cast<std::int64_t>(node->children().size()),
                                        static_cast<std::int64_t>(node->path().size())};
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(figures), sizeof figures));
        hash.addData(QByteArrayView(node->path().data(), static_cast<qsizetype>(node->path().size())));
        hash.addData(node->name().toUtf8());
        hash.addData(QByteArrayView("\0", 1));
        for (auto it = node->children().rbegin(); it != node->children().rend(); ++it)
            stack.push_back(it->get());
    }
    return QString::fromLatin1(hash.result().toHex());
}

// The bytes of the files a tree keeps as nodes (not those folded into its folders' summary nodes).
std::int64_t keptBytes(const FileNode& root)
{
    std::int64_t bytes = 0;
    std::vector<const FileNode*> stack{&root};
    while (!stack.empty()) {
        const FileNode* node = stack.back();
        stack.pop_back();
        if (node->kind() == FileNode::Kind::file)
            bytes += node->size();
        for (const auto& child : node->children())
            stack.push_back(child.get());
    }
    return bytes;
}

// The application keeps the tree it scanned or loaded; freeing its nodes one by one at exit is no part of a
// scan or a load, so these commands end their process as soon as the figures are out.
[[noreturn]] void exitKeepingTheTree()
{
    std::fflush(stdout);
    std::_Exit(0);
}

int scan(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        usage("scan needs a folder");
    const std::filesystem::path root = args[1];
    std::optional<std::filesystem::path> index;
    DiskScanOptions options;
    bool startup = false;
    bool screen = false;
    bool digest = false;
    std::vector<std::string> extraExclusions;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const auto& arg = args[i];
        if (arg == "--index")
            index = std::filesystem::absolute(text(args, i));
        else if (arg == "--budget")
            options.maximumRetainedFiles = number(args, i);
        else if (arg == "--skip-hidden")
            options.skipHiddenFiles = true;
        else if (arg == "--skip-symlinks")
            options.skipSymbolicLinks = true;
        else if (arg == "--exclude")
            extraExclusions.push_back(text(args, i));
        else if (arg == "--startup-disk")
            startup = true;
        else if (arg == "--screen-options")
            screen = true;
        else if (arg == "--digest")
            digest = true;
        else
            usage("unknown option " + arg);
    }
    if (screen) {
        // As the Disk Space screen scans a chosen folder, with hidden files as Settings leave them by
        // default; the options given besides add to these.
        auto screenOptions = folderScanOptions(preferences::kDefaultSkipHiddenFiles);
        screenOptions.skipHiddenFiles = screenOptions.skipHiddenFiles || options.skipHiddenFiles;
        screenOptions.skipSymbolicLinks = screenOptions.skipSymbolicLinks || options.skipSymbolicLinks;
        if (options.maximumRetainedFiles)
            screenOptions.maximumRetainedFiles = options.maximumRetainedFiles;
        options = std::move(screenOptions);
    }
    if (startup) {
        // As a scan of the whole disk runs: hidden files included, links skipped, 50,000 file nodes kept.
        options.excludedPathPrefixes = startupDisk().excludedPathPrefixes;
        options.skipSymbolicLinks = true;
        if (!options.maximumRetainedFiles)
            options.maximumRetainedFiles = 50'000;
    }
    options.excludedPathPrefixes.insert(options.excludedPathPrefixes.end(), extraExclusions.begin(),
                                        extraExclusions.end());

    DiskScanner scanner(index);
    const auto started = std::chrono::steady_clock::now();
    const ScanResult result = scanner.scan(root, options, std::stop_token());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    QJsonObject figures{{"files", static_cast<qint64>(result.totalFiles)},
                        {"directories", static_cast<qint64>(result.totalDirectories)},
                        {"bytes", static_cast<qint64>(result.totalSize)},
                        {"errors", static_cast<qint64>(result.errors.size())},
                        {"seconds", seconds},
                        {"retainedFileNodes", static_cast<qint64>(scanner.retainedFileNodes())},
                        {"peakRssKiB", static_cast<qint64>(bench::peakRssKiB())}};
    figures.insert("keptBytes", static_cast<qint64>(keptBytes(*result.rootNode))); // after the figures above
    if (index) {
        // An index that could not be saved leaves the scan whole: said here, not as a failure.
        figures.insert("indexSaved", !result.indexFailure);
        if (result.indexFailure)
            figures.insert("indexFailure", *result.indexFailure);
    }
    if (digest)
        figures.insert("treeDigest", treeDigest(*result.rootNode));
    bench::print(figures);
    exitKeepingTheTree();
}

int startup()
{
    const StartupDisk disk = startupDisk();
    QJsonArray prefixes;
    for (const auto& prefix : disk.excludedPathPrefixes)
        prefixes.append(QFile::decodeName(QByteArray::fromStdString(prefix)));
    QJsonObject object{{"excludedPrefixes", prefixes}};
    object.insert("volumeCapacity",
                  disk.volumeCapacity ? QJsonValue(static_cast<qint64>(*disk.volumeCapacity)) : QJsonValue());
    object.insert("volumeAvailable", disk.volumeAvailable
                                         ? QJsonValue(static_cast<qint64>(*disk.volumeAvailable))
                                         : QJsonValue());
    object.insert("volumeUsed",
                  disk.volumeUsed ? QJsonValue(static_cast<qint64>(*disk.volumeUsed)) : QJsonValue());
    bench::print(object);
    return 0;
}

// Reads a saved scan index back into a tree, as the restore at start does (50,000 files by default).
int load(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        usage("load needs an index file");
    const std::filesystem::path file = std::filesystem::absolute(args[1]);
    std::int64_t budget = SavedScanLoader::fileLimit;
    bool digest = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--budget")
            budget = number(args, i);
        else if (args[i] == "--digest")
            digest = true;
        else
            usage("unknown option " + args[i]);
    }
    SavedScanLoader loader;
    const auto started = std::chrono::steady_clock::now();
    const ScanResult result = loader.load(file, std::nullopt, budget);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    QJsonObject figures{{"seconds", seconds},
                        {"directories", static_cast<qint64>(result.totalDirectories)},
                        {"files", static_cast<qint64>(result.totalFiles)},
                        {"bytes", static_cast<qint64>(result.totalSize)},
                        {"peakRssKiB", static_cast<qint64>(bench::peakRssKiB())}};
    figures.insert("keptBytes", static_cast<qint64>(keptBytes(*result.rootNode)));
    if (digest)
        figures.insert("treeDigest", treeDigest(*result.rootNode));
    bench::print(figures);
    exitKeepingTheTree();
}

// Watches a folder as the Disk Space change tracker does after a scan of it (out of the application's watch
// budget, the home folder first; for "/" what the startup disk scan leaves out is left out), and reports how
// long placing the watches took and how much of the tree they cover. --limit stands in for the user's watch
// limit, so that the budget can be made to bite on a small tree; what the user's other programs hold is
// read as the application reads it.
int watch(const std::vector<std::string>& args)
{
    std::optional<std::filesystem::path> root;
    std::optional<std::size_t> limit;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--limit" && i + 1 < args.size())
            limit = std::stoull(args[++i]);
        else if (args[i].starts_with("--") || root)
            usage("unexpected argument " + args[i]);
        else
            root = std::filesystem::absolute(args[i]);
    }
    if (!root)
        usage("watch needs a folder");
    auto readings = InotifyWatchBudget::machineReadings();
    if (limit)
        readings.userLimit = [value = *limit] { return std::optional<std::size_t>(value); };
    auto budget = std::make_shared<InotifyWatchBudget>(std::move(readings));
    ScanChangeTracker tracker;
    tracker.setWatchBudget(budget);
    const auto started = std::chrono::steady_clock::now();
    tracker.start(*root, false, {});
    if (!tracker.stream())
        throw std::runtime_error("the event stream could not be started");
    if (!tracker.stream()->waitUntilWatching(std::chrono::minutes(10)))
        throw std::runtime_error("the watches were not in place within ten minutes");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto coverage = tracker.stream()->coverage();
    const auto state = budget->state();
    const auto stopping = std::chrono::steady_clock::now();
    tracker.stop();
    const double stopSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stopping).count();
    bench::print({{"seconds", seconds},
                  {"watched", static_cast<qint64>(coverage.watchedFolders)},
                  {"total", static_cast<qint64>(coverage.totalFolders)},
                  {"budget", static_cast<qint64>(state.size)},
                  {"limit", static_cast<qint64>(state.userLimit)},
                  {"heldByOtherPrograms", state.heldByOtherPrograms
                                              ? QJsonValue(static_cast<qint64>(*state.heldByOtherPrograms))
                                              : QJsonValue()},
                  {"stopSeconds", stopSeconds}});
    return 0;
}

const bench::CommandRegistration scanCommands[] = {
    bench::CommandRegistration{
        {"scan",
         "scan DIR [--index FILE] [--screen-options] [--budget N] [--skip-hidden] [--skip-symlinks] "
         "[--exclude PREFIX]... [--startup-disk] [--digest]",
         bench::Needs::coreApplication,
         [](int, char**, const std::vector<std::string>& args) { return scan(args); }}},
    bench::CommandRegistration{{"startup-disk", "startup-disk", bench::Needs::coreApplication,
                                [](int, char**, const std::vector<std::string>&) { return startup(); }}},
    bench::CommandRegistration{
        {"load", "load FILE [--budget N] [--digest]", bench::Needs::coreApplication,
         [](int, char**, const std::vector<std::string>& args) { return load(args); }}},
    bench::CommandRegistration{
        {"watch", "watch DIR [--limit N]", bench::Needs::coreApplication,
         [](int, char**, const std::vector<std::string>& args) { return watch(args); }}},
};

} // namespace

int main(int argc, char* argv[])
{
    // As the application does, so that what a benchmark measures of memory and time is what the user gets.
    brimvale::keepFreedMemoryReturnable();
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        for (const auto& command : bench::commands()) {
            if (args.empty() || args[0] != command.name)
                continue;
            // Only one application object may exist: a screens' benchmark makes its own widget application.
            if (command.needs == bench::Needs::widgetApplication)
                return command.run(argc, argv, args);
            QCoreApplication application(argc, argv);
            return command.run(argc, argv, args);
        }
#ifndef BRIMVALE_BENCH_SCREENS
        // The screens' commands live in the program beside this one, built with the widget libraries; it
        // also lists every command.
        std::error_code error;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error) {
            const std::string screens = (self.parent_path() / "brimvale-bench-screens").native();
            argv[0] = const_cast<char*>(screens.c_str());
            ::execv(screens.c_str(), argv);
        }
#endif
        usage(args.empty() ? "no sub-command" : "unknown sub-command " + args[0]);
    } catch (const BrimvaleError& error) {
        std::fprintf(stderr, "brimvale-bench: %s\n", error.what());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "brimvale-bench: %s\n", error.what());
    }
    return 1;
}
