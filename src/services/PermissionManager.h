#pragma once

#include <QObject>
#include <functional>

namespace brimvale {

/// The application's one record of whether it can reach the user's folders, for every screen to read and
/// watch. It probes once, synchronously, when it is created; again off the main thread when a screen asks
/// (`checkPermission`); and the application's activation handler probes on the main thread and hands the
/// answer to `publish`.
///
/// Threads: created, read and written on the main thread only. Only the probe itself runs elsewhere.
class PermissionManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasFullDiskAccess READ hasFullDiskAccess NOTIFY hasFullDiskAccessChanged)
    Q_PROPERTY(
        bool permissionCheckCompleted READ permissionCheckCompleted NOTIFY permissionCheckCompletedChanged)

public:
    /// Answers whether the folders can be reached; must be callable from any thread.
    using Probe = std::function<bool()>;

    /// Runs `detectFullDiskAccess` at once, on the calling (main) thread, and publishes its answer.
    explicit PermissionManager(QObject* parent = nullptr);
    /// The same with another probe (tests).
    explicit PermissionManager(Probe probe, QObject* parent = nullptr);

    /// The answer of the last probe that finished; false before the first.
    bool hasFullDiskAccess() const { return m_hasFullDiskAccess; }
    /// False until the first probe has been published (which creation does), true ever after.
    bool permissionCheckCompleted() const { return m_permissionCheckCompleted; }

    /// Probes on a worker thread and publishes the answer on the main thread, then calls `completion`
    /// there, unless `context` was given and is gone by then. Never fails. Overlapping checks each
    /// publish their own answer, the later finisher last. A manager destroyed first publishes nothing and
    /// calls nothing.
    void checkPermission(const QObject* context = nullptr, std::function<void()> completion = {});

    /// Publishes a probe's answer that the caller took itself (the activation handler's, on the main
    /// thread): sets `hasFullDiskAccess` to it and `permissionCheckCompleted` to true.
    void publish(bool hasFullDiskAccess);

Q_SIGNALS:
    void hasFullDiskAccessChanged(bool hasFullDiskAccess);
    void permissionCheckCompletedChanged(bool permissionCheckCompleted);

private:
    Probe m_probe;
    bool m_hasFullDiskAccess = false;
    bool m_permissionCheckCompleted = false;
};

} // namespace brimvale
