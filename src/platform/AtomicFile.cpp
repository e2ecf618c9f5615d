#include "platform/AtomicFile.h"

#include "base/BrimvaleError.h"

#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace brimvale {

int writeAll(int fd, const QByteArray& contents)
{
    const char* data = contents.constData();
    qsizetype left = contents.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        left -= written;
    }
    return 0;
}

namespace {

/// Writes `contents` to a new file beside `target` (created exclusively with `mode`) and flushes it; returns
/// its path. Throws SystemError, with nothing left behind, on failure.
std::filesystem::path writeBeside(const std::filesystem::path& target, const QByteArray& contents,
                                  unsigned mode)
{
    const auto suffix = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    const auto temporary = target.parent_path() / ("." + target.filename().string() + "." + suffix + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        throw SystemError(errno);
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw SystemError(error);
    };
    if (const int error = writeAll(fd, contents))
        fail(error);
    if (::fsync(fd) != 0)
        fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw SystemError(error);
    }
    return temporary;
}

} // namespace

void writeFileAtomically(const std::filesystem::path& target, const QByteArray& contents, unsigned mode)
{
    const auto temporary = writeBeside(target, contents, mode);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw SystemError(error);
    }
}

bool writeFileIfAbsent(const std::filesystem::path& target, const QByteArray& contents, unsigned mode)
{
    const auto temporary = writeBeside(target, contents, mode);
    // A hard link never replaces what it would land on, and the file appears whole or not at all.
    const bool placed = ::link(temporary.c_str(), target.c_str()) == 0;
    const int error = errno;
    ::unlink(temporary.c_str());
    if (!placed && error != EEXIST)
        throw SystemError(error);
    return placed;
}

bool readWholeFile(const std::filesystem::path& file, QByteArray& contents, int* errorNumber)
{
    contents.clear();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errorNumber)
            *errorNumber = errno;
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            if (errorNumber)
                *errorNumber = errno;
            ::close(fd);
            contents.clear();
            return false;
        }
        if (count == 0)
            break;
        contents.append(buffer, count);
    }
    ::close(fd);
    return true;
}

} // namespace brimvale
