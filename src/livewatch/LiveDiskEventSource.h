#pragma once

#include "livewatch/LiveDiskEventMatcher.h"

#include <QSet>
#include <QUuid>
#include <functional>
#include <vector>

namespace brimvale {

/// Where the live watch hears of changes below its folders: the file-system event stream in the
/// application, a fake in tests. It reports which watched folders a batch of changes named.
///
/// Threading: started, stopped and destroyed on the main thread; `Handler` runs on the main thread, never
/// after `stop` (or destruction) has returned.
class LiveDiskEventSource
{
public:
    /// Receives the folders one batch of changes named; never called with an empty match.
    using Handler = std::function<void(LiveDiskEventMatch match)>;
    /// Receives the watched folders below which some folder could not be watched (the application's watch
    /// budget was spent): changes there are left to the periodic check.
    using CoverageHandler = std::function<void(QSet<QUuid> notFullyWatched)>;

    virtual ~LiveDiskEventSource() = default;

    /// Stops any earlier run, then watches `folders`. False when watching could not start.
    virtual bool start(std::vector<LiveDiskWatchedPath> folders, Handler handler) = 0;
    /// Stops watching; safe when not running.
    virtual void stop() = 0;
    /// The folder `id` of the running watch is gone from its path, or something else is there now: waits
    /// for a folder to be there again, then watches it as before and reports it once as changed (its own
    /// path as the changed path). Does nothing when not running, for an unknown id, or for a folder already
    /// awaited; a folder that is back by the time this looks is reported at once.
    virtual void awaitFolder(const QUuid& id) = 0;
    /// Receives word that a file system was mounted or unmounted while a run goes on: a folder's volume may
    /// have gone or come back.
    using MountHandler = std::function<void()>;

    /// Installs the receiver of the folders that are not fully watched, for every later run: called once
    /// the watches of a run are placed and whenever that set changes. A source that always watches whole
    /// folders never calls it.
    virtual void setCoverageHandler(CoverageHandler handler) { static_cast<void>(handler); }
    /// Installs the receiver of mount table changes, for every later run. A source that cannot tell never
    /// calls it.
    virtual void setMountHandler(MountHandler handler) { static_cast<void>(handler); }
};

} // namespace brimvale
