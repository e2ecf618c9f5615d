/*
 * Holds the table that every CommandRegistration fills while globals are constructed, and the
 * helpers the sub-commands share: one-line JSON output, peak memory figures from getrusage and
 * /proc/self, a deep folder chain, an event-loop wait and the offscreen default.
 */
#include "BenchCommand.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale::bench {

namespace {

// A function-local static, so the vector exists before the first registration adds to it, whatever
// order globals in other files are constructed in.
std::vector<Command>& table()
{
    static std::vector<Command> commands;
    return commands;
}

} // namespace

CommandRegistration::CommandRegistration(Command command)
{
    table().push_back(command);
}

const std::vector<Command>& commands()
{
    return table();
}

void print(const QJsonObject& object)
{
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
}

qint64 peakRssKiB()
{
    struct rusage usage
    {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // KiB on Linux
}

bool resetPeakRss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

// Reads the number after the first line starting with field and a colon: "VmHWM:  2048 kB" gives
// 2048; -1 when no line matches.
qint64 memoryStatusKiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stoll(line.substr(field.size() + 1));
    return -1;
}

qint64 peakSinceResetKiB()
{
    const qint64 peak = memoryStatusKiB("VmHWM");
    return peak >= 0 ? peak : peakRssKiB();
}

// Nests depth folders named d under top through openat, so no path grows with depth; a file f sits
// at levels 0, 1000, 2000 and so on, up to depth. mkdirat fails on an existing d, so a second run
// on the same top throws.
void buildFolderChain(const std::filesystem::path& top, int depth)
{
    std::filesystem::create_directories(top);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; fd >= 0 && level <= depth; ++level) {
        if (level % 1000 == 0)
            ::close(::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        if (level == depth)
            break;
        if (::mkdirat(fd, "d", 0700) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot build the chain");
        }
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        throw std::runtime_error("cannot build the chain");
    ::close(fd);
}

void spinUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void useOffscreenUnlessChosen()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace brimvale::bench
