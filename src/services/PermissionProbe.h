#pragma once

namespace brimvale {

// Whether the application can reach the folders it measures and cleans. Linux has no access grant to ask
// about, but a sandbox (Flatpak, snap, a container) can hide the user's folders; the probe tells that
// case apart from a normal session.

/// True when both the real home folder and the user's data folder ($XDG_DATA_HOME) can be listed. Every
/// error (a folder that is missing, hidden or refused) counts as no access; nothing is thrown. Touches no
/// state and may run on any thread; it blocks while the file system answers two listings.
bool detectFullDiskAccess();

} // namespace brimvale
