// brimvale-bench deletion: the cost of the deletion service's checks and of whole runs.
//
//   deletion [--items N] [--repeat R] [--in DIR]
//
// Every round builds a fresh temporary home inside DIR (default: the temporary folder), with HOME and the
// XDG folders pointed at it and the protected folders present, and N small files (0 to 4 KiB) in
// ~/Documents/bench. Then it times, each as the median of R rounds (default 5):
//   allowedMicroseconds   FileDeleter::isDeletionAllowed once on each of the N files, per call;
//   trashRunSeconds       one run moving the N files to the Trash, history recorded;
//   checkedTrashRunSeconds  the same run over N other files with the running-application check on, the
//                         process table read as the service reads it (the two runs alternate in order
//                         from round to round); runningCheckRatio is its median over trashRunSeconds's;
//   permanentRunSeconds   one run removing N other files outright, history recorded;
//   duplicateRunSeconds   one run of N/4 verified 64 KiB duplicates (each with its own keeper) to the Trash.
// Prints one JSON object.

#include "BenchCommand.h"
#include "BenchTiming.h"
#include "TemporaryEnvironment.h"
#include "base/FileHash.h"
#include "deletion/CleanupHistoryStore.h"
#include "deletion/FileDeleter.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace brimvale::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// A temporary home for one round: the environment points at it while the object lives.
class BenchHome
{
public:
    explicit BenchHome(const QString& parent) : m_directory(parent + QStringLiteral("/brimvale-bench-XXXXXX"))
    {
        if (!m_directory.isValid())
            throw std::runtime_error("no temporary folder in " + parent.toStdString());
        m_root = fs::path(m_directory.path().toStdString());
        const auto home = m_root / "home";
        for (const char* folder : {".ssh", ".gnupg", ".config", ".cache", ".local/share/Trash", "Documents"})
            fs::create_directories(home / folder);
        fs::create_directories(m_root / "runtime");
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (m_root / "runtime").c_str(), 1);
    }

    fs::path home() const { return m_root / "home"; }

    /// `count` files of 0 to 4 KiB in a new folder `name` of ~/Documents.
    std::vector<fs::path> smallFiles(const std::string& name, int count) const
    {
        const auto folder = home() / "Documents" / name;
        fs::create_directories(folder);
        std::vector<fs::path> files;
        for (int i = 0; i < count; ++i) {
            files.push_back(folder / ("f" + std::to_string(i) + ".dat"));
            writeFile(files.back(), std::string(static_cast<std::size_t>((i * 37) % 4097), 'x'));
        }
        return files;
    }

private:
    QTemporaryDir m_directory;
    fs::path m_root;
};

struct Round
{
    double allowedMicroseconds = 0;
    double trashRunSeconds = 0;
    double checkedTrashRunSeconds = 0;
    double permanentRunSeconds = 0;
    double duplicateRunSeconds = 0;
};

Round runRound(const QString& parent, int items, bool checkedFirst)
{
    BenchHome home(parent);
    const std::vector<fs::path> roots{home.home()};
    Round round;

    const auto files = home.smallFiles("trash", items);
    int allowed = 0;
    auto started = Clock::now();
    for (const auto& file : files)
        allowed += FileDeleter::isDeletionAllowed(file, roots) ? 1 : 0;
    round.allowedMicroseconds = secondsSince(started) * 1e6 / items;
    if (allowed != items)
        throw std::runtime_error("isDeletionAllowed refused a file of the bench");

    CleanupHistoryStore store;
    FileDeleter deleter(&store, [] { return std::vector<RunningApplication>(); });
    const auto check = [&](const FileDeleter::DeletionResult& result, std::size_t expected) {
        if (result.successfulDeletions.size() != expected || result.historyError)
            throw std::runtime_error("a bench run did not delete every item");
    };

    // The same run with the running-application check, against the live process table.
    const auto checkedFiles = home.smallFiles("checked", items);
    FileDeleter checkingDeleter(&store);
    const auto runTrash = [&] {
        started = Clock::now();
        check(deleter.deleteItems(files, false, roots, {}, QStringLiteral("Disk analysis"), false),
              files.size());
        round.trashRunSeconds = secondsSince(started);
    };
    const auto runChecked = [&] {
        started = Clock::now();
        check(checkingDeleter.deleteItems(checkedFiles, false, roots, {}, QStringLiteral("System cleanup"),
                                          true),
              checkedFiles.size());
        round.checkedTrashRunSeconds = secondsSince(started);
    };
    if (checkedFirst) {
        runChecked();
        runTrash();
    } else {
        runTrash();
        runChecked();
    }

    const auto others = home.smallFiles("permanent", items);
    started = Clock::now();
    check(deleter.deleteItems(others, true, roots, {}, QStringLiteral("Disk analysis"), false),
          others.size());
    round.permanentRunSeconds = secondsSince(started);

    // Copies with distinct contents, each kept by its own keeper, as the duplicate finder hands them over.
    const auto copies = fs::path(home.home() / "Documents" / "copies");
    const auto keepers = fs::path(home.home() / "Documents" / "keepers");
    fs::create_directories(copies);
    fs::create_directories(keepers);
    FileDeleter::DuplicateVerifications verifications;
    std::vector<fs::path> duplicates;
    for (int i = 0; i < std::max(1, items / 4); ++i) {
        const std::string contents = std::to_string(i) + std::string(64 * 1024, 'd');
        const auto name = "d" + std::to_string(i) + ".bin";
        writeFile(copies / name, contents);
        writeFile(keepers / name, contents);
        duplicates.push_back(copies / name);
        verifications[copies / name] = {keepers / name, sha256HexOfFile(keepers / name)};
    }
    started = Clock::now();
    check(deleter.deleteItems(duplicates, false, roots, verifications, QStringLiteral("Duplicate cleanup"),
                              false),
          duplicates.size());
    round.duplicateRunSeconds = secondsSince(started);
    return round;
}

} // namespace

int deletion(const std::vector<std::string>& args)
{
    int items = 2000;
    int repeat = 5;
    QString parent = QDir::tempPath();
    for (std::size_t i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--items" && hasValue)
            items = std::stoi(args[++i]);
        else if (args[i] == "--repeat" && hasValue)
            repeat = std::stoi(args[++i]);
        else if (args[i] == "--in" && hasValue)
            parent = QString::fromStdString(args[++i]);
        else
            throw std::invalid_argument("usage: brimvale-bench deletion [--items N] [--repeat R] [--in DIR]");
    }
    if (items < 1 || repeat < 1)
        throw std::invalid_argument("--items and --repeat must be positive");

    std::vector<double> allowed, trash, checkedTrash, ratios, permanent, duplicates;
    for (int i = 0; i < repeat; ++i) {
        const auto round = runRound(parent, items, i % 2 == 1);
        allowed.push_back(round.allowedMicroseconds);
        trash.push_back(round.trashRunSeconds);
        checkedTrash.push_back(round.checkedTrashRunSeconds);
        ratios.push_back(round.checkedTrashRunSeconds / round.trashRunSeconds);
        permanent.push_back(round.permanentRunSeconds);
        duplicates.push_back(round.duplicateRunSeconds);
    }
    const QJsonObject object{{"items", items},
                             {"rounds", repeat},
                             {"allowedMicroseconds", median(allowed)},
                             {"trashRunSeconds", median(trash)},
                             {"checkedTrashRunSeconds", median(checkedTrash)},
                             {"runningCheckRatio", median(ratios)},
                             {"permanentRunSeconds", median(permanent)},
                             {"duplicates", std::max(1, items / 4)},
                             {"duplicateRunSeconds", median(duplicates)}};
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

namespace {
const CommandRegistration registration{
    {"deletion", "deletion [--items N] [--repeat R] [--in DIR]", Needs::coreApplication,
     [](int, char**, const std::vector<std::string>& args) { return deletion(args); }}};
} // namespace

} // namespace brimvale::bench
