#include "BenchCommand.h"

#include <QJsonDocument>
#include <cstdio>
#include <sys/resource.h>

namespace brimvale::bench {

namespace {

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

} // namespace brimvale::bench
