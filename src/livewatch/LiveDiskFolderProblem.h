#pragma once

namespace brimvale {

/// Why a watched folder's size is not current: what its last measurement found instead of a size. Kept for
/// the run only, never stored.
enum class LiveDiskFolderProblem
{
    missing,          ///< nothing at its path (deleted, moved away): waited for
    notAFolder,       ///< a file or a symbolic link at its path: unavailable, waited for
    unmeasurable,     ///< there, but the measurement failed (no permission inside, the command failed)
    volumeNotMounted, ///< the file system it was on is no longer mounted: its size is kept, no change told
    /// its file system is mounted but does not answer (ENOTCONN: a FUSE volume whose daemon is gone): as
    /// for a volume not mounted
    volumeNotConnected,
};

} // namespace brimvale
