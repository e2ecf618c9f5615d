#include "support/DiskUsageTool.h"

#include <QProcess>
#include <QStringList>

namespace brimvale::test {

std::optional<std::int64_t> duBytes(const std::filesystem::path& path)
{
    QProcess du;
    du.start(QStringLiteral("/usr/bin/du"),
             {QStringLiteral("-sB1"), QStringLiteral("--"), QString::fromStdString(path.native())});
    if (!du.waitForFinished(120'000) || du.exitStatus() != QProcess::NormalExit || du.exitCode() != 0)
        return std::nullopt;
    bool ok = false;
    const auto bytes = du.readAllStandardOutput().split('\t').value(0).trimmed().toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(bytes) : std::nullopt;
}

} // namespace brimvale::test
