/*
 * Runs the system du with one-byte blocks (-B1) and parses its text output, so tests can compare
 * sizes with du's. Each call starts a new process and blocks until it ends or times out. A failure
 * to start, a timeout, a crash, a nonzero exit or unparsable output gives no value, or an empty
 * map. The "--" before the paths keeps names starting with "-" from being read as options.
 */
#include "support/DiskUsageTool.h"

#include <QProcess>
#include <QStringList>

namespace brimvale::test {

std::optional<std::int64_t> duBytes(const std::filesystem::path& path)
{
    QProcess du;
    du.start(QStringLiteral("/usr/bin/du"),
             {QStringLiteral("-sB1"), QStringLiteral("--"), QString::fromStdString(path.native())});
    // Waits up to two minutes; a timeout is treated like a nonzero exit.
    if (!du.waitForFinished(120'000) || du.exitStatus() != QProcess::NormalExit || du.exitCode() != 0)
        return std::nullopt;
    bool ok = false;
    // Output looks like "4096<TAB>/path"; the field before the first tab is the byte count, and ok
    // stays false when it is not a number.
    const auto bytes = du.readAllStandardOutput().split('\t').value(0).trimmed().toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(bytes) : std::nullopt;
}

std::optional<std::int64_t> duTotalBytes(const std::vector<std::filesystem::path>& paths)
{
    QStringList arguments{QStringLiteral("-sB1"), QStringLiteral("-c"), QStringLiteral("--")};
    for (const auto& path : paths)
        arguments << QString::fromStdString(path.native());
    QProcess du;
    du.start(QStringLiteral("/usr/bin/du"), arguments);
    if (!du.waitForFinished(120'000) || du.exitStatus() != QProcess::NormalExit || du.exitCode() != 0)
        return std::nullopt;
    // The last line is "total<TAB>total".
    const QList<QByteArray> lines = du.readAllStandardOutput().trimmed().split('\n');
    bool ok = false;
    const auto bytes = lines.last().split('\t').value(0).trimmed().toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(bytes) : std::nullopt;
}

std::map<std::string, std::int64_t> duFolderSizes(const std::filesystem::path& root,
                                                  const std::vector<std::string>& options)
{
    QStringList arguments{QStringLiteral("-B1")};
    for (const auto& option : options)
        arguments << QString::fromStdString(option);
    arguments << QStringLiteral("--") << QString::fromStdString(root.native());
    QProcess du;
    du.start(QStringLiteral("/usr/bin/du"), arguments);
    std::map<std::string, std::int64_t> sizes;
    if (!du.waitForFinished(60'000) || du.exitStatus() != QProcess::NormalExit || du.exitCode() != 0)
        return sizes;
    // "size<TAB>path" per line; paths are taken as bytes.
    for (const QByteArray& line : du.readAllStandardOutput().split('\n')) {
        const auto tab = line.indexOf('\t');
        // A tab at position 0 or none at all skips lines with no size, such as the empty piece
        // after the last newline.
        if (tab <= 0)
            continue;
        // A path seen twice keeps its later size; a size field that is not a number is stored as
        // 0.
        sizes[line.mid(tab + 1).toStdString()] = line.left(tab).toLongLong();
    }
    return sizes;
}

} // namespace brimvale::test
