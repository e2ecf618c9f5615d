#include "duplicates/DuplicateFinder.h"

#include "base/BrimvaleError.h"
#include "duplicates/ContentReader.h"
#include "platform/FileStat.h"
#include "platform/Trash.h"
#include "scan/FileNode.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace brimvale {

using namespace contentreader;

namespace {

/// Files of one bucket handed to a reader thread at a time in the partial stage: enough to keep the queue
/// short, few enough that a large bucket still spreads over every thread.
constexpr std::size_t partialBatch = 32;

/// Files of one logical size, in the order they were met, and what the partial stage found for each.
struct Bucket
{
    std::int64_t size = 0;
    std::vector<std::size_t> members;                  ///< indices into the run's file list
    std::vector<std::optional<FileIdentity>> expected; ///< identity seen by the identity step, if any
    std::vector<std::optional<std::string>> partial;   ///< the partial hash; nothing when dropped
    std::vector<FileIdentity> identity;                ///< the file the partial hash was taken of
    std::atomic<std::size_t> remaining{0};             ///< members whose partial hash is still to come
};

/// The shared state of one run's reader threads: a queue of jobs, the progress counter and the groups.
class Run
{
public:
    Run(const std::vector<DuplicateFinder::ScannedFile>& files, std::vector<Bucket>& buckets,
        std::int64_t total, const DuplicateFinder::Progress& progress, const std::stop_token& stop)
        : m_files(files), m_buckets(buckets), m_total(total), m_progress(progress), m_stop(stop)
    {
        // Every bucket's partial stage is queued at once, in batches; whole-file jobs follow as buckets
        // finish. The order of the work is free: groups are sorted at the end.
        for (std::size_t b = 0; b < m_buckets.size(); ++b) {
            for (std::size_t first = 0; first < m_buckets[b].members.size(); first += partialBatch)
                m_jobs.push_back({b, first, {}, {}});
        }
    }

    /// Runs `threads` reader threads until every job is done or the run failed; rethrows the failure.
    void execute(int threads)
    {
        {
            std::vector<std::jthread> readers;
            for (int i = 0; i < threads; ++i)
                readers.emplace_back([this] { work(); });
        }
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

    /// The files (indices into the run's list) of each group key.
    std::map<std::string, std::vector<std::size_t>>& hashGroups() { return m_hashGroups; }

private:
    struct Job
    {
        std::size_t bucket;
        std::size_t first;                 ///< partial stage: the first member of the batch
        std::vector<Candidate> candidates; ///< whole-file stage: a set of one partial hash, else empty
        std::vector<std::size_t> files;    ///< whole-file stage: the index of each candidate in the list
    };

    void work()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_jobs.empty() || m_busy == 0 || m_failure; });
                if (m_failure || m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                ++m_busy;
            }
            try {
                if (job.candidates.empty())
                    partialStage(job.bucket, job.first);
                else
                    wholeFileStage(job.bucket, std::move(job.candidates), job.files);
            } catch (...) {
                std::lock_guard lock(m_mutex);
                if (!m_failure)
                    m_failure = std::current_exception();
            }
            {
                std::lock_guard lock(m_mutex);
                --m_busy;
            }
            m_wake.notify_all();
        }
    }

    void partialStage(std::size_t b, std::size_t first)
    {
        Bucket& bucket = m_buckets[b];
        const std::size_t last = std::min(first + partialBatch, bucket.members.size());
        for (std::size_t i = first; i < last; ++i) {
            if (m_stop.stop_requested())
                throw CancellationError();
            const auto& file = m_files[bucket.members[i]];
            // The size must still be the one scanned: a file that changed since is not the file listed.
            if (const auto opened = openChecked(file.path, bucket.size, bucket.expected[i])) {
                bucket.partial[i] = partialHash(*opened, bucket.size, DuplicateFinder::partialSampleSize);
                bucket.identity[i] = opened->identity();
            }
        }
        // The thread that completes a bucket sorts it into candidate sets; the release-acquire pair makes
        // every other thread's results visible to it.
        if (bucket.remaining.fetch_sub(last - first, std::memory_order_acq_rel) == last - first)
            finishPartialStage(b);
    }

    void finishPartialStage(std::size_t b)
    {
        Bucket& bucket = m_buckets[b];
        std::map<std::string, std::vector<std::size_t>> partialGroups;
        for (std::size_t i = 0; i < bucket.members.size(); ++i) {
            if (bucket.partial[i])
                partialGroups[*bucket.partial[i]].push_back(i);
        }
        std::vector<std::pair<std::vector<Candidate>, std::vector<std::size_t>>> sets;
        std::size_t candidates = 0;
        for (const auto& [partial, members] : partialGroups) {
            if (members.size() < 2)
                continue;
            std::vector<Candidate> set;
            std::vector<std::size_t> files;
            for (const std::size_t i : members) {
                set.push_back({m_files[bucket.members[i]].path, bucket.identity[i], std::nullopt});
                files.push_back(bucket.members[i]);
            }
            candidates += set.size();
            sets.emplace_back(std::move(set), std::move(files));
        }
        // Files without a partner are finished here, all at once.
        advance(static_cast<std::int64_t>(bucket.members.size() - candidates));
        if (sets.empty())
            return;
        {
            std::lock_guard lock(m_mutex);
            for (auto& [set, files] : sets)
                m_jobs.push_back({b, 0, std::move(set), std::move(files)});
        }
        m_wake.notify_all();
    }

    void wholeFileStage(std::size_t b, std::vector<Candidate> candidates,
                        const std::vector<std::size_t>& files)
    {
        const std::int64_t size = m_buckets[b].size;
        hashCandidates(
            candidates, size, DuplicateFinder::chunkSize, [this] { advance(1); }, m_stop);
        const std::string prefix = std::to_string(size) + '-';
        std::lock_guard lock(m_mutex);
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            if (candidates[c].digest)
                m_hashGroups[prefix + *candidates[c].digest].push_back(files[c]);
        }
    }

    /// Counts `finished` more files done and reports, one report at a time so that `current` never falls.
    void advance(std::int64_t finished)
    {
        std::lock_guard lock(m_progressMutex);
        m_current += finished;
        if (m_progress)
            m_progress(m_current, m_total);
    }

    const std::vector<DuplicateFinder::ScannedFile>& m_files;
    std::vector<Bucket>& m_buckets;
    const std::int64_t m_total;
    const DuplicateFinder::Progress& m_progress;
    const std::stop_token& m_stop;

    std::mutex m_mutex; // guards the jobs, the busy count, the failure and the hash groups
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    int m_busy = 0;
    std::exception_ptr m_failure;
    std::map<std::string, std::vector<std::size_t>> m_hashGroups;

    std::mutex m_progressMutex;
    std::int64_t m_current = 0;
};

/// Calls `body(i)` for every i below `count`, spread over `threads` threads; stops early when `stop` is
/// requested and then throws CancellationError.
template <typename Body>
void parallelFor(std::size_t count, int threads, const std::stop_token& stop, const Body& body)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> cancelled{false};
    constexpr std::size_t batch = 256;
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                for (;;) {
                    const std::size_t first = next.fetch_add(batch);
                    if (first >= count)
                        return;
                    for (std::size_t i = first; i < std::min(first + batch, count); ++i) {
                        if (stop.stop_requested()) {
                            cancelled = true;
                            return;
                        }
                        body(i);
                    }
                }
            });
        }
    }
    if (cancelled)
        throw CancellationError();
}

} // namespace

DuplicateFinder::DuplicateFinder(int readerThreads) : m_readerThreads(readerThreads)
{
    if (m_readerThreads <= 0) {
        // A few readers keep a warm cache's copies and a disk's queue busy; more only add contention.
        m_readerThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
    }
}

std::vector<DuplicateFinder::ScannedFile> DuplicateFinder::scannedFiles(const FileNode& root,
                                                                        std::int64_t minimumSize)
{
    // The order of FileNode::collectFiles, without a shared pointer per node: this runs on the thread that
    // owns the tree (the main thread, in the application), so it must stay quick on a large tree.
    std::vector<ScannedFile> files;
    std::vector<const FileNode*> stack{&root};
    while (!stack.empty()) {
        const FileNode* node = stack.back();
        stack.pop_back();
        // A symbolic link holds no content of its own: reading it would read what it names.
        if (node->kind() == FileNode::Kind::file && node->logicalSize() >= minimumSize &&
            !node->isSymbolicLink())
            files.push_back({node->path(), node->logicalSize(), node->size()});
        const auto& children = node->children();
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            stack.push_back(child->get());
    }
    return files;
}

DuplicateFinder::DuplicateResult DuplicateFinder::findDuplicates(const std::vector<ScannedFile>& files,
                                                                 std::int64_t minimumSize,
                                                                 const Progress& progress,
                                                                 std::stop_token stop)
{
    const auto started = std::chrono::steady_clock::now();

    // Files of at least the minimum size, by size, in list order. A size that no other file has can hold no
    // copy, and no hard link either (links share their size), so such files are not even looked up.
    // What lies in a trash goes for good when the trash is emptied: kept, it would be the one copy lost;
    // selected, removing it frees nothing the trash would not. Such files take no part at all.
    const auto trash = Trash::Folders::current();
    std::map<std::int64_t, std::vector<std::size_t>> sameSize;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].logicalSize >= minimumSize && !trash.holds(files[i].path))
            sameSize[files[i].logicalSize].push_back(i);
    }
    std::vector<std::size_t> candidates;
    for (const auto& [size, members] : sameSize) {
        if (members.size() >= 2)
            candidates.insert(candidates.end(), members.begin(), members.end());
    }

    // One identity per physical file. The look-ups run side by side; the choice among hard links is made
    // afterwards in list order, so the first link met is the one read, as with a single reader. The
    // others are remembered: should that file have a copy, they are names of it that the group lists.
    std::vector<std::optional<FileIdentity>> identities(files.size());
    parallelFor(candidates.size(), m_readerThreads, stop, [&](std::size_t c) {
        FileStat info;
        if (!statPath(files[candidates[c]].path, info))
            identities[candidates[c]] = info.identity;
    });
    std::unordered_map<FileIdentity, std::size_t, FileIdentityHash> firstName; // the name read of each file
    std::unordered_map<std::size_t, std::vector<std::size_t>> otherNames;      // by that name: its others
    std::map<std::int64_t, std::vector<std::size_t>> bySize;                   // indices into `files`
    for (const auto& [size, members] : sameSize) {
        if (members.size() < 2)
            continue;
        for (const std::size_t i : members) {
            // A file whose identity cannot be read stays: it is never taken for a hard link.
            if (identities[i]) {
                const auto [first, isNew] = firstName.try_emplace(*identities[i], i);
                if (!isNew) {
                    otherNames[first->second].push_back(i);
                    continue;
                }
            }
            bySize[size].push_back(i);
        }
    }

    std::int64_t total = 0;
    for (const auto& [size, members] : bySize) {
        if (members.size() >= 2)
            total += static_cast<std::int64_t>(members.size());
    }
    std::vector<Bucket> buckets(static_cast<std::size_t>(std::count_if(
        bySize.begin(), bySize.end(), [](const auto& entry) { return entry.second.size() >= 2; })));
    std::size_t b = 0;
    for (const auto& [size, members] : bySize) {
        // A file whose size no other file shares is never opened.
        if (members.size() < 2)
            continue;
        Bucket& bucket = buckets[b++];
        bucket.size = size;
        for (const std::size_t i : members) {
            bucket.members.push_back(i);
            bucket.expected.push_back(identities[i]);
        }
        bucket.partial.resize(members.size());
        bucket.identity.resize(members.size());
        bucket.remaining = members.size();
    }

    DuplicateResult result;
    if (!buckets.empty()) {
        Run run(files, buckets, total, progress, stop);
        run.execute(m_readerThreads);
        if (stop.stop_requested())
            throw CancellationError();
        for (const auto& [key, members] : run.hashGroups()) {
            if (members.size() < 2)
                continue;
            std::vector<std::filesystem::path> names;
            std::vector<std::uint32_t> copyOf;
            for (std::size_t copy = 0; copy < members.size(); ++copy) {
                names.emplace_back(files[members[copy]].path);
                copyOf.push_back(static_cast<std::uint32_t>(copy));
                if (const auto others = otherNames.find(members[copy]); others != otherNames.end()) {
                    for (const std::size_t other : others->second) {
                        names.emplace_back(files[other].path);
                        copyOf.push_back(static_cast<std::uint32_t>(copy));
                    }
                }
            }
            result.groups.push_back(makeGroup(key, std::move(names), std::move(copyOf)));
        }
    } else if (stop.stop_requested()) {
        throw CancellationError();
    }

    // Stable over the keys' order, so that equal wasted space always comes out the same way.
    std::stable_sort(
        result.groups.begin(), result.groups.end(),
        [](const DuplicateGroup& a, const DuplicateGroup& b) { return a.wastedSpace() > b.wastedSpace(); });
    for (const auto& group : result.groups) {
        result.totalWastedSpace += group.wastedSpace();
        result.totalDuplicateFiles += static_cast<std::int64_t>(group.copyCount()) - 1;
    }
    result.scanDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

std::optional<std::string> DuplicateFinder::partialHash(const std::filesystem::path& file,
                                                        std::size_t sampleSize)
{
    FileStat info;
    if (statPath(file, info) || !info.isRegularFile || !info.size)
        return std::nullopt;
    const auto size = static_cast<std::int64_t>(*info.size);
    const auto opened = openChecked(file.native(), size);
    return opened ? contentreader::partialHash(*opened, size, sampleSize) : std::nullopt;
}

DuplicateFinder::DuplicateGroup DuplicateFinder::makeGroup(std::string key,
                                                           std::vector<std::filesystem::path> urls,
                                                           std::vector<std::uint32_t> copyOf)
{
    DuplicateGroup group;
    group.id = QUuid::createUuid();
    // The first piece that is not empty, as a signed decimal; 0 when it does not parse.
    std::string_view text(key);
    while (!text.empty() && text.front() == '-')
        text.remove_prefix(1);
    text = text.substr(0, text.find('-'));
    std::int64_t size = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    group.size = error == std::errc() && end == text.data() + text.size() && !text.empty() ? size : 0;
    group.hash = std::move(key);
    if (copyOf.size() != urls.size()) {
        std::stable_sort(urls.begin(), urls.end(),
                         [](const auto& a, const auto& b) { return a.native() < b.native(); });
        group.files = std::move(urls);
        return group;
    }
    std::vector<std::size_t> order(urls.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return urls[a].native() < urls[b].native(); });
    // Renumbered in the order of each copy's first name, so that equal groups number alike.
    std::unordered_map<std::uint32_t, std::uint32_t> renumbered;
    for (const std::size_t i : order) {
        group.files.push_back(std::move(urls[i]));
        group.copyOf.push_back(
            renumbered.try_emplace(copyOf[i], static_cast<std::uint32_t>(renumbered.size())).first->second);
    }
    return group;
}

std::size_t DuplicateFinder::DuplicateGroup::copyCount() const
{
    if (copyOf.empty())
        return files.size();
    // Numbered densely from 0 in order of first name: the highest number names the last copy.
    return static_cast<std::size_t>(*std::max_element(copyOf.begin(), copyOf.end())) + 1;
}

void DuplicateFinder::DuplicateGroup::eraseFiles(
    const std::function<bool(const std::filesystem::path&)>& removed)
{
    std::vector<std::filesystem::path> keptFiles;
    std::vector<std::uint32_t> keptCopies;
    std::unordered_map<std::uint32_t, std::uint32_t> renumbered;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (removed(files[i]))
            continue;
        keptCopies.push_back(
            renumbered.try_emplace(copyOfFile(i), static_cast<std::uint32_t>(renumbered.size()))
                .first->second);
        keptFiles.push_back(std::move(files[i]));
    }
    files = std::move(keptFiles);
    if (!copyOf.empty())
        copyOf = std::move(keptCopies);
}

std::int64_t DuplicateFinder::wastedSpace(std::int64_t size, std::size_t fileCount)
{
    return size * (static_cast<std::int64_t>(std::max<std::size_t>(fileCount, 1)) - 1);
}

} // namespace brimvale
