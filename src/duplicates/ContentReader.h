#pragma once

#include "platform/FileStat.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace brimvale {

/// The file reading of the duplicate search: one file opened and checked, the partial hash of its two ends,
/// and the whole-file hashes of a set of candidates read side by side.
///
/// Every file is opened read-only, without following a final symbolic link and without blocking (a FIFO
/// never stalls a run), and then checked on its descriptor: it must be a regular file of the size the scan
/// recorded and, when an identity is expected, that same file. Everything after the check reads that
/// descriptor, never the path again. Any thread; nothing is shared between calls.
namespace contentreader {

/// A file opened for reading and checked; closes its descriptor when it goes.
class CheckedFile
{
public:
    CheckedFile() = default;
    CheckedFile(int fd, FileIdentity identity) : m_fd(fd), m_identity(identity) {}
    ~CheckedFile();
    CheckedFile(CheckedFile&& other) noexcept;
    CheckedFile& operator=(CheckedFile&& other) noexcept;
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    int fd() const { return m_fd; }
    const FileIdentity& identity() const { return m_identity; }

private:
    int m_fd = -1;
    FileIdentity m_identity;
};

/// Opens `path` and checks it: a regular file of exactly `expectedSize` bytes and, when given, the file
/// `expectedIdentity`. Nothing when it cannot be opened or fails a check.
std::optional<CheckedFile> openChecked(const std::string& path, std::int64_t expectedSize,
                                       const std::optional<FileIdentity>& expectedIdentity = std::nullopt);

/// The SHA-256 text of the first `sampleSize` bytes and, for a file longer than twice that, of the last
/// `sampleSize` bytes of the checked file of `size` bytes; nothing when a read fails or the file is empty.
std::optional<std::string> partialHash(const CheckedFile& file, std::int64_t size, std::size_t sampleSize);

/// One member of a set of candidates: its path, the identity seen by the partial stage, and what the
/// whole-file stage made of it.
struct Candidate
{
    std::string path;
    FileIdentity identity;
    std::optional<std::string> digest; ///< the whole-file SHA-256; nothing when dropped
};

/// Hashes the whole content of a set of candidates of one `size` and one partial hash. Files longer than
/// one chunk are read side by side, a chunk of each at a time, and a file whose content so far matches no
/// other member of the set stops being read: it can have no copy (its digest stays empty). The digest of
/// every file read to its end is the SHA-256 of its whole content. `finished()` is called once for each
/// file as it is done with (read to the end, dropped or failed). Checks `stop` before each file and each
/// chunk; throws CancellationError.
void hashCandidates(std::vector<Candidate>& candidates, std::int64_t size, std::size_t chunkSize,
                    const std::function<void()>& finished, const std::stop_token& stop);

} // namespace contentreader
} // namespace brimvale
