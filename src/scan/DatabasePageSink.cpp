#include "scan/DatabasePageWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

// Pages on their way to the file: the buffer, the write-back hints, the lock page left empty and the
// volume's free-space floor.
namespace brimvale::dbpage {
namespace {

// Never written with data: the library locks its bytes.
constexpr std::uint32_t lockPage = lockPageFor(pageSize);
// Pages gathered before a write, and bytes written between two starts of the kernel's write-back.
constexpr std::size_t bufferPages = 64;
constexpr std::uint64_t writeBackStep = 8 * 1024 * 1024;

} // namespace

// ---- SpaceGuard

void SpaceGuard::reserve(std::uint64_t bytes)
{
    const std::lock_guard lock(m_mutex);
    struct statvfs volume
    {};
    if (::fstatvfs(m_fd, &volume) == 0) {
        // What writes under way have not yet taken is counted as taken: the floor holds whatever they do.
        const std::uint64_t available = std::uint64_t{volume.f_bavail} * volume.f_frsize;
        if (available < m_floor || available - m_floor < m_underWay + bytes)
            throw WriteError{ENOSPC, true, true};
    }
    m_underWay += bytes;
}

void SpaceGuard::release(std::uint64_t bytes)
{
    const std::lock_guard lock(m_mutex);
    m_underWay -= std::min(m_underWay, bytes);
}

// ---- PageSink

PageSink::PageSink(int fd, std::uint32_t first, SpaceGuard* guard)
    : m_fd(fd), m_guard(guard), m_bufferOffset(std::uint64_t{first - 1} * pageSize),
      m_writeBackFrom(m_bufferOffset), m_next(first)
{
    // One page more than a full buffer: the lock page may follow the last page that fills it.
    m_buffer = std::make_unique<std::uint8_t[]>((bufferPages + 1) * pageSize);
    if (first == 1) {
        const std::uint8_t placeholder[pageSize] = {};
        append(placeholder); // page 1, written for real by `finish`
    }
}

std::uint32_t PageSink::following(std::uint32_t page)
{
    return page + 1 == lockPage ? page + 2 : page + 1;
}

std::uint32_t PageSink::advance(std::uint32_t page, std::uint64_t count)
{
    const std::uint64_t plain = page + count;
    return static_cast<std::uint32_t>(page < lockPage && plain >= lockPage ? plain + 1 : plain);
}

void PageSink::continueAt(std::uint32_t next)
{
    flush();
    m_next = next;
    m_bufferOffset = std::uint64_t{next - 1} * pageSize;
    m_writeBackFrom = m_bufferOffset;
}

std::uint32_t PageSink::append(const std::uint8_t* page)
{
    const std::uint32_t number = m_next;
    std::memcpy(m_buffer.get() + m_used, page, pageSize);
    m_used += pageSize;
    m_next = following(number);
    if (m_next != number + 1) {
        std::memset(m_buffer.get() + m_used, 0, pageSize); // the lock page stays empty
        m_used += pageSize;
    }
    if (m_used >= bufferPages * pageSize)
        flush();
    return number;
}

void PageSink::flush()
{
    if (m_used == 0)
        return;
    writeAll(m_buffer.get(), m_used, m_bufferOffset);
    m_bufferOffset += m_used;
    m_used = 0;
    if (m_bufferOffset - m_writeBackFrom >= writeBackStep)
        startWriteBack();
}

void PageSink::startWriteBack()
{
    // A hint only: the kernel starts writing what is there, and the sync at the end has less to wait for.
    if (m_bufferOffset > m_writeBackFrom)
        ::sync_file_range(m_fd, static_cast<off_t>(m_writeBackFrom),
                          static_cast<off_t>(m_bufferOffset - m_writeBackFrom), SYNC_FILE_RANGE_WRITE);
    m_writeBackFrom = m_bufferOffset;
}

void PageSink::finish(const std::uint8_t* firstPage, bool sync)
{
    flush();
    writeAll(firstPage, pageSize, 0);
    while (sync && ::fdatasync(m_fd) != 0) {
        if (errno != EINTR)
            throw WriteError{errno, errno == ENOSPC || errno == EDQUOT};
    }
}

void PageSink::writeAll(const std::uint8_t* data, std::size_t size, std::uint64_t offset)
{
    struct Cleared
    {
        SpaceGuard* guard;
        std::size_t size;
        ~Cleared()
        {
            if (guard)
                guard->release(size);
        }
    };
    if (m_guard)
        m_guard->reserve(size);
    const Cleared cleared{m_guard, size};
    for (;;) {
        const ssize_t written = ::pwrite(m_fd, data, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw WriteError{errno, errno == ENOSPC || errno == EDQUOT};
        // A short write to a regular file means a limit was met: the volume, the quota or the file size.
        if (static_cast<std::size_t>(written) < size)
            throw WriteError{ENOSPC, true};
        return;
    }
}

} // namespace brimvale::dbpage
