#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>
#include <vector>

namespace brimvale {

/// A file's time stamp (modification or status change) as seconds and nanoseconds since the Unix epoch (UTC).
struct FileTime
{
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    std::int64_t toMSecsSinceEpoch() const { return seconds * 1000 + nanoseconds / 1000000; }
    friend bool operator==(const FileTime&, const FileTime&) = default;
};

/// The identity of an item: equal for two paths that name the same file (hard links, bind mounts).
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    /// "dev:ino" in decimal, the text key used wherever an identity is kept as text.
    std::string key() const;
};

struct FileIdentityHash
{
    std::size_t operator()(const FileIdentity& identity) const noexcept
    {
        return std::hash<std::uint64_t>{}(identity.inode * 0x9E3779B97F4A7C15ull ^ identity.device);
    }
};

/// What one `statx` says about an item, without following a final symbolic link. This is the stand-in for
/// the platform resource values the scanner asks for:
///   is-directory                  -> isDirectory
///   is-symbolic-link              -> isSymbolicLink
///   content modification date     -> modified
///   creation date                 -> created (statx's birth time, where the file system keeps one)
///   attribute modification date   -> changed (the status change time: any write, rename or chmod moves it)
///   file size, total file size    -> size (the logical length; Linux has no separate "total")
///   file allocated size, total    -> allocatedSize (st_blocks * 512)
/// A value the file system did not report is absent.
struct FileStat
{
    bool isDirectory = false;
    bool isSymbolicLink = false;
    bool isRegularFile = false;
    mode_t mode = 0;
    FileIdentity identity;
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> allocatedSize;
    std::optional<FileTime> modified;
    std::optional<FileTime> created;
    std::optional<FileTime> changed;
    std::uint64_t hardLinkCount = 1;
    /// The root of a mount (a bind mount of a folder of the same file system included, which the device
    /// alone cannot tell apart). False where the kernel does not say.
    bool isMountRoot = false;
    /// The owner's user ID (absent where the file system did not say).
    std::optional<uid_t> owner;
    /// The immutable and append-only flags (chattr +i, +a): no one, root included, may remove such an item,
    /// nor an entry of such a folder. False where the kernel does not say.
    bool isImmutable = false;
    bool isAppendOnly = false;
};

/// `statx` of `name` relative to the open folder `directoryFd` (AT_FDCWD with an absolute or relative path
/// also works). Never follows a final symbolic link and never triggers an automount.
std::error_code statAt(int directoryFd, const char* name, FileStat& result);

/// `statAt` of a whole path.
std::error_code statPath(const std::filesystem::path& path, FileStat& result);

/// Whether `path` names nothing now, as `statPath` answers: it, or a folder on its way, does not exist.
/// False where the answer is another failure (a volume that does not answer, a folder that cannot be
/// read): nothing is known to be gone then.
bool namesNothing(const std::filesystem::path& path);

/// For tests: `fault` is asked before every `statPath` and an errno value it returns stands for the system's
/// answer for that path (ENOTCONN, say, for a volume whose daemon is gone); empty turns it off. Set it only
/// while nothing else calls `statPath`.
void setStatPathFaultForTesting(std::function<int(const std::filesystem::path& path)> fault);

/// `statx` of what the open descriptor `fd` refers to (an O_PATH descriptor too).
std::error_code statOpen(int fd, FileStat& result);

/// True when `a` and `b` describe the same file in the same state: the same identity, size, modification
/// and status change times. A write, a truncation, a rename over the name or a swap all break it.
bool isSameFileUnchanged(const FileStat& a, const FileStat& b);

/// One name of a folder listing and the kind of item the kernel reported for it (DT_DIR, DT_REG, DT_LNK,
/// ...), DT_UNKNOWN where the file system does not say: then only a `statAt` tells.
struct DirectoryEntryName
{
    std::string name;
    unsigned char type = 0;
};

/// One part of a folder's listing as the kernel hands it over (getdents64), read from the descriptor's
/// position: a folder of any size is read part by part without holding all of its names.
class DirectoryChunk
{
public:
    /// Reads the next part of the open folder `fd` into `buffer` (of `size` bytes, 8-byte aligned), in place
    /// of the part read before. False at the end of the folder, or on a failure (`error` set, else cleared).
    bool read(int fd, char* buffer, std::size_t size, std::error_code& error);

    /// The next name of the part, without "." and "..", or null when the part is used up; `type` receives
    /// the kind the kernel reported (DT_UNKNOWN where it does not say). Valid until the buffer is reused.
    const char* next(unsigned char& type);

private:
    const char* m_data = nullptr;
    std::size_t m_length = 0;
    std::size_t m_offset = 0;
};

/// An open folder descriptor, closed on destruction. Opened with O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, so
/// a name that is a symbolic link is never entered.
class DirectoryHandle
{
public:
    DirectoryHandle() = default;
    explicit DirectoryHandle(int fd) : m_fd(fd) {}
    DirectoryHandle(DirectoryHandle&& other) noexcept : m_fd(other.release()) {}
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    ~DirectoryHandle();

    /// Opens the folder `name` inside the folder `parentFd` (AT_FDCWD for a path).
    static DirectoryHandle openAt(int parentFd, const char* name, std::error_code& error);
    static DirectoryHandle open(const std::filesystem::path& path, std::error_code& error);

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    int release() noexcept
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

    /// The names in the folder, in the order the kernel returns them, without "." and "..". With
    /// `skipHidden`, names that begin with "." are left out. The descriptor's position is rewound first,
    /// so the folder can be listed again.
    std::vector<std::string> listNames(std::error_code& error, bool skipHidden = false) const;

    /// The same listing with the kind of each item, as far as the kernel reports it.
    std::vector<DirectoryEntryName> listEntries(std::error_code& error, bool skipHidden = false) const;

    /// The listing handed to `take(name, type)` name by name, without collecting it, until `take` returns
    /// false. Unlike the two above it reads on from the descriptor's position (where a folder just opened
    /// is at its start), so it costs no rewind. The names are only valid during the call. Returns the error
    /// that ended the listing early (what was handed over by then stands); none when the folder's end or
    /// `take` ended it.
    std::error_code forEachEntry(const std::function<bool(const char* name, unsigned char type)>& take,
                                 bool skipHidden = false) const;

    /// Reads on from the descriptor's position, without rewinding it, and calls `name` for every name
    /// (without "." and ".."; with `skipHidden`, without names that begin with ".") until at least `atLeast`
    /// names were passed or the folder ended, so a folder of any size can be read in parts. Returns true when
    /// the folder ended. A failure sets `error` and returns true; the names passed before it stand.
    bool readNames(std::size_t atLeast, bool skipHidden, const std::function<void(std::string_view)>& name,
                   std::error_code& error) const;

private:
    int m_fd = -1;
};

} // namespace brimvale
