// brimvale-bench interrupted-runs: what the cleanup history records of a permanent deletion killed around its
// history write, against what du saw go.
//
//   interrupted-runs [--files N] [--in DIR]
//
// For each layout of the folder the run acts in (as it is; reached through a link that is the allowed root
// itself, as a scan of ~/link is; below a root reached through a linked folder, as a home under a linked
// /home is) and each moment of the kill (before the history write; after it; after the run's note that its
// record went in): in a fresh home inside DIR (default: the temporary folder), "cache" of N files of 4,000
// bytes (default 700) and "logs" of N / 7 are deleted for good by the deletion service in a forked child,
// which is killed at that moment; then the start-up finisher runs twice, as two starts would. Prints one JSON
// object whose "cases" list, for each, the records the history holds, the bytes they count, and what
// "du -sB1" of the folder lost from before the run to after the finishes.

#include "BenchCommand.h"
#include "TemporaryEnvironment.h"
#include "deletion/CleanupHistoryNotifier.h"
#include "deletion/CleanupHistoryStore.h"
#include "deletion/FileDeleter.h"
#include "platform/VolumeIdentity.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace brimvale::bench {
namespace {

namespace fs = std::filesystem;

enum class KillAt
{
    beforeHistoryWrite,
    afterHistoryWrite,
    afterInHistoryNote,
};

const char* killText(KillAt at)
{
    switch (at) {
    case KillAt::beforeHistoryWrite:
        return "before the history write";
    case KillAt::afterHistoryWrite:
        return "after the history write";
    case KillAt::afterInHistoryNote:
        return "after its \"in history\" note";
    }
    return "";
}

/// What "du -sB1" says of `folder`; -1 when it cannot be run.
qint64 duBytes(const fs::path& folder)
{
    QProcess du;
    du.start(QStringLiteral("du"), {QStringLiteral("-sB1"), QString::fromStdString(folder.native())});
    if (!du.waitForFinished(60'000) || du.exitCode() != 0)
        return -1;
    return QString::fromLatin1(du.readAllStandardOutput()).section(QLatin1Char('\t'), 0, 0).toLongLong();
}

void writeFiles(const fs::path& folder, int count)
{
    fs::create_directories(folder);
    const std::string block(4000, 'x');
    for (int i = 0; i < count; ++i) {
        auto file = folder / "f";
        file += std::to_string(i);
        std::ofstream(file) << block;
    }
}

/// The deletion of `items`, for good, in a forked child killed at `at`; whether it was.
bool runKilled(const fs::path& allowed, const std::vector<fs::path>& items, KillAt at)
{
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("cannot fork");
    if (child == 0) {
        auto& notifier = CleanupHistoryNotifier::instance();
        if (at != KillAt::beforeHistoryWrite)
            QObject::connect(&notifier, &CleanupHistoryNotifier::cleanupHistoryChanged, &notifier, [at] {
                if (at == KillAt::afterHistoryWrite)
                    ::raise(SIGKILL);
                // The run's end, which looks at its entries after the note, reads a volume's identity first.
                setVolumeIdentityAdjustmentForTesting([](int, VolumeIdentity&) { ::raise(SIGKILL); });
            });
        FileDeleter().deleteItems(items, true, {allowed}, {}, QStringLiteral("Disk analysis"), false,
                                  [at](int done, int total) {
                                      if (at == KillAt::beforeHistoryWrite && done == total)
                                          ::raise(SIGKILL);
                                  });
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

int interruptedRuns(int, char*[], const std::vector<std::string>& args)
{
    int files = 700;
    QString parent;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--files" && hasValue)
            files = std::stoi(args[++i]);
        else if (args[i] == "--in" && hasValue)
            parent = QString::fromStdString(args[++i]);
        else
            throw std::invalid_argument("usage: brimvale-bench interrupted-runs [--files N] [--in DIR]");
    }
    if (files < 7)
        throw std::invalid_argument("--files must be at least 7");
    QJsonArray cases;
    for (const char* layout : {"a plain folder", "the allowed root a link", "a root below a linked folder"}) {
        for (const auto at :
             {KillAt::beforeHistoryWrite, KillAt::afterHistoryWrite, KillAt::afterInHistoryNote}) {
            const TemporaryEnvironment environment(false, parent);
            const auto home = environment.root() / "home";
            const auto documents = home / "Documents";
            fs::create_directories(documents);
            fs::path allowed = home;
            fs::path given = documents;
            if (std::string(layout) == "the allowed root a link") {
                fs::create_symlink(documents, home / "link");
                allowed = given = home / "link";
            } else if (std::string(layout) == "a root below a linked folder") {
                fs::create_symlink(environment.root(), environment.root() / "homes");
                allowed = environment.root() / "homes" / "home";
                given = allowed / "Documents";
            }
            writeFiles(documents / "cache", files);
            writeFiles(documents / "logs", files / 7);
            const auto before = duBytes(documents);
            const bool killed = runKilled(allowed, {given / "cache", given / "logs"}, at);
            int finishedRuns = 0;
            for (int start = 0; start < 2; ++start)
                finishedRuns += static_cast<int>(FileDeleter().finishInterruptedRemovals().finished.size());
            const auto after = duBytes(documents);
            const auto history = CleanupHistoryStore::shared().loadOperations();
            qint64 recorded = 0;
            for (const auto& operation : history)
                recorded += operation.processedBytes();
            cases.append(QJsonObject{{"layout", layout},
                                     {"killed", QString::fromLatin1(killText(at))},
                                     {"wasKilled", killed},
                                     {"finishedByTheFinisher", finishedRuns},
                                     {"records", static_cast<qint64>(history.size())},
                                     {"historyBytes", recorded},
                                     {"duChangeBytes", before < 0 || after < 0 ? -1 : before - after}});
        }
    }
    print(QJsonObject{{"filesPerRun", files + files / 7}, {"cases", cases}});
    return 0;
}

const CommandRegistration registration{{"interrupted-runs", "interrupted-runs [--files N] [--in DIR]",
                                        Needs::coreApplication, &interruptedRuns}};

} // namespace
} // namespace brimvale::bench
