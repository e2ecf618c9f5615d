#include "services/BoundedProcess.h"

#include "base/FileDescriptor.h"
#include "base/FileHelpers.h"
#include "platform/ChildProcess.h"
#include "platform/XdgFolders.h"

#include <QByteArray>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale::BoundedProcess {
namespace {

using namespace std::chrono_literals;

// How often a running child's output size, the deadline and the stop token are looked at. The child's
// end wakes the wait at once.
constexpr auto checkInterval = 25ms;
constexpr std::chrono::duration<double> shortestTimeLimit = 10ms;

/// The file that receives the child's standard output, removed when the object goes.
class OutputFile
{
public:
    OutputFile()
    {
        auto folder = xdgRuntimeDir();
        if (folder.empty()) {
            std::error_code error;
            folder = std::filesystem::temp_directory_path(error);
            if (error)
                folder = "/tmp";
        }
        const auto uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        m_path = folder / ("Brimvale-command-" + uuid);
        // The temporary folder may be shared by every user: the file must be new and ours (O_EXCL, no
        // link followed) and readable by nobody else from its first moment.
        m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0)
            throw SystemError(errno);
    }
    ~OutputFile()
    {
        closeFileHandleQuietly(m_fd);
        removeFileQuietly(m_path);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return m_fd; }

    /// The bytes written so far; 0 when the size cannot be read.
    std::int64_t size() const
    {
        struct stat info
        {};
        return ::fstat(m_fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
    }

    /// At most `limit` bytes from the start of the file. Throws SystemError when reading fails.
    QByteArray read(std::uint64_t limit) const
    {
        QByteArray bytes;
        char buffer[64 * 1024];
        while (static_cast<std::uint64_t>(bytes.size()) < limit) {
            const auto wanted = std::min<std::uint64_t>(sizeof buffer, limit - bytes.size());
            const ssize_t count = ::pread(m_fd, buffer, wanted, bytes.size());
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                throw SystemError(errno);
            if (count == 0)
                break;
            bytes.append(buffer, count);
        }
        return bytes;
    }

private:
    std::filesystem::path m_path;
    int m_fd = -1;
};

/// The pipe that takes the child's standard error, of which only the end is kept: the command's last line
/// says why it failed, and a command that writes much there (du on unreadable folders) must neither fill
/// memory nor wait long on a full pipe. Read without ever waiting.
class ErrorTail
{
public:
    ErrorTail()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw SystemError(errno);
        m_read = FileDescriptor(ends[0]);
        m_write = FileDescriptor(ends[1]);
        // Only our end waits for nothing: the child writes as it would to a terminal.
        ::fcntl(m_read.get(), F_SETFL, ::fcntl(m_read.get(), F_GETFL) | O_NONBLOCK);
    }

    /// The end the child writes to.
    int writeEnd() const { return m_write.get(); }
    /// Our end while the child may still write to it, to wait on; -1 once the child closed its end.
    int readEnd() const { return m_ended ? -1 : m_read.get(); }
    /// Closes our copy of the child's end once the child has it, so the pipe ends with the child.
    void closeWriteEnd() { m_write = FileDescriptor(); }

    /// Takes what the child wrote so far, keeping the last `errorTailBytes`.
    void drain()
    {
        char buffer[16 * 1024];
        for (;;) {
            const ssize_t count = ::read(m_read.get(), buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            m_ended = m_ended || count == 0;
            if (count <= 0)
                return;
            m_tail.append(buffer, count);
            if (static_cast<std::size_t>(m_tail.size()) > errorTailBytes)
                m_tail.remove(0, m_tail.size() - static_cast<qsizetype>(errorTailBytes));
        }
    }

    /// The last line that is not blank, trimmed; a line cut at the front keeps no broken character.
    QString lastLine()
    {
        drain();
        const QByteArray text = m_tail.trimmed();
        QByteArray line = text.mid(text.lastIndexOf('\n') + 1);
        while (!line.isEmpty() && (static_cast<unsigned char>(line.front()) & 0xC0) == 0x80)
            line.remove(0, 1);
        return QString::fromUtf8(line).trimmed();
    }

private:
    FileDescriptor m_read;
    FileDescriptor m_write;
    bool m_ended = false; ///< the child (and all it started) closed its end
    QByteArray m_tail;
};

} // namespace

Failure::Failure(Kind kind, std::int32_t status, QString message, QString errorLine)
    : BrimvaleError(std::move(message)), m_kind(kind), m_status(status), m_errorLine(std::move(errorLine))
{}

Failure Failure::exit(std::int32_t status, QString errorLine)
{
    return {Kind::exit, status, QStringLiteral("The command exited with status %1.").arg(status),
            std::move(errorLine)};
}

Failure Failure::timedOut()
{
    return {Kind::timedOut, 0, QStringLiteral("The command exceeded its time limit.")};
}

Failure Failure::outputLimit()
{
    return {Kind::outputLimit, 0, QStringLiteral("The command produced more output than allowed.")};
}

QString run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
            std::chrono::duration<double> timeLimit, std::int64_t outputCap, std::stop_token stopToken,
            const std::vector<std::string>& environment)
{
    if (stopToken.stop_requested())
        throw CancellationError();

    const OutputFile output;
    ErrorTail errors;
    ChildProcess child =
        ChildProcess::start(executable, arguments, output.fd(), environment, errors.writeEnd());
    errors.closeWriteEnd();
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::max(timeLimit, shortestTimeLimit));

    for (;;) {
        const auto untilDeadline =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Woken too by what the child writes to its standard error, which is drained at once.
        const bool ended = child.waitForExit(
            std::clamp(untilDeadline, 0ms, std::chrono::milliseconds(checkInterval)), errors.readEnd());
        errors.drain();
        if (ended) {
            if (stopToken.stop_requested())
                throw CancellationError();
            if (const int status = child.terminationStatus(); status != 0)
                throw Failure::exit(status, errors.lastLine());
            // One byte past the cap is enough to know it was exceeded.
            const std::uint64_t limit = outputCap < 0 ? 0 : static_cast<std::uint64_t>(outputCap) + 1;
            const QByteArray bytes = output.read(limit);
            if (bytes.size() > outputCap)
                throw Failure::outputLimit();
            return QString::fromUtf8(bytes);
        }
        if (stopToken.stop_requested()) {
            child.terminateGroup();
            throw CancellationError();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            child.terminateGroup();
            throw Failure::timedOut();
        }
        if (output.size() > outputCap) {
            child.terminateGroup();
            throw Failure::outputLimit();
        }
    }
}

QString run(const std::filesystem::path& executable, const QStringList& arguments,
            std::chrono::duration<double> timeLimit, std::int64_t outputCap, std::stop_token stopToken)
{
    std::vector<std::string> words;
    words.reserve(arguments.size());
    for (const auto& argument : arguments)
        words.push_back(argument.toStdString());
    return run(executable, words, timeLimit, outputCap, std::move(stopToken));
}

QString run(const std::filesystem::path& executable, std::initializer_list<QString> arguments,
            std::chrono::duration<double> timeLimit, std::int64_t outputCap, std::stop_token stopToken)
{
    return run(executable, QStringList(arguments), timeLimit, outputCap, std::move(stopToken));
}

} // namespace brimvale::BoundedProcess
