#pragma once

#include <chrono>
#include <functional>

namespace brimvale {

/// How long quitting may take at most, from the end of the event loop to the end of the process.
inline constexpr std::chrono::milliseconds quitBound{1000};

/// Ends the program once its event loop has ended: at once, whatever its work is doing (a scan, a restore,
/// a look or a deletion held by a folder that does not answer, a watch's thread in the kernel). In order:
/// every task is told to stop (`Task::stopAll`); `teardown` runs (the windows and their models go, each
/// store written as its owner goes); the tasks then have what is left of `bound` to end (a stopped deletion
/// records its run). When all ended, the exit code is returned, for `main` to return as usual. When a task
/// is still held then, `release` runs (the single-instance claim) and the process ends with `exitCode`
/// without waiting for it. A teardown still held at the bound ends the process a moment later from a thread
/// of its own, without `release`: what it releases goes with the process anyway.
///
/// Main thread, once, after the event loop.
[[nodiscard]] int endProgram(int exitCode, const std::function<void()>& teardown,
                             const std::function<void()>& release,
                             std::chrono::milliseconds bound = quitBound);

} // namespace brimvale
