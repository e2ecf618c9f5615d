#include "livewatch/LiveDiskFolderMeasurer.h"

#include "base/BrimvaleError.h"
#include "services/BoundedProcess.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace brimvale {

LiveDiskFolderMeasurer::LiveDiskFolderMeasurer(std::filesystem::path executable)
    : m_executable(std::move(executable))
{}

std::optional<std::int64_t> LiveDiskFolderMeasurer::measure(const std::filesystem::path& folder,
                                                            std::stop_token stopToken)
{
    // A relative path would be measured against our working folder, which is not the folder stored.
    if (!folder.is_absolute())
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    // The command is given a path, and takes a link or a file there for what it is (a link measures as
    // nothing): the path must be this very folder before the command starts and still after it ended.
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat before
    {};
    const bool isFolder = ::fstat(fd, &before) == 0;
    ::close(fd);
    if (!isFolder)
        return std::nullopt;
    std::optional<std::int64_t> size;
    try {
        // "--" keeps a folder whose name starts with "-" from being read as an option.
        const QString output =
            BoundedProcess::run(m_executable, std::vector<std::string>{"-sk", "--", folder.native()},
                                std::chrono::duration<double>(timeLimitSeconds), outputCap, stopToken);
        size = parseOutput(output);
    } catch (const BrimvaleError&) {
        // Failure, cancellation and a command that cannot be started all mean "no value".
        return std::nullopt;
    }
    struct stat after
    {};
    if (::lstat(folder.c_str(), &after) != 0 || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino)
        return std::nullopt;
    return size;
}

std::optional<std::int64_t> LiveDiskFolderMeasurer::parseOutput(const QString& output)
{
    qsizetype start = 0;
    while (start < output.size() && output.at(start).isSpace())
        ++start;
    qsizetype end = start;
    while (end < output.size() && !output.at(end).isSpace())
        ++end;
    const QStringView piece = QStringView(output).mid(start, end - start);
    if (piece.isEmpty())
        return std::nullopt;

    // A sign and digits only: toLongLong alone would also take surrounding blanks and a "0x" prefix.
    const qsizetype digitsFrom = (piece.front() == u'+' || piece.front() == u'-') ? 1 : 0;
    if (digitsFrom == piece.size())
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < piece.size(); ++i) {
        if (piece.at(i) < u'0' || piece.at(i) > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qlonglong kibibytes = piece.toLongLong(&ok, 10);
    std::int64_t bytes = 0;
    if (!ok || __builtin_mul_overflow(static_cast<std::int64_t>(kibibytes), std::int64_t{1024}, &bytes))
        return std::nullopt;
    return bytes;
}

} // namespace brimvale
