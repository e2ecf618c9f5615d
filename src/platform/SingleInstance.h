#pragma once

#include "base/FileDescriptor.h"
#include "platform/FileLock.h"

#include <QObject>
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace brimvale {

/// One running instance per set of stores, so that the saved scan, the settings and the cleanup history
/// have one writer. The first start holds an exclusive lock on "instance.lock" beside the stores (the guard
/// folder, "$XDG_DATA_HOME/Brimvale": two sessions of the user, a desktop and an ssh login without a runtime
/// folder, meet there) and listens on the local socket "instance.socket" in a private folder of the session
/// (0700, the user's own, no link); the lock file names the process, its computer and the socket. A later
/// start finds the lock taken, reads where the running instance listens, connects, asks it to bring its
/// window forward ("activate", with the desktop's activation token when it was given one) and ends. The
/// lock goes with the process, however it ends, so a crash leaves nothing that stops the next start; a
/// socket left by one is replaced.
///
/// The listener answers only a peer of the same user (SO_PEERCRED), reads at most one short line, and knows
/// one request: another user can neither drive the running instance nor block a start (neither folder is
/// theirs to write, and a folder that is not the user's own is not used).
///
/// Main thread only; `claim` after the QCoreApplication exists.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Role
    {
        first,     ///< this start holds the lock and listens: it runs
        forwarded, ///< another instance runs; it was asked to come forward, and this start ends
        unguarded, ///< the private folder or the socket could not be set up (`problem`): this start runs
                   ///< alone, without the guard
    };

    /// The running instance as its lock file names it.
    struct Holder
    {
        qint64 processID = 0; ///< 0 when the lock file did not say
        QString hostName;     ///< the computer it runs on; empty when the lock file did not say
        std::filesystem::path socket;
    };

    struct Claim
    {
        Role role = Role::unguarded;
        std::unique_ptr<SingleInstance> instance; ///< the listener, for `first` only
        /// Why `unguarded`, or, when `forwarded`, why the running instance was not reached (it did not
        /// answer): empty when it was.
        QString problem;
        Holder holder; ///< for `forwarded`: the running instance
    };

    /// The folder of the guard, beside the stores: "$XDG_DATA_HOME/Brimvale".
    static std::filesystem::path guardFolder();
    /// The private folder of the socket: "$XDG_RUNTIME_DIR/Brimvale", else "$XDG_CACHE_HOME/Brimvale".
    static std::filesystem::path socketFolder();

    /// Claims the instance guarded in `guardFolder`, listening in `socketFolder` (each created 0700 when
    /// absent). A later start waits up to a few seconds for the running instance to listen (it may be
    /// starting too) and to answer.
    static Claim claim(const std::filesystem::path& guardFolder, const std::filesystem::path& socketFolder);

    /// This computer's name, as the lock file records it.
    static QString hostName();

    ~SingleInstance() override;

Q_SIGNALS:
    /// Another start asked this instance to bring its window forward. `activationToken` is the token the
    /// desktop gave that start (XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID), empty when it had none.
    void activationRequested(const QString& activationToken);

private:
    struct Connection;

    SingleInstance(FileLock lock, FileDescriptor listener);
    /// Writes who holds the lock and where it listens (none: nowhere) into the lock file; false when it
    /// cannot.
    bool describeHolder(const std::filesystem::path& socket);
    void acceptConnections();
    void readFrom(Connection* connection);
    void close(Connection* connection);

    FileLock m_lock;
    FileDescriptor m_listener;
    QSocketNotifier* m_notifier = nullptr;                  ///< a child
    std::vector<std::unique_ptr<Connection>> m_connections; ///< the peers that have not finished their line
};

} // namespace brimvale
