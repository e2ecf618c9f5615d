#include "platform/AtomicFile.h"

#include "base/BrimvaleError.h"
#include "base/FileDescriptor.h"
#include "platform/FileStat.h"

#include <QLatin1StringView>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <vector>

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

int readAll(int fd, QByteArray& contents, std::int64_t limit)
{
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (count == 0)
            return 0;
        if (contents.size() + count > limit)
            return EFBIG;
        contents.append(buffer, count);
    }
}

namespace {

// Runs `write` with the open folder that holds `target`.
template <typename Write> auto inFolderOf(const std::filesystem::path& target, Write write)
{
    const auto parent = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const FileDescriptor folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen())
        throw SystemError(errno);
    return write(folder.get(), target.filename().string());
}

} // namespace

void writeFileAtomically(const std::filesystem::path& target, const QByteArray& contents, unsigned mode)
{
    inFolderOf(target, [&](int folder, const std::string& name) {
        writeFileAtomicallyAt(folder, name, contents, mode);
    });
}

bool writeFileIfAbsent(const std::filesystem::path& target, const QByteArray& contents, unsigned mode)
{
    return inFolderOf(target, [&](int folder, const std::string& name) {
        try {
            writeFileAtomicallyAt(folder, name, contents, mode, false);
            return true;
        } catch (const SystemError& error) {
            if (error.errorNumber() == EEXIST)
                return false;
            throw;
        }
    });
}

namespace {

// The temporary file of a write is ".<name>.<UUID>.tmp": hidden, beside the file, and named after it, so
// that what a write cut short leaves is found by its name alone. Must not change: the next start looks for
// what earlier versions left.
constexpr std::string_view temporaryPrefix = ".";
constexpr std::string_view temporarySuffix = ".tmp";
constexpr std::size_t uuidLength = 36;

std::string temporaryNameFor(const std::string& name)
{
    const auto uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    return std::string(temporaryPrefix) + name + "." + uuid + std::string(temporarySuffix);
}

} // namespace

std::optional<std::string_view> interruptedWriteTarget(std::string_view entry)
{
    const std::size_t fixed = temporaryPrefix.size() + 1 + uuidLength + temporarySuffix.size();
    if (entry.size() <= fixed || !entry.starts_with(temporaryPrefix) || !entry.ends_with(temporarySuffix))
        return std::nullopt;
    const auto uuid = entry.substr(entry.size() - temporarySuffix.size() - uuidLength, uuidLength);
    if (entry[entry.size() - temporarySuffix.size() - uuidLength - 1] != '.' ||
        QUuid::fromString(QLatin1StringView(uuid.data(), qsizetype(uuid.size()))).isNull())
        return std::nullopt;
    return entry.substr(temporaryPrefix.size(), entry.size() - fixed);
}

void removeInterruptedWrites(const std::filesystem::path& folder,
                             const std::function<bool(std::string_view name)>& isWritten)
{
    std::error_code error;
    const auto listing = DirectoryHandle::open(folder, error);
    if (error)
        return;
    std::vector<std::string> found;
    listing.forEachEntry([&](const char* entry, unsigned char) {
        if (const auto target = interruptedWriteTarget(entry); target && isWritten(*target))
            found.emplace_back(entry);
        return true;
    });
    for (const auto& entry : found) {
        // Only a plain file of ours; a link or a folder under such a name is left alone.
        FileStat stat;
        if (!statAt(listing.fd(), entry.c_str(), stat) && stat.isRegularFile)
            ::unlinkat(listing.fd(), entry.c_str(), 0);
    }
}

void writeFileAtomicallyAt(int directoryFd, const std::string& name, const QByteArray& contents,
                           unsigned mode, bool replace)
{
    const std::string temporary = temporaryNameFor(name);
    const int fd =
        ::openat(directoryFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        throw SystemError(errno);
    auto fail = [&](int error) {
        ::unlinkat(directoryFd, temporary.c_str(), 0);
        throw SystemError(error);
    };
    if (const int error = writeAll(fd, contents)) {
        ::close(fd);
        fail(error);
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        fail(error);
    }
    if (::close(fd) != 0)
        fail(errno);
    if (replace) {
        if (::renameat(directoryFd, temporary.c_str(), directoryFd, name.c_str()) != 0)
            fail(errno);
        return;
    }
    // Never replaces what is there or appears meanwhile; the file shows up whole or not at all. A file
    // system without the no-replace rename gets a hard link, which never replaces either.
    if (::renameat2(directoryFd, temporary.c_str(), directoryFd, name.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL)
        fail(errno);
    if (::linkat(directoryFd, temporary.c_str(), directoryFd, name.c_str(), 0) != 0)
        fail(errno);
    ::unlinkat(directoryFd, temporary.c_str(), 0);
}

bool readWholeFile(const std::filesystem::path& file, QByteArray& contents, int* errorNumber)
{
    contents.clear();
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const int error = fd.isOpen() ? readAll(fd.get(), contents) : errno;
    if (error == 0)
        return true;
    contents.clear();
    if (errorNumber)
        *errorNumber = error;
    return false;
}

bool readStoreFile(const std::filesystem::path& file, QByteArray& contents, int* errorNumber,
                   std::int64_t limit, bool followLinks)
{
    contents.clear();
    const auto fail = [&](int error) {
        contents.clear();
        if (errorNumber)
            *errorNumber = error;
        return false;
    };
    // Never waits to open: a FIFO opens at once (and is refused below), a device never becomes the
    // controlling terminal.
    const FileDescriptor fd(
        ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW)));
    if (!fd.isOpen())
        return fail(errno);
    FileStat info;
    if (const auto error = statOpen(fd.get(), info))
        return fail(error.value());
    // A folder is reported as the system reports reading one; anything else that is no plain file (a FIFO,
    // a device, a socket) is refused unread.
    if (info.isDirectory)
        return fail(EISDIR);
    if (!info.isRegularFile)
        return fail(notAPlainFile);
    if (info.size && static_cast<std::int64_t>(*info.size) > limit)
        return fail(EFBIG);
    // A file that grows while it is read is held to the same bound.
    if (const int error = readAll(fd.get(), contents, limit))
        return fail(error);
    return true;
}

QString storeReadProblem(int errorNumber)
{
    if (errorNumber == notAPlainFile)
        return QStringLiteral("not a plain file");
    if (errorNumber == EFBIG)
        return QStringLiteral("larger than %1 bytes").arg(storeFileLimit);
    return SystemError::describe(errorNumber);
}

} // namespace brimvale
