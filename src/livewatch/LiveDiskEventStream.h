#pragma once

#include "livewatch/LiveDiskEventSource.h"
#include "platform/FileSystemEventStream.h"
#include "platform/FolderArrivalWatch.h"
#include "platform/MountTableWatch.h"

#include <QObject>
#include <memory>
#include <thread>

namespace brimvale {

/// The live watch's event source on the file-system event stream: the folders' stored paths watched
/// recursively (latency 1 s, the first change after a quiet spell at once, item paths, the folders' own
/// removal reported). The watches come out of the application's watch budget, which the Disk Space
/// change tracker draws on too; a folder that did not fit wholly is reported to the coverage handler.
///
/// A folder that is not at its path (gone, moved away, a file or a symbolic link in its place; found so when
/// watching starts, when the stream reports the folder's own removal, or when the model asks) is waited
/// for with a FolderArrivalWatch on the nearest folder above it. When a folder is there again the stream is
/// started anew over the folders that are there, so the returned one is watched below as before, and the
/// folder is reported once as changed, with its own path.
///
/// While it runs, every change of the mount table is told to the mount handler: a volume taken away says
/// nothing below its folders, and one mounted again is watched only when the stream starts anew.
///
/// A batch can hold a hundred thousand paths, so the main thread only hands it on: a matching thread of the
/// source's own sorts it by watched folder (`matchEventPaths`), and only the result comes back, through a
/// queued call that reaches neither a stopped run nor a source that is gone.
///
/// Threading: main thread only (see LiveDiskEventSource). `stop` and destruction join the stream's thread,
/// the matching thread and the arrival watch's thread; batches not yet matched are dropped.
class LiveDiskEventStream final : public QObject, public LiveDiskEventSource
{
public:
    /// `budget` empty: the application's watch budget.
    explicit LiveDiskEventStream(std::shared_ptr<InotifyWatchBudget> budget = {});
    ~LiveDiskEventStream() override;

    bool start(std::vector<LiveDiskWatchedPath> folders, Handler handler) override;
    void stop() override;
    void awaitFolder(const QUuid& id) override;
    void setCoverageHandler(CoverageHandler handler) override { m_coverageHandler = std::move(handler); }
    void setMountHandler(MountHandler handler) override { m_mountHandler = std::move(handler); }

    /// The stream, for tests that must wait until its watches are in place.
    const FileSystemEventStream& stream() const { return m_stream; }
    /// True while the folder `id` is waited for (tests).
    bool isAwaiting(const QUuid& id) const;

    /// What one run shares with its matching thread; opaque.
    struct Matching;

private:
    /// (Re)starts the stream over the folders that are at their paths now and waits for the others.
    bool watch();
    void matched(std::uint64_t run, LiveDiskEventMatch match, const std::vector<QUuid>& rootsChanged);
    void arrived(const std::filesystem::path& path);
    void deliver(LiveDiskEventMatch match);

    std::shared_ptr<InotifyWatchBudget> m_budget;
    FileSystemEventStream m_stream;
    FolderArrivalWatch m_arrivals;
    MountTableWatch m_mounts;
    std::shared_ptr<Matching> m_matching; ///< the running run's; shared with its matching thread
    std::jthread m_matcher;
    std::vector<LiveDiskWatchedPath> m_folders; ///< the running run's
    Handler m_handler;
    CoverageHandler m_coverageHandler;
    MountHandler m_mountHandler;
    std::uint64_t m_run = 0; ///< counts the starts; a match of an earlier run is dropped
};

} // namespace brimvale
