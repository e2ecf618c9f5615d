#pragma once

namespace brimvale {

// Whether the application can reach the folders it measures and cleans. Linux has no access grant to ask
// about, but a sandbox (Flatpak, snap, a container) can hide the user's folders; the probe tells that
// case apart from a normal session.

/// True when the real home folder can be listed. Every error (a home that is missing, hidden or refused)
/// counts as no access; nothing is thrown. The data folder ($XDG_DATA_HOME) plays no part: one that cannot
/// be used is said by what cannot be saved there. Touches no state and may run on any thread; it blocks
/// while the file system answers one listing.
bool detectFullDiskAccess();

} // namespace brimvale
