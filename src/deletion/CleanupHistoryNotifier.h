#pragma once

#include <QObject>

namespace brimvale {

/// The name under which the history's change is announced.
inline constexpr char cleanupHistoryChangedNotification[] = "BrimvaleCleanupHistoryChanged";

/// The process-wide announcer of "BrimvaleCleanupHistoryChanged".
///
/// `CleanupHistoryStore` emits `cleanupHistoryChanged` on its caller's thread (a worker) after every
/// successful save, an append or a clear, and never after a failed one. The object lives on the
/// application's main thread, so a receiver there that connects with the default (automatic) or a queued
/// connection gets the signal on the main thread; a direct connection runs on the saving thread.
class CleanupHistoryNotifier : public QObject
{
    Q_OBJECT

public:
    /// The one instance, created on first use and never destroyed. Any thread.
    static CleanupHistoryNotifier& instance();

Q_SIGNALS:
    void cleanupHistoryChanged();

private:
    CleanupHistoryNotifier() = default;
};

} // namespace brimvale
