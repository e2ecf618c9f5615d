#pragma once

#include <QUuid>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace brimvale {

class FileNode;

/// Finds sets of files with identical content among the files of a scanned tree. It lists no folder: it
/// works on a list of (path, logical size) taken from the tree and narrows it in passes of rising cost: the
/// minimum size, one identity (dev:ino) per physical file, equal logical size, an equal SHA-256 of the first
/// and last 4 KiB, and only then the SHA-256 of the whole content. A file is read whole only when every
/// cheaper test has left it with a partner. Files are opened read-only, never through a final symbolic
/// link, and a file whose type or size no longer matches the list is dropped.
///
/// Threads: `findDuplicates` blocks; call it from a worker thread. It reads on a small pool of threads of
/// its own and returns when they are done. One engine serves one run at a time; make one per run. The
/// progress callback is called on those reader threads, one call at a time, with `current` never
/// decreasing: it must be quick and hand the figures on itself. When `stop` is requested the run stops at
/// its next checkpoint (before each file, between chunks of a whole-file read) and throws
/// CancellationError; no partial result exists.
class DuplicateFinder
{
public:
    /// One set of files with identical content.
    struct DuplicateGroup
    {
        QUuid id; ///< made anew for every group built; another run gives the same files another id
        /// The group key: the logical size of one copy in decimal digits, "-", then the 64 lower-case
        /// hexadecimal digits of the SHA-256 of the whole content.
        std::string hash;
        std::int64_t size = 0; ///< the logical size of each copy, read back from `hash`
        /// Every name of the copies, ascending by path. A copy is one physical file (dev:ino); a file with
        /// several names (hard links) in the searched list is one copy listed under each of them.
        std::vector<std::filesystem::path> files;
        /// For each of `files`, the copy it names: names of one file share a number. Copies are numbered
        /// from 0 in the order of their first name. Empty when every name is a copy of its own.
        std::vector<std::uint32_t> copyOf;

        /// The copy `files[index]` names.
        std::uint32_t copyOfFile(std::size_t index) const
        {
            return copyOf.empty() ? static_cast<std::uint32_t>(index) : copyOf[index];
        }
        /// The physical files of the group; at least two when built.
        std::size_t copyCount() const;
        /// Takes the names for which `removed` holds out of the group, keeping the numbering of the copies
        /// dense and in the order of their first name.
        void eraseFiles(const std::function<bool(const std::filesystem::path&)>& removed);

        /// `size` × (copies − 1); 0 for a group of one copy or none.
        std::int64_t wastedSpace() const { return DuplicateFinder::wastedSpace(size, copyCount()); }
    };

    /// The outcome of a run.
    struct DuplicateResult
    {
        std::vector<DuplicateGroup> groups;   ///< largest wasted space first
        std::int64_t totalWastedSpace = 0;    ///< the sum of the groups' wasted space
        std::int64_t totalDuplicateFiles = 0; ///< the copies (physical files) beyond one per group
        double scanDuration = 0;              ///< seconds from the start of the run to the result
    };

    /// One file of the scanned tree, as the run sees it: copied from the tree on the thread that owns it,
    /// so that the tree may change or go away while the run reads.
    struct ScannedFile
    {
        std::string path;
        std::int64_t logicalSize = 0;
        std::int64_t sizeOnDisk = 0; ///< the tree's allocated size, for estimates; never compared
    };

    /// (files finished, files in same-size buckets).
    using Progress = std::function<void(std::int64_t current, std::int64_t total)>;

    /// Bytes read from each end of a file for the partial hash.
    static constexpr std::size_t partialSampleSize = 4096;
    /// Bytes read at a time for the whole-file hash.
    static constexpr std::size_t chunkSize = 1024 * 1024;

    /// `readerThreads` threads read files during a run; 0 picks a number from the machine's cores.
    explicit DuplicateFinder(int readerThreads = 0);

    /// The file nodes of `root` of at least `minimumSize` logical bytes, in pre-order (directories,
    /// aggregates and symbolic links contribute nothing), as the run takes them. Call it on the thread that
    /// owns the tree.
    static std::vector<ScannedFile> scannedFiles(const FileNode& root, std::int64_t minimumSize = 0);

    /// Runs the search over `files` (in the tree's pre-order). Of several names (hard links) of one file,
    /// only the first listed is read; the others join its group afterwards as names of the same copy.
    /// Files smaller than `minimumSize`, and files inside a trash (the home trash or a volume's, see
    /// `Trash::Folders`), are never looked at. Problems with single
    /// files (gone, unreadable, changed, not a regular file) drop that file and nothing else. Progress is
    /// reported once after the partial stage of each size bucket and once per whole-file attempt; nothing
    /// before the first bucket, nothing at all without a bucket, and a finished run's last report is
    /// (total, total).
    DuplicateResult findDuplicates(const std::vector<ScannedFile>& files, std::int64_t minimumSize,
                                   const Progress& progress, std::stop_token stop = {});

    /// The lower-case hexadecimal SHA-256 of the first `sampleSize` bytes of `file` and, when the file is
    /// longer than twice that, of its last `sampleSize` bytes; nothing when the file cannot be opened or
    /// read, is not a regular file, or is empty. Any thread.
    static std::optional<std::string> partialHash(const std::filesystem::path& file, std::size_t sampleSize);

    /// A group with a new id for `key` and `urls` (sorted by path, stable); `size` is the number before the
    /// first "-" of the key, 0 when it does not parse. `copyOf`, when given, names the copy of each of
    /// `urls` (any numbers: names with equal numbers are names of one file); empty, each name is a copy.
    static DuplicateGroup makeGroup(std::string key, std::vector<std::filesystem::path> urls,
                                    std::vector<std::uint32_t> copyOf = {});

    /// `size` × (max(fileCount, 1) − 1).
    static std::int64_t wastedSpace(std::int64_t size, std::size_t fileCount);

private:
    int m_readerThreads;
};

} // namespace brimvale
