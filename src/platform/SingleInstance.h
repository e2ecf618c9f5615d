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

/// One running instance per user, so that the saved scan, the settings and the cleanup history have one
/// writer. The first start holds an exclusive lock on "instance.lock" in a private folder (0700, the user's
/// own, no link) and listens on the local socket "instance.socket" beside it (0600); a later start finds the
/// lock taken, connects, asks the running instance to bring its window forward ("activate", with the
/// desktop's activation token when it was given one) and ends. The lock goes with the process, however it
/// ends, so a crash leaves nothing that stops the next start; a socket left by one is replaced.
///
/// The listener answers only a peer of the same user (SO_PEERCRED), reads at most one short line, and knows
/// one request: another user can neither drive the running instance nor block a start (the folder is not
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

    struct Claim
    {
        Role role = Role::unguarded;
        std::unique_ptr<SingleInstance> instance; ///< the listener, for `first` only
        QString problem;                          ///< why `unguarded`, or what failed while forwarding
    };

    /// The private folder: "$XDG_RUNTIME_DIR/Brimvale", else "$XDG_CACHE_HOME/Brimvale".
    static std::filesystem::path defaultFolder();

    /// Claims the instance in `folder` (created 0700 when absent). A later start waits up to a few seconds
    /// for the running instance to listen (it may be starting too).
    static Claim claim(const std::filesystem::path& folder);

    ~SingleInstance() override;

Q_SIGNALS:
    /// Another start asked this instance to bring its window forward. `activationToken` is the token the
    /// desktop gave that start (XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID), empty when it had none.
    void activationRequested(const QString& activationToken);

private:
    struct Connection;

    SingleInstance(FileLock lock, FileDescriptor listener);
    void acceptConnections();
    void readFrom(Connection* connection);
    void close(Connection* connection);

    FileLock m_lock;
    FileDescriptor m_listener;
    QSocketNotifier* m_notifier = nullptr;                  ///< a child
    std::vector<std::unique_ptr<Connection>> m_connections; ///< the peers that have not finished their line
};

} // namespace brimvale
