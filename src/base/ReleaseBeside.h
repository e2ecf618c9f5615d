#pragma once

#include <memory>

namespace brimvale {

/// Lets go of `object` on a short-lived thread of its own: for a large structure that only its holder uses
/// and whose freeing would hold that holder up (a whole disk's scanned tree, the watch table of a whole
/// disk). When this was the last reference, the object's destructor runs on that thread, so it must not
/// need the caller's thread; when the process ends meanwhile, the kernel takes the memory back unfinished.
/// Drops the reference here when no thread can be started. Any thread.
void releaseBeside(std::shared_ptr<const void> object) noexcept;

} // namespace brimvale
