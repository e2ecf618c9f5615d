#include "duplicates/ContentReader.h"

#include "base/BrimvaleError.h"
#include "base/FileHash.h"
#include "base/FileHelpers.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale::contentreader {

namespace {

/// Files longer than one chunk are read side by side only in sets up to this size: each member holds a
/// descriptor and a chunk buffer meanwhile. Larger sets (rare: many equal-sized files with equal ends) are
/// hashed one file after the other.
constexpr std::size_t maximumSideBySide = 16;

/// A read buffer of at least `size` bytes, one per thread and kept between files: a fresh chunk for every
/// file costs more in page faults and zeroing than the hashing itself for the many small files.
unsigned char* threadBuffer(std::size_t size)
{
    thread_local std::unique_ptr<unsigned char[]> buffer;
    thread_local std::size_t capacity = 0;
    if (capacity < size) {
        buffer.reset(new unsigned char[size]);
        capacity = size;
    }
    return buffer.get();
}

/// Reads up to `length` bytes at `offset`, retrying short reads; the count read (less only at the end of
/// the file), or -1 on a read error.
ssize_t readFully(int fd, unsigned char* buffer, std::size_t length, std::int64_t offset)
{
    std::size_t filled = 0;
    while (filled < length) {
        const ssize_t count =
            ::pread(fd, buffer + filled, length - filled, offset + static_cast<off_t>(filled));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    return static_cast<ssize_t>(filled);
}

/// True when the file ends at `size`: a file that grew after the check must not pass for the one hashed.
bool endsAt(int fd, std::int64_t size)
{
    unsigned char byte = 0;
    for (;;) {
        const ssize_t count = ::pread(fd, &byte, 1, size);
        if (count < 0 && errno == EINTR)
            continue;
        return count == 0;
    }
}

/// The whole-file digest of one checked file, or nothing when it cannot be read as the size it had.
std::optional<std::string> digestWhole(const CheckedFile& file, std::int64_t size, std::size_t chunkSize,
                                       const std::stop_token& stop)
{
    Sha256 context;
    unsigned char* buffer = threadBuffer(chunkSize);
    for (std::int64_t offset = 0; offset < size;) {
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(size - offset, chunkSize));
        const ssize_t count = readFully(file.fd(), buffer, wanted, offset);
        if (count != static_cast<ssize_t>(wanted))
            return std::nullopt; // a read error, or the file shrank
        if (stop.stop_requested())
            throw CancellationError();
        context.update(buffer, wanted);
        offset += static_cast<std::int64_t>(wanted);
    }
    if (!endsAt(file.fd(), size))
        return std::nullopt;
    return context.hex();
}

/// One member of a set read side by side.
struct Reader
{
    std::size_t candidate;
    CheckedFile file;
    Sha256 digest;
    std::size_t group = 0;                  ///< members whose content so far is equal share a group
    std::unique_ptr<unsigned char[]> chunk; ///< not zeroed: every byte compared is read first
};

} // namespace

CheckedFile::~CheckedFile()
{
    closeFileHandleQuietly(m_fd);
}

CheckedFile::CheckedFile(CheckedFile&& other) noexcept : m_fd(other.m_fd), m_identity(other.m_identity)
{
    other.m_fd = -1;
}

CheckedFile& CheckedFile::operator=(CheckedFile&& other) noexcept
{
    if (this != &other) {
        closeFileHandleQuietly(m_fd);
        m_fd = other.m_fd;
        m_identity = other.m_identity;
        other.m_fd = -1;
    }
    return *this;
}

std::optional<CheckedFile> openChecked(const std::string& path, std::int64_t expectedSize,
                                       const std::optional<FileIdentity>& expectedIdentity)
{
    // O_NOFOLLOW: a path that became a link is not the file scanned; O_NONBLOCK: opening a FIFO or a device
    // must not wait for a writer. Both are harmless for the regular files that pass the check below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat info
    {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == expectedSize;
    const FileIdentity identity{static_cast<std::uint64_t>(info.st_dev),
                                static_cast<std::uint64_t>(info.st_ino)};
    if (!regular || (expectedIdentity && *expectedIdentity != identity)) {
        closeFileHandleQuietly(fd);
        return std::nullopt;
    }
    return std::optional<CheckedFile>(std::in_place, fd, identity);
}

std::optional<std::string> partialHash(const CheckedFile& file, std::int64_t size, std::size_t sampleSize)
{
    // Head and tail go into one buffer and one digest call: the same digest as feeding them in turn.
    unsigned char* sample = threadBuffer(2 * sampleSize);
    const ssize_t head = readFully(file.fd(), sample, sampleSize, 0);
    if (head <= 0)
        return std::nullopt;
    std::size_t length = static_cast<std::size_t>(head);
    if (size > static_cast<std::int64_t>(2 * sampleSize)) {
        const ssize_t tail =
            readFully(file.fd(), sample + length, sampleSize, size - static_cast<std::int64_t>(sampleSize));
        if (tail < 0)
            return std::nullopt;
        length += static_cast<std::size_t>(tail);
    }
    Sha256 context;
    context.update(sample, length);
    return context.hex();
}

void hashCandidates(std::vector<Candidate>& candidates, std::int64_t size, std::size_t chunkSize,
                    const std::function<void()>& finished, const std::stop_token& stop)
{
    if (candidates.size() > maximumSideBySide || size <= static_cast<std::int64_t>(chunkSize)) {
        for (auto& candidate : candidates) {
            if (stop.stop_requested())
                throw CancellationError();
            if (const auto file = openChecked(candidate.path, size, candidate.identity))
                candidate.digest = digestWhole(*file, size, chunkSize, stop);
            finished();
        }
        return;
    }

    std::vector<Reader> readers;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (stop.stop_requested())
            throw CancellationError();
        if (auto file = openChecked(candidates[i].path, size, candidates[i].identity))
            readers.push_back({i, std::move(*file), Sha256(), 0,
                               std::unique_ptr<unsigned char[]>(new unsigned char[chunkSize])});
        else
            finished();
    }

    // A member leaves as soon as its content so far equals no other member's: it can have no copy, and
    // the rest of it need not be read.
    const auto dropUnmatched = [&] {
        std::map<std::size_t, std::size_t> members;
        for (const auto& reader : readers)
            ++members[reader.group];
        std::erase_if(readers, [&](const Reader& reader) {
            if (members[reader.group] >= 2)
                return false;
            finished();
            return true;
        });
    };

    for (std::int64_t offset = 0; offset < size && readers.size() >= 2;) {
        if (stop.stop_requested())
            throw CancellationError();
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(size - offset, chunkSize));
        std::erase_if(readers, [&](Reader& reader) {
            if (readFully(reader.file.fd(), reader.chunk.get(), wanted, offset) ==
                static_cast<ssize_t>(wanted))
                return false;
            finished(); // a read error, or the file shrank
            return true;
        });
        // Split every group by this chunk's content: each member joins the first earlier member of its old
        // group whose chunk is byte for byte the same, or starts a new group.
        std::vector<std::size_t> newGroups(readers.size());
        std::size_t nextGroup = 0;
        for (std::size_t i = 0; i < readers.size(); ++i) {
            newGroups[i] = nextGroup;
            for (std::size_t j = 0; j < i; ++j) {
                if (readers[j].group == readers[i].group &&
                    std::memcmp(readers[j].chunk.get(), readers[i].chunk.get(), wanted) == 0) {
                    newGroups[i] = newGroups[j];
                    break;
                }
            }
            if (newGroups[i] == nextGroup)
                ++nextGroup;
        }
        for (std::size_t i = 0; i < readers.size(); ++i) {
            readers[i].group = newGroups[i];
            readers[i].digest.update(readers[i].chunk.get(), wanted);
        }
        dropUnmatched();
        offset += static_cast<std::int64_t>(wanted);
    }
    for (auto& reader : readers) {
        if (readers.size() >= 2 && endsAt(reader.file.fd(), size))
            candidates[reader.candidate].digest = reader.digest.hex();
        finished();
    }
}

} // namespace brimvale::contentreader
