#pragma once

#include "platform/FileStat.h"

#include <atomic>
#include <mutex>
#include <unordered_set>

namespace brimvale {

/// Between a walk that reads a tree (a scan) and an event stream that places its watches over the same tree
/// at the same time (`FileSystemEventStream::Options::walkBeside`). A change made in a folder after the walk
/// read it and before the folder's watch was in place would reach neither of them. So the walk tells the
/// log of every folder before it reads it, and the stream, once it has placed a folder's watch, asks whether
/// the walk read that folder first; if so, it looks whether the folder or an item in it changed since the
/// walk began.
///
/// The walk's start (`beginWalk`) is a moment on the precise clock that the clock file systems stamp changes
/// with (the coarse real-time clock, or a finer one that never lags it) has passed: every change made
/// before it carries an earlier status change time, and every change made once the walk began one at or
/// after the start.
///
/// Thread-safe: the walk's threads and the stream's thread use it at once. It keeps one entry for every
/// folder read until the stream has placed all its watches, and none after.
class FolderReadLog
{
public:
    /// The walk begins now: returns once changes from now on are stamped at or after its start, within a
    /// tick of the clock (milliseconds). Called once, before the walk reads anything.
    void beginWalk();

    /// The walk is about to read the open folder `folderFd`.
    void reading(int folderFd);

    /// The stream has placed the watch of the open folder `folderFd`: true when the walk began to read that
    /// folder before (asked once per folder), `folder` then holding its status as read for the asking.
    bool readBeforeWatched(int folderFd, FileStat& folder);

    /// The stream has placed every watch of its walk, or will place none: what the walk reads from now on
    /// needs no entry.
    void watchesPlaced();

    /// Whether the item `stat` describes changed at or after the walk's start, by its status change time
    /// (which every write, rename, link or attribute change moves, and which no program can set back), to
    /// the precision its file system keeps it (a change stamped with the second the walk began in counts on
    /// a file system of whole seconds); an item whose file system keeps no such time counts as changed.
    bool changedSinceWalkStart(const FileStat& stat) const;

private:
    FileTime m_walkStart; ///< set by beginWalk, before anything is read
    std::atomic<bool> m_watchesPlaced{false};
    std::mutex m_mutex;
    std::unordered_set<FileIdentity, FileIdentityHash> m_read; ///< guarded by m_mutex
};

} // namespace brimvale
