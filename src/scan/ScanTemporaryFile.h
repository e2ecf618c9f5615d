#pragma once

#include <filesystem>
#include <string_view>

namespace brimvale {

/// A temporary file of a scan beside the scan index: "scan-<UUID>.sqlite" while a scan writes it, and the
/// same file under its final name once the scan put it in place (a refresh's "refresh-<UUID>.sqlite" until
/// it is merged). It is made already locked, and the lock follows it through a rename; a process that ends,
/// however it ends, drops its locks. So `removeStale` tells the files of scans that were killed or crashed
/// from those of scans that still run, in this process or another.
///
/// Threading: an object belongs to one thread at a time. `create`, `removeStale` and `prepareFolder` may be
/// called from any thread; each blocks for a few calls on one folder. Nothing here can be cancelled.
class ScanTemporaryFile
{
public:
    /// Makes `prefix` + a new upper-case UUID + ".sqlite" in the folder of `indexFile` (created 0700 with its
    /// missing parents): an empty file of mode 0600 that appears already locked. Throws SystemError, naming
    /// the folder, when it cannot be made there.
    static ScanTemporaryFile create(const std::filesystem::path& indexFile, std::string_view prefix);

    /// Removes from `folder` every regular file named as a scan's or a refresh's file (`isTemporaryName`)
    /// that no process holds, and the journal SQLite keeps beside such a file (a regular file too) when the
    /// file is gone or removed now. A held file, its journal and every other item (any other name,
    /// "scan-notes.txt" among them) stay. Errors are ignored: a sweep only tidies up.
    static void removeStale(const std::filesystem::path& folder);

    /// True for exactly the name of a scan's or a refresh's temporary file ("scan-" or "refresh-", an
    /// upper-case UUID, ".sqlite"), or of a journal SQLite keeps beside one (that name + "-journal", "-wal"
    /// or "-shm").
    static bool isTemporaryName(std::string_view name);

    /// Before a scan that ends by putting its file at `indexFile`: throws SystemError, naming the file, when
    /// a folder stands there (the finished index could never be put in place, so the scan fails before its
    /// walk), then removes the stale temporary files beside it.
    static void prepareFolder(const std::filesystem::path& indexFile);

    ScanTemporaryFile(ScanTemporaryFile&& other) noexcept;
    ScanTemporaryFile& operator=(ScanTemporaryFile&& other) noexcept;
    /// Gives the lock back; the file itself stays where it is. Release the object only once no SQLite
    /// connection of this process has the file open: closing a descriptor of a file drops every POSIX lock
    /// the process holds on it, SQLite's own included.
    ~ScanTemporaryFile();

    /// The file's path as made (a rename later is not followed).
    const std::filesystem::path& path() const { return m_path; }

private:
    ScanTemporaryFile(int fd, std::filesystem::path path);

    int m_fd = -1; // holds the lock
    std::filesystem::path m_path;
};

} // namespace brimvale
