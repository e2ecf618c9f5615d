#include "platform/SingleInstance.h"

#include "base/BrimvaleError.h"
#include "platform/XdgFolders.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace brimvale {

namespace {

constexpr const char* lockName = "instance.lock";
constexpr const char* socketName = "instance.socket";
/// "activate", a space and a token: a desktop's activation tokens are far shorter.
constexpr std::size_t maximumLine = 300;
/// The most of the lock file's note that is read: a process number, a host name and a socket's path.
constexpr std::size_t maximumNote = 1024;
constexpr std::size_t maximumPendingPeers = 8;
/// How long a peer may take to send its line, and a later start to reach the running instance.
constexpr auto peerDeadline = std::chrono::seconds(2);
constexpr auto forwardDeadline = std::chrono::seconds(5);

QString shown(const std::filesystem::path& path)
{
    return QFile::decodeName(path.c_str());
}

/// Which permission bits of a folder no one else may have: none at all for the socket's folder (anyone who
/// could enter it could reach the socket), writing for the guard's (anyone who could write there could put
/// a lock file of theirs in place).
constexpr mode_t closedToOthers = 077;
constexpr mode_t unwritableByOthers = 022;

/// Checks that `folder` is the user's own: a folder itself (not a link), none of `othersMay` bits set.
/// Anything else could let another user put a socket or lock of theirs in its place. The problem, or
/// nothing.
std::optional<QString> checkOwnFolder(const std::filesystem::path& folder, mode_t othersMay)
{
    struct stat info
    {};
    if (::lstat(folder.c_str(), &info) != 0)
        return SystemError::aboutFile(errno, folder).message();
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & othersMay) != 0)
        return QStringLiteral("The folder %1 is not private to this user.").arg(shown(folder));
    return std::nullopt;
}

/// Creates `folder` 0700 when absent and checks it (`checkOwnFolder`).
std::optional<QString> prepareOwnFolder(const std::filesystem::path& folder, mode_t othersMay)
{
    if (folder.empty() || !folder.is_absolute())
        return QStringLiteral("No private folder for the running instance is known.");
    try {
        createFolders(folder, 0700);
    } catch (const BrimvaleError& error) {
        return error.message();
    }
    return checkOwnFolder(folder, othersMay);
}

/// What the lock file says of its holder: "pid N", "host NAME" and "socket PATH", a line each. Whatever
/// else it holds is ignored; a socket that is not absolute, or whose folder is not the user's own and
/// private, is left out.
SingleInstance::Holder readHolder(const std::filesystem::path& lockFile)
{
    SingleInstance::Holder holder;
    const FileDescriptor fd(::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isOpen())
        return holder;
    char buffer[maximumNote];
    const ssize_t count = ::pread(fd.get(), buffer, sizeof buffer, 0);
    if (count <= 0)
        return holder;
    std::string_view text(buffer, static_cast<std::size_t>(count));
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos)
            break; // a line not finished yet
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line.starts_with("pid "))
            holder.processID =
                QByteArray(line.substr(4).data(), static_cast<qsizetype>(line.size() - 4)).toLongLong();
        else if (line.starts_with("host "))
            holder.hostName =
                QString::fromUtf8(line.substr(5).data(), static_cast<qsizetype>(line.size() - 5));
        else if (line.starts_with("socket "))
            holder.socket = std::string(line.substr(7));
    }
    if (!holder.socket.is_absolute() || checkOwnFolder(holder.socket.parent_path(), closedToOthers))
        holder.socket.clear();
    return holder;
}

bool socketAddress(const std::filesystem::path& socket, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (socket.native().size() >= sizeof address.sun_path)
        return false;
    std::copy(socket.native().begin(), socket.native().end(), address.sun_path);
    return true;
}

bool peerIsThisUser(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::geteuid();
}

/// A token as desktops make them: printable, no spaces, short.
bool isToken(std::string_view text)
{
    return !text.empty() && text.size() <= maximumLine - 16 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

/// The activation token the desktop gave this start, to hand to the running instance: without it a
/// Wayland compositor refuses to bring a window forward.
std::string activationToken()
{
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (const char* value = std::getenv(name); value && isToken(value))
            return value;
    return {};
}

/// Asks the instance that holds `lockFile` to come forward, at the socket the lock file names; `holder`
/// receives what the lock file says of it. The problem, or nothing once it answered.
std::optional<QString> forward(const std::filesystem::path& lockFile, SingleInstance::Holder& holder)
{
    const QString notReached = QStringLiteral("Brimvale is already running, but it did not answer.");
    // The running instance may be starting too: it names its socket and listens a moment after it takes
    // the lock.
    const auto deadline = std::chrono::steady_clock::now() + forwardDeadline;
    FileDescriptor fd;
    for (;;) {
        holder = readHolder(lockFile);
        sockaddr_un address;
        if (!holder.socket.empty() && socketAddress(holder.socket, address)) {
            fd = FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (!fd.isOpen())
                return SystemError::describe(errno);
            if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                break;
            if (errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN && errno != EINTR)
                return notReached;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return notReached;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!peerIsThisUser(fd.get()))
        return notReached;
    std::string line = "activate";
    if (const auto token = activationToken(); !token.empty())
        line += " " + token;
    line += "\n";
    if (::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return notReached;
    pollfd answer{fd.get(), POLLIN, 0};
    const int waitMilliseconds =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(peerDeadline).count());
    char reply[4] = {};
    if (::poll(&answer, 1, waitMilliseconds) != 1 || ::recv(fd.get(), reply, 3, 0) != 3 ||
        std::string_view(reply, 3) != "ok\n")
        return notReached;
    return std::nullopt;
}

/// Listens at `socket` (0600), replacing a socket left there: whoever held the lock before is gone. 0, or
/// the error number of what failed.
int listenAt(const std::filesystem::path& socket, FileDescriptor& listener)
{
    sockaddr_un address;
    if (!socketAddress(socket, address))
        return ENAMETOOLONG;
    if (::unlink(socket.c_str()) != 0 && errno != ENOENT)
        return errno;
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.isOpen() || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(socket.c_str(), 0600) != 0 || ::listen(fd.get(), 16) != 0)
        return errno;
    listener = std::move(fd);
    return 0;
}

} // namespace

struct SingleInstance::Connection
{
    FileDescriptor fd;
    QSocketNotifier* notifier = nullptr; ///< a child of the instance
    QTimer* deadline = nullptr;          ///< a child of the instance
    std::string line;
};

std::filesystem::path SingleInstance::guardFolder()
{
    return xdgDataHome() / "Brimvale";
}

std::filesystem::path SingleInstance::socketFolder()
{
    const auto runtime = xdgRuntimeDir();
    return (runtime.empty() ? xdgCacheHome() : runtime) / "Brimvale";
}

QString SingleInstance::hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return QString::fromUtf8(name);
}

SingleInstance::Claim SingleInstance::claim(const std::filesystem::path& guardFolder,
                                            const std::filesystem::path& socketFolder)
{
    Claim result;
    if (auto problem = prepareOwnFolder(guardFolder, unwritableByOthers)) {
        result.problem = *problem;
        return result;
    }
    std::optional<FileLock> lock;
    try {
        lock = FileLock::tryToTake(guardFolder / lockName);
    } catch (const BrimvaleError& error) {
        result.problem = error.message();
        return result;
    }
    if (!lock->isHeld()) {
        result.role = Role::forwarded;
        if (auto problem = forward(guardFolder / lockName, result.holder))
            result.problem = *problem;
        return result;
    }
    // From here on this start is the one instance, listening or not: a later start never runs beside it.
    result.role = Role::first;
    const auto socket = socketFolder / socketName;
    FileDescriptor listener;
    auto problem = prepareOwnFolder(socketFolder, closedToOthers);
    if (!problem) {
        if (const int errorNumber = listenAt(socket, listener))
            problem = SystemError::describe(errorNumber);
    }
    if (problem)
        result.problem =
            QStringLiteral("Another start of Brimvale cannot bring this window forward: %1").arg(*problem);
    const bool listening = listener.isOpen();
    result.instance.reset(new SingleInstance(std::move(*lock), std::move(listener)));
    result.instance->describeHolder(listening ? socket : std::filesystem::path());
    return result;
}

bool SingleInstance::describeHolder(const std::filesystem::path& socket)
{
    // Rewritten whole at every start: what an earlier holder wrote may be longer.
    std::string note = "pid " + std::to_string(::getpid()) + "\n";
    if (const QString host = hostName(); !host.isEmpty())
        note += "host " + host.toStdString() + "\n";
    if (!socket.empty())
        note += "socket " + socket.native() + "\n";
    // Without it, a later start finds nobody to ask and says that the running instance does not answer.
    return ::ftruncate(m_lock.fd(), 0) == 0 &&
           ::pwrite(m_lock.fd(), note.data(), note.size(), 0) == static_cast<ssize_t>(note.size());
}

SingleInstance::SingleInstance(FileLock lock, FileDescriptor listener)
    : m_lock(std::move(lock)), m_listener(std::move(listener))
{
    if (!m_listener.isOpen())
        return;
    m_notifier = new QSocketNotifier(m_listener.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance() = default;

void SingleInstance::acceptConnections()
{
    for (;;) {
        FileDescriptor fd(::accept4(m_listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.isOpen())
            return;
        // Another user's peer, or more peers at once than any desktop makes: closed unheard.
        if (!peerIsThisUser(fd.get()) || m_connections.size() >= maximumPendingPeers)
            continue;
        auto connection = std::make_unique<Connection>();
        auto* raw = connection.get();
        connection->fd = std::move(fd);
        connection->notifier = new QSocketNotifier(raw->fd.get(), QSocketNotifier::Read, this);
        connect(raw->notifier, &QSocketNotifier::activated, this, [this, raw] { readFrom(raw); });
        raw->deadline = new QTimer(this);
        raw->deadline->setSingleShot(true);
        connect(raw->deadline, &QTimer::timeout, this, [this, raw] { close(raw); });
        raw->deadline->start(peerDeadline);
        m_connections.push_back(std::move(connection));
    }
}

void SingleInstance::readFrom(Connection* connection)
{
    char buffer[maximumLine];
    const ssize_t count = ::recv(connection->fd.get(), buffer, sizeof buffer, 0);
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (count <= 0) {
        close(connection);
        return;
    }
    connection->line.append(buffer, static_cast<std::size_t>(count));
    const auto end = connection->line.find('\n');
    if (end == std::string::npos) {
        if (connection->line.size() > maximumLine)
            close(connection);
        return;
    }
    const std::string_view line(connection->line.data(), end);
    std::optional<QString> token;
    if (line == "activate")
        token = QString();
    else if (line.starts_with("activate ") && isToken(line.substr(9)))
        token = QString::fromLatin1(line.substr(9));
    if (token)
        ::send(connection->fd.get(), "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
    close(connection);
    if (token)
        Q_EMIT activationRequested(*token);
}

void SingleInstance::close(Connection* connection)
{
    const auto found = std::find_if(m_connections.begin(), m_connections.end(),
                                    [connection](const auto& held) { return held.get() == connection; });
    if (found == m_connections.end())
        return;
    // Called from the notifier's or the timer's own signal: they go once control is back in the loop.
    connection->notifier->setEnabled(false);
    connection->notifier->deleteLater();
    connection->deadline->stop();
    connection->deadline->deleteLater();
    m_connections.erase(found);
}

} // namespace brimvale
