#pragma once

// How brimvale-bench's sub-commands are declared: each <Name>Bench.cpp registers its own at namespace scope,
// so adding one touches no other file.
//
//   const bench::CommandRegistration registration{{"dupes", "dupes DIR [--min BYTES]",
//       bench::Needs::coreApplication, [](int, char**, const std::vector<std::string>& args) { ... }}};

#include <QJsonObject>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace brimvale::bench {

enum class Needs
{
    coreApplication,   ///< main makes a QCoreApplication before running the command
    widgetApplication, ///< the command makes its own QApplication from argc and argv
};

using Handler = int (*)(int argc, char* argv[], const std::vector<std::string>& args);

struct Command
{
    const char* name;
    const char* usage; ///< the command with its arguments, as the usage text lists it
    Needs needs;
    Handler run; ///< `args[0]` is the command's name
};

/// Adds `command` to the table when the program starts.
struct CommandRegistration
{
    explicit CommandRegistration(Command command);
};

/// Every registered command, in the order the program registered them.
const std::vector<Command>& commands();

/// Prints `object` as one line of compact JSON on standard output.
void print(const QJsonObject& object);

/// The peak resident memory of this process so far, in KiB.
qint64 peakRssKiB();

/// Resets this process's resident-memory high-water mark to what it holds now (Linux 4.0 and later); false
/// where the kernel refuses, and then `peakSinceResetKiB` is the peak of the whole process.
bool resetPeakRss();

/// The resident-memory high-water mark (VmHWM) in KiB.
qint64 peakSinceResetKiB();

/// A memory figure of this process from /proc/self/status ("VmRSS", "VmHWM", ...) in KiB; -1 when absent.
qint64 memoryStatusKiB(const std::string& field);

/// Builds a chain of `depth` folders "d" below `top` (made first), each inside the one before, through
/// descriptors (no path names the deep ones), with an empty file "f" every 1,000 levels from the top.
void buildFolderChain(const std::filesystem::path& top, int depth);

/// Runs the event loop until `done` is true: the work reports on the main thread through the event queue.
void spinUntil(const std::function<bool()>& done);

/// A screens' benchmark needs no display: Qt's offscreen platform, unless QT_QPA_PLATFORM names another.
/// Call before the application object is made.
void useOffscreenUnlessChosen();

} // namespace brimvale::bench
