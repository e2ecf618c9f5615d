/*
 * Wraps two Linux calls: statx for item details, and raw getdents64 for folder listings.
 * `statWithFlags` fills a FileStat from one statx call, and `statAt`, `statOpen` and `statPath`
 * all go through it; `statPath` first asks an optional test hook. `DirectoryHandle` owns a folder
 * descriptor. `DirectoryChunk` steps through one getdents64 buffer record by record, and
 * `readEntries` feeds chunks to a callback. The listing methods differ in whether they rewind the
 * descriptor first and whether they collect the names.
 */
#include "platform/FileStat.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace brimvale {

std::string FileIdentity::key() const
{
    // Device 2049, inode 131 gives "2049:131".
    return std::to_string(device) + ":" + std::to_string(inode);
}

namespace {

std::error_code statWithFlags(int directoryFd, const char* name, int flags, FileStat& result)
{
    struct statx info
    {};
    constexpr unsigned mask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MTIME |
                              STATX_CTIME | STATX_NLINK | STATX_BTIME | STATX_UID;
    if (::statx(directoryFd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT,
                mask, &info) != 0)
        return {errno, std::generic_category()};
    // Reset so that a field the kernel leaves out of `stx_mask` stays absent, instead of keeping a
    // value from an earlier use of `result`.
    result = {};
    result.mode = info.stx_mode;
    result.isDirectory = S_ISDIR(info.stx_mode);
    result.isSymbolicLink = S_ISLNK(info.stx_mode);
    result.isRegularFile = S_ISREG(info.stx_mode);
    result.identity = {makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
    if (info.stx_mask & STATX_SIZE)
        result.size = info.stx_size;
    if (info.stx_mask & STATX_BLOCKS)
        result.allocatedSize = info.stx_blocks * 512;
    if (info.stx_mask & STATX_MTIME)
        result.modified = FileTime{info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec};
    if (info.stx_mask & STATX_BTIME)
        result.created = FileTime{info.stx_btime.tv_sec, info.stx_btime.tv_nsec};
    if (info.stx_mask & STATX_CTIME)
        result.changed = FileTime{info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec};
    if (info.stx_mask & STATX_NLINK)
        result.hardLinkCount = info.stx_nlink;
    // `stx_attributes_mask` tells which attribute bits this file system supports; only those bits
    // mean anything, and the rest leave the flag false.
    if (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        result.isMountRoot = (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    if (info.stx_mask & STATX_UID)
        result.owner = info.stx_uid;
    if (info.stx_attributes_mask & STATX_ATTR_IMMUTABLE)
        result.isImmutable = (info.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
    if (info.stx_attributes_mask & STATX_ATTR_APPEND)
        result.isAppendOnly = (info.stx_attributes & STATX_ATTR_APPEND) != 0;
    return {};
}

} // namespace

std::error_code statAt(int directoryFd, const char* name, FileStat& result)
{
    return statWithFlags(directoryFd, name, 0, result);
}

std::error_code statOpen(int fd, FileStat& result)
{
    return statWithFlags(fd, "", AT_EMPTY_PATH, result);
}

bool isSameFileUnchanged(const FileStat& a, const FileStat& b)
{
    // Creation time, owner, link count and flags are not compared.
    return a.identity == b.identity && a.mode == b.mode && a.size == b.size && a.modified == b.modified &&
           a.changed == b.changed;
}

namespace {

std::function<int(const std::filesystem::path&)>& statPathFault()
{
    // Empty by default, so `statPath` goes straight to `statAt`.
    static std::function<int(const std::filesystem::path&)> fault;
    return fault;
}

} // namespace

std::error_code statPath(const std::filesystem::path& path, FileStat& result)
{
    if (const auto& fault = statPathFault()) {
        // A fault that returns 0 means "no fault for this path", and the real statx runs.
        if (const int error = fault(path))
            return {error, std::generic_category()};
    }
    return statAt(AT_FDCWD, path.c_str(), result);
}

bool namesNothing(const std::filesystem::path& path)
{
    FileStat stat;
    const auto error = statPath(path, stat);
    // Any other error, or success, answers false.
    return error && (error.value() == ENOENT || error.value() == ENOTDIR);
}

void setStatPathFaultForTesting(std::function<int(const std::filesystem::path& path)> fault)
{
    statPathFault() = std::move(fault);
}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept
{
    if (this != &other) {
        // Closes this handle's own descriptor before taking the other's; the self-check keeps a
        // self-move from closing the only descriptor.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

DirectoryHandle::~DirectoryHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

DirectoryHandle DirectoryHandle::openAt(int parentFd, const char* name, std::error_code& error)
{
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = {errno, std::generic_category()};
        // A default handle holds -1, so `isOpen()` is false.
        return {};
    }
    error = {};
    return DirectoryHandle(fd);
}

DirectoryHandle DirectoryHandle::open(const std::filesystem::path& path, std::error_code& error)
{
    return openAt(AT_FDCWD, path.c_str(), error);
}

namespace {

struct LinuxDirent64
{
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    // Declared with one byte, but the name runs on inside the record; `next` reads it in place.
    char d_name[1]; // really as long as d_reclen says
};

} // namespace

bool DirectoryChunk::read(int fd, char* buffer, std::size_t size, std::error_code& error)
{
    long count;
    do
        count = ::syscall(SYS_getdents64, fd, buffer, size);
    while (count < 0 && errno == EINTR);
    m_data = buffer;
    m_offset = 0;
    // Zero means the folder's end and a negative count means failure; both leave the length 0, so
    // `next` returns null at once.
    m_length = count > 0 ? static_cast<std::size_t>(count) : 0;
    error = count < 0 ? std::error_code(errno, std::generic_category()) : std::error_code();
    return count > 0;
}

const char* DirectoryChunk::next(unsigned char& type)
{
    while (m_offset < m_length) {
        const auto* entry = reinterpret_cast<const LinuxDirent64*>(m_data + m_offset);
        // The offset moves on before the "." and ".." check, so skipping a record still lands on
        // the next one; `d_reclen` includes the record's padding.
        m_offset += entry->d_reclen;
        const char* name = reinterpret_cast<const char*>(entry) + offsetof(LinuxDirent64, d_name);
        // Matches only the exact names "." and ".."; names like ".git" pass through here.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        type = entry->d_type;
        return name;
    }
    return nullptr;
}

namespace {

// A large buffer: a folder of thousands of entries costs a handful of system calls.
constexpr std::size_t listingBufferSize = 64 * 1024;

// Reads the open folder `fd` on from its position and calls `take(name, type)` for every name but "." and
// ".." (and, with `skipHidden`, those that begin with "."), in the kernel's order, until the folder ends or
// `take` returns false.
template <typename Take> std::error_code readEntries(int fd, bool skipHidden, Take&& take)
{
    // 64 KiB of stack for each call; `alignas(8)` matches the 8-byte alignment of getdents64
    // records.
    alignas(8) char buffer[listingBufferSize];
    DirectoryChunk chunk;
    std::error_code error;
    while (chunk.read(fd, buffer, sizeof buffer, error)) {
        unsigned char type = DT_UNKNOWN;
        while (const char* name = chunk.next(type)) {
            if (skipHidden && name[0] == '.')
                continue;
            // A `take` that stops early ends the listing with no error, even when names remain.
            if (!take(name, type))
                return {};
        }
    }
    // Error from the last `read`: cleared when the folder ended, set when a read failed.
    return error;
}

// Calls `take(name, type)` for every name of the open folder `fd` but "." and "..", in the kernel's order,
// until it returns false.
template <typename Take> std::error_code forEachName(int fd, bool skipHidden, Take&& take)
{
    // Rewinds so that a second listing of the same handle starts from the first name again.
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return {errno, std::generic_category()};
    return readEntries(fd, skipHidden, take);
}

} // namespace

std::vector<std::string> DirectoryHandle::listNames(std::error_code& error, bool skipHidden) const
{
    std::vector<std::string> names;
    error = forEachName(m_fd, skipHidden, [&names](const char* name, unsigned char) {
        names.emplace_back(name);
        return true;
    });
    // After a failure the partial list is dropped, so the caller gets all the names or none.
    if (error)
        names.clear();
    return names;
}

std::vector<DirectoryEntryName> DirectoryHandle::listEntries(std::error_code& error, bool skipHidden) const
{
    std::vector<DirectoryEntryName> entries;
    error = forEachName(m_fd, skipHidden, [&entries](const char* name, unsigned char type) {
        entries.push_back({name, type});
        return true;
    });
    if (error)
        entries.clear();
    return entries;
}

std::error_code DirectoryHandle::forEachEntry(const std::function<bool(const char*, unsigned char)>& take,
                                              bool skipHidden) const
{
    return readEntries(m_fd, skipHidden, take);
}

bool DirectoryHandle::readNames(std::size_t atLeast, bool skipHidden,
                                const std::function<void(std::string_view)>& name,
                                std::error_code& error) const
{
    error = {};
    alignas(8) char buffer[listingBufferSize];
    DirectoryChunk chunk;
    std::size_t passed = 0;
    // Whole chunks are handed over. With `atLeast` 10 and a chunk of 300 names, all 300 are passed
    // and the call returns false; the next call reads on from the descriptor's position. Names
    // skipped as hidden are not counted.
    while (passed < atLeast) {
        // `read` returns false both at the folder's end and on failure, and both answer true; only
        // `error` tells them apart.
        if (!chunk.read(m_fd, buffer, sizeof buffer, error))
            return true;
        unsigned char type = DT_UNKNOWN;
        while (const char* text = chunk.next(type)) {
            if (skipHidden && text[0] == '.')
                continue;
            name(text);
            ++passed;
        }
    }
    // At least `atLeast` names were passed, and the folder may hold more.
    return false;
}

} // namespace brimvale
