#pragma once

#include <memory>

namespace brimvale {

/// What `releaseBeside` does once the object is gone.
enum class AfterRelease
{
    nothing,
    /// Hands the memory the process no longer uses back to the system (`returnFreedMemory`).
    returnFreedMemory,
};

/// Lets go of `object` on a short-lived thread of its own: for a large structure that only its holder uses
/// and whose freeing would hold that holder up (a whole disk's scanned tree, the watch table of a whole
/// disk). When this was the last reference, the object's destructor runs on that thread, so it must not
/// need the caller's thread; when the process ends meanwhile, the kernel takes the memory back unfinished.
/// With `AfterRelease::returnFreedMemory`, that thread then returns the freed memory to the system, whoever
/// freed the object. Drops the reference here (and returns nothing) when no thread can be started. Any
/// thread.
void releaseBeside(std::shared_ptr<const void> object, AfterRelease after = AfterRelease::nothing) noexcept;

/// Returns to the system the memory the C library keeps for later allocations after it was freed: without
/// it, a freed tree of a million nodes stays in the process's resident memory for good, and each new tree
/// is built beside the remains of the last. Takes a few milliseconds for every hundred megabytes kept, so
/// never on the main thread. Any thread.
void returnFreedMemory() noexcept;

/// `returnFreedMemory` on a short-lived thread of its own: after work that built a large structure and let
/// go of its working memory (a scan that brought a tree). Does nothing when no thread can be started. Any
/// thread.
void returnFreedMemoryBeside() noexcept;

/// Keeps the C library from holding on to what a large structure freed. By default, once a block of 128 KiB
/// or more that it had mapped on its own is freed, the library raises the size at which the arena of a
/// thread gives back its free end to twice that block's (up to 64 MiB), and `returnFreedMemory` trims the
/// end of the main arena only: the worker threads' arenas, where scans build their trees and buffers, then
/// each keep up to 64 MiB free for good, and every scan of a large tree leaves more behind. This fixes that
/// size at the library's first one (128 KiB), and lets blocks of up to 32 MiB come from the arenas, where
/// later buffers of the same scan reuse them. Call at the start of `main`, before any thread starts: every
/// process that scans (the application, the benchmarks) does.
void keepFreedMemoryReturnable() noexcept;

} // namespace brimvale
