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

} // namespace brimvale
