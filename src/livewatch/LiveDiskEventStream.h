#pragma once

#include "livewatch/LiveDiskEventSource.h"
#include "platform/FileSystemEventStream.h"

#include <QObject>
#include <memory>
#include <thread>

namespace brimvale {

/// The live watch's event source on the file-system event stream: the folders' stored paths watched
/// recursively (latency 1 s, the first change after a quiet spell at once, item paths, the folders' own
/// removal reported). The watches come out of the application's watch budget, which the Disk Space
/// change tracker draws on too; a folder that did not fit wholly is reported to the coverage handler.
///
/// A batch can hold a hundred thousand paths, so the main thread only hands it on: a matching thread of the
/// source's own sorts it by watched folder (`matchEventPaths`), and only the result comes back, through a
/// queued call that reaches neither a stopped run nor a source that is gone.
///
/// Threading: main thread only (see LiveDiskEventSource). `stop` and destruction join the stream's thread
/// and the matching thread; batches not yet matched are dropped.
class LiveDiskEventStream final : public QObject, public LiveDiskEventSource
{
public:
    /// `budget` empty: the application's watch budget.
    explicit LiveDiskEventStream(std::shared_ptr<InotifyWatchBudget> budget = {});
    ~LiveDiskEventStream() override;

    bool start(std::vector<LiveDiskWatchedPath> folders, Handler handler) override;
    void stop() override;
    void setCoverageHandler(CoverageHandler handler) override { m_coverageHandler = std::move(handler); }

    /// The stream, for tests that must wait until its watches are in place.
    const FileSystemEventStream& stream() const { return m_stream; }

private:
    void deliver(std::uint64_t run, LiveDiskEventMatch match);

    std::shared_ptr<InotifyWatchBudget> m_budget;
    FileSystemEventStream m_stream;
    std::jthread m_matcher;
    Handler m_handler;
    CoverageHandler m_coverageHandler;
    std::uint64_t m_run = 0; ///< counts the starts; a match of an earlier run is dropped
};

} // namespace brimvale
