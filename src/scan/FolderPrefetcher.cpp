#include "scan/FolderPrefetcher.h"

#include "platform/FileIdentitySet.h"
#include "scan/DiskScanner.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace brimvale {

namespace {

// Descriptors a scan keeps aside, beyond its shares: the root, the way back up a deep branch, a folder being
// reopened, the index file and its lock.
constexpr std::size_t keptAside = 6;
// Listings the walk is done with wait for a helper in batches (each holds a descriptor); with the helpers
// held up (a stalled mount), the walk drops its listings itself beyond four batches waiting. One more batch
// is being gathered by the walk.
constexpr std::size_t disposedBatches = 4;
constexpr std::size_t disposedBatchesWithLeaving = disposedBatches + 1;
// The shares at a large limit: more would not make a scan faster (about 550 descriptors in all).
constexpr ScanDescriptorBudget largestBudget{64, 320, 32};

} // namespace

ScanDescriptorBudget ScanDescriptorBudget::forLimit(std::uint64_t openFiles)
{
    const std::size_t most = keptAside + largestBudget.walkOpen + largestBudget.readAhead +
                             disposedBatchesWithLeaving * largestBudget.disposalBatch;
    const std::uint64_t quarter = openFiles / 4;
    if (quarter >= most)
        return largestBudget;
    const std::size_t shared = quarter > keptAside ? static_cast<std::size_t>(quarter) - keptAside : 0;
    const std::size_t sharedAtMost = most - keptAside;
    // Each share in proportion to the largest one; the walk and the closing need a few, the read-ahead none.
    ScanDescriptorBudget budget;
    budget.walkOpen = std::max<std::size_t>(largestBudget.walkOpen * shared / sharedAtMost, 2);
    budget.disposalBatch = std::max<std::size_t>(largestBudget.disposalBatch * shared / sharedAtMost, 1);
    const std::size_t used = budget.walkOpen + disposedBatchesWithLeaving * budget.disposalBatch;
    budget.readAhead = std::min(shared > used ? shared - used : 0, largestBudget.readAhead);
    return budget;
}

ScanDescriptorBudget ScanDescriptorBudget::forProcess()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return largestBudget;
    return forLimit(limit.rlim_cur);
}

std::size_t ScanDescriptorBudget::total() const
{
    return keptAside + walkOpen + readAhead + disposedBatchesWithLeaving * disposalBatch;
}

namespace {

// What the read-ahead holds: folders being read or read and not yet taken, their entries, and the
// descriptors they keep open (a folder with no subfolders gives its descriptor back once read).
struct Held
{
    std::size_t folders = 0;
    std::size_t entries = 0;
    std::size_t descriptors = 0;

    bool anyAtLeast(const Held& limit) const
    {
        return folders >= limit.folders || entries >= limit.entries || descriptors >= limit.descriptors;
    }
    bool allAtMost(const Held& limit) const
    {
        return folders <= limit.folders && entries <= limit.entries && descriptors <= limit.descriptors;
    }
};
// Far enough ahead that a large folder is started long before the walk needs it, with the memory bounded
// by the entries and the descriptors by the scan's share of them (ScanDescriptorBudget).
constexpr Held maximumAheadOfAny{1024, 64 * 1024, 0};
// Once the read-ahead is full, the helpers rest until the walk has taken a quarter of it, then start
// together: a helper woken for every folder the walk takes would cost the walk a switch of threads per
// folder.
constexpr Held fullAheadOf(const Held& maximum)
{
    return {maximum.folders * 3 / 4, maximum.entries * 3 / 4, maximum.descriptors * 3 / 4};
}
constexpr Held resumeAheadOf(const Held& maximum)
{
    return {maximum.folders / 2, maximum.entries / 2, maximum.descriptors / 2};
}
// Levels of walk order kept in a folder's order key. Below that depth folders of one subtree are read
// newest first, which is still depth first; only their priority among each other is approximate.
constexpr std::size_t maximumOrderLevels = 48;
// A folder is held in parts of at least this many entries: a folder of a million entries costs the walk
// the memory of one part at a time.
constexpr std::size_t entriesPerPart = 8192;
// A part is measured by several threads when it has this many entries for each.
constexpr std::size_t entriesPerMeasuringThread = 2048;
constexpr std::size_t maximumMeasuringThreads = 4;
// Bytes of names a thread keeps in its scratch space after a part is read.
constexpr std::size_t maximumScratchKept = 256 * 1024;
// Room made up front in the sets of folders met, so that the first thousands never rehash.
constexpr std::size_t expectedFolders = 16 * 1024;

// Takes `mutex`, trying for a little while before sleeping on it. It is only ever held for a few queue
// operations, and a thread that sleeps on it waits for two switches of threads, far longer than the holder
// needs: on the walk's thread that wait is the whole scan's.
std::unique_lock<std::mutex> lockSoon(std::mutex& mutex)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (mutex.try_lock())
            return std::unique_lock(mutex, std::adopt_lock);
        for (int i = 0; i < 8; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#elif defined(__aarch64__)
            asm volatile("yield");
#endif
        }
    }
    return std::unique_lock(mutex);
}

bool isOutOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE;
}

bool isExcluded(std::string_view path, const std::vector<std::string>& prefixes)
{
    for (const auto& prefix : prefixes) {
        if (path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
            (path.size() == prefix.size() || path[prefix.size()] == '/'))
            return true;
    }
    return false;
}

// Measures the entries from `first` on of `listing` (their names read, not yet measured).
void measureEntries(FolderListing& listing, std::size_t first, const std::atomic<bool>* abandon)
{
    const int fd = listing.handle->fd();
    const auto measure = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if (abandon && abandon->load(std::memory_order_relaxed))
                return;
            auto& entry = listing.entries[i];
            if (const auto failed = statAt(fd, listing.names.data() + entry.nameOffset, entry.stat))
                entry.statError = failed.value();
        }
    };
    // A part of many thousands of entries would hold the walk up for as long as one thread takes to measure
    // them all; its slices are measured side by side instead.
    const std::size_t end = listing.entries.size();
    const std::size_t count = end - first;
    const std::size_t slices = std::min(count / entriesPerMeasuringThread, maximumMeasuringThreads);
    std::vector<std::thread> threads;
    threads.reserve(slices); // no reallocation once threads run
    std::size_t begin = first;
    for (std::size_t slice = 1; slice < slices; ++slice) {
        const std::size_t sliceEnd = first + count * slice / slices;
        try {
            threads.emplace_back(measure, begin, sliceEnd);
        } catch (const std::system_error&) {
            measure(begin, sliceEnd); // no thread to be had: measured here instead
        }
        begin = sliceEnd;
    }
    measure(begin, end);
    for (auto& thread : threads)
        thread.join();
}

// Reads the next part of the folder at `path` from the listing's descriptor, at least `atLeast` names, and
// measures it: in place of the present entries, or after them with `append`.
void readPart(FolderListing& listing, const std::string& path, const DiskScanOptions& options,
              const std::atomic<bool>* abandon, std::size_t atLeast, bool append)
{
    if (!append) {
        listing.firstIndex += static_cast<std::uint32_t>(listing.entries.size());
        listing.entries.clear();
        listing.names.clear();
        listing.subfoldersOffered = false;
    }
    // The names are gathered in this thread's scratch space, reused from part to part, so that the part's
    // own memory is allocated once, at its size, instead of growing name by name.
    thread_local std::string entryPath;
    thread_local std::string names;
    thread_local std::vector<std::pair<std::size_t, std::uint32_t>> places; // offset and length in `names`
    names.clear();
    places.clear();
    // Excluded entries are never measured: a stalled network mount point must not hold up the walk. The
    // test needs the entry's path, built in one buffer (and only then: a deep chain's paths are long).
    const bool excluding = !options.excludedPathPrefixes.empty();
    if (excluding) {
        entryPath = path;
        if (entryPath.size() != 1) // "/" + name, not "//" + name
            entryPath += '/';
    }
    const std::size_t folderLength = entryPath.size();
    std::error_code error;
    listing.complete = listing.handle->readNames(
        atLeast, options.skipHiddenFiles,
        [&](std::string_view name) {
            if (excluding) {
                entryPath.resize(folderLength);
                entryPath += name;
                if (isExcluded(entryPath, options.excludedPathPrefixes))
                    return;
            }
            places.emplace_back(names.size(), static_cast<std::uint32_t>(name.size()));
            names += name;
            names += '\0';
        },
        error);
    if (error) {
        // The part that failed is dropped; parts that were read before stay.
        listing.error = error.value();
        return;
    }
    const std::size_t first = listing.entries.size();
    const std::size_t firstName = listing.names.size();
    listing.names.reserve(firstName + names.size());
    listing.names += names;
    listing.entries.resize(first + places.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
        listing.entries[first + i].nameOffset = firstName + places[i].first;
        listing.entries[first + i].nameLength = places[i].second;
    }
    if (names.capacity() > maximumScratchKept) { // a huge folder's names are not kept for the next one
        std::string().swap(names);
        std::vector<std::pair<std::size_t, std::uint32_t>>().swap(places);
    }
    measureEntries(listing, first, abandon);
}

} // namespace

std::string childPath(std::string_view folder, std::string_view name)
{
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path = folder;
    if (path.size() != 1) // "/" + name, not "//" + name
        path += '/';
    path += name;
    return path;
}

std::string subfolderOrder(const std::string& order, std::uint32_t index)
{
    std::string child = order;
    if (child.size() < maximumOrderLevels * 4) {
        for (int shift = 24; shift >= 0; shift -= 8)
            child += static_cast<char>((index >> shift) & 0xFF);
    }
    return child;
}

FolderListing readFolder(DirectoryHandle handle, const std::string& path, const DiskScanOptions& options,
                         const std::atomic<bool>* abandon)
{
    if (options.readLog)
        options.readLog->reading(handle.fd());
    FolderListing listing;
    listing.handle = std::make_shared<DirectoryHandle>(std::move(handle));
    readPart(listing, path, options, abandon, entriesPerPart, false);
    return listing;
}

void readNextPart(FolderListing& listing, const std::string& path, const DiskScanOptions& options,
                  bool wholeRest)
{
    if (listing.complete)
        return;
    if (!listing.handle || !listing.handle->isOpen()) {
        listing.error = EBADF;
        listing.complete = true;
        return;
    }
    readPart(listing, path, options, nullptr, wholeRest ? SIZE_MAX : entriesPerPart, wholeRest);
}

/// One folder offered for reading ahead.
struct FolderPrefetch
{
    enum class State
    {
        pending, // waiting for a helper
        running, // a helper is reading it
        done,    // read; `result` waits for the walk
        skipped, // the helper could not read it (its parent's descriptor was gone): the walk reads it
        claimed, // the walk came first and reads it itself
        taken,   // the walk took `result`
    };

    ~FolderPrefetch();

    std::shared_ptr<FolderPrefetcher::Shared> shared;
    std::weak_ptr<DirectoryHandle> parent; // never keeps a descriptor the walk gave back
    std::string name;                      // in the parent
    std::string path; // only where the scan excludes paths (the test needs it); a level costs its name
    FileIdentity identity;
    std::string order;
    State state = State::pending; // guarded by the shared mutex
    FolderListing result;
    std::size_t resultEntries = 0;
    bool holdsDescriptor = false; // counted among the descriptors held ahead
    bool closedOnceRead = false;  // read whole, without subfolders: its descriptor is closed
};

struct FolderPrefetcher::Shared
{
    struct Queued
    {
        std::string order;
        std::uint64_t sequence = 0;
        std::weak_ptr<FolderPrefetch> folder; // expires when the walk drops the entry
    };

    explicit Shared(const DiskScanOptions& options) : options(options) { offered.reserve(expectedFolders); }

    // Makes a slot for every folder entry of `listing` (the folder at `path`); the caller queues the returned
    // items.
    void prepareSubfolders(const std::shared_ptr<Shared>& self, FolderListing& listing,
                           const std::string& path, std::vector<Queued>& queued) const
    {
        for (std::size_t i = 0; i < listing.entries.size(); ++i) {
            auto& entry = listing.entries[i];
            if (entry.statError || !entry.stat.isDirectory)
                continue;
            auto folder = std::make_shared<FolderPrefetch>();
            folder->shared = self;
            folder->parent = listing.handle;
            folder->name = listing.name(entry);
            if (!options.excludedPathPrefixes.empty())
                folder->path = childPath(path, folder->name);
            folder->identity = entry.stat.identity;
            folder->order = subfolderOrder(listing.order, listing.firstIndex + static_cast<std::uint32_t>(i));
            queued.push_back({folder->order, 0, folder});
            entry.prefetch = std::move(folder);
        }
        listing.subfoldersOffered = true;
    }

    // Heap order: the folder earliest in walk order on top; among equal (cut) keys the newest, the deepest.
    static bool laterInWalk(const Queued& a, const Queued& b)
    {
        return a.order != b.order ? a.order > b.order : a.sequence < b.sequence;
    }

    void push(std::vector<Queued>& items) // with the mutex held
    {
        for (auto& item : items) {
            item.sequence = ++sequence;
            queue.push_back(std::move(item));
            std::push_heap(queue.begin(), queue.end(), laterInWalk);
        }
    }

    // Whether to wake a resting helper for folders newly offered or made startable (with the mutex held).
    // One is woken, never more: waking a thread is a system call and, in a virtual machine, more, and the
    // walk's thread would pay it for every helper. The one woken wakes the next as it starts, and so on while
    // there is work (see runHelper).
    bool wantsHelper() const { return idleHelpers > 0 && canStartNext(); }

    // Whether the folder first in the queue may start (with the mutex held). While the read-ahead is full
    // only a folder that the walk needs before one already read ahead starts: one offered late, below a
    // folder the walk read itself. Without it the walk would read the whole of such a subtree itself.
    bool canStartNext() const
    {
        if (queue.empty() || ahead.anyAtLeast(maximumAhead))
            return false;
        return !full || queue.front().order < furthestStarted;
    }

    // Gives back the place of a folder read ahead (with the mutex held); returns whether to wake a helper.
    bool release(const FolderPrefetch& folder)
    {
        --ahead.folders;
        ahead.entries -= folder.resultEntries;
        if (folder.holdsDescriptor)
            --ahead.descriptors;
        if (full && ahead.allAtMost(resumeAhead)) {
            full = false;
            return wantsHelper();
        }
        return false;
    }

    void runHelper(const std::shared_ptr<Shared>& self);
    // With the mutex released.
    void wakeHelper(bool wake)
    {
        if (wake)
            helpersWake.notify_one();
    }

    const DiskScanOptions& options;
    std::size_t helperCount = 1;
    Held maximumAhead = maximumAheadOfAny;
    Held fullAhead = fullAheadOf(maximumAheadOfAny);
    Held resumeAhead = resumeAheadOf(maximumAheadOfAny);
    std::size_t disposalBatch = 1;
    std::size_t maximumDisposed = disposedBatches;
    std::mutex mutex;
    // Two wake-ups, so that a helper finishing a folder disturbs nobody who does not need it.
    std::condition_variable helpersWake;     // a folder to read, or a place ahead, became free
    std::condition_variable walkWake;        // the folder the walk waits for is read
    const FolderPrefetch* awaited = nullptr; // the folder the walk waits for
    std::vector<Queued> queue;               // a heap ordered by laterInWalk
    std::uint64_t sequence = 0;
    Held ahead;
    bool full = false;           // the read-ahead reached a limit: no folder starts until it drains
    std::string furthestStarted; // the order key of the folder latest in walk order that a helper started
    std::size_t idleHelpers = 0; // helpers waiting for `helpersWake`
    FileIdentitySet offered;     // folders whose subfolders were offered
    std::vector<FolderListing> disposed; // left by the walk, for a helper to drop
    std::atomic<bool> stopping{false};
};

FolderPrefetch::~FolderPrefetch()
{
    // Read ahead and never taken (the walk skipped the folder or dropped its parent): free its place.
    if (state == State::done) {
        bool wake = false;
        {
            const auto lock = lockSoon(shared->mutex);
            wake = shared->release(*this);
        }
        shared->wakeHelper(wake);
    }
}

void FolderPrefetcher::Shared::runHelper(const std::shared_ptr<Shared>& self)
{
    for (;;) {
        // Folders are dropped only with the mutex released: dropping one can drop the folders below it,
        // and each of those takes the mutex to give back its place.
        std::shared_ptr<FolderPrefetch> folder;
        std::vector<std::shared_ptr<FolderPrefetch>> passed;
        std::vector<FolderListing> done;
        bool passOn = false;
        {
            auto lock = lockSoon(mutex);
            while (!folder) {
                if (stopping)
                    break;
                if (disposed.size() >= disposalBatch) {
                    done.swap(disposed);
                    break;
                }
                if (!queue.empty() && !full && ahead.anyAtLeast(fullAhead))
                    full = true;
                if (!canStartNext()) {
                    ++idleHelpers;
                    helpersWake.wait(lock);
                    --idleHelpers;
                    continue;
                }
                std::pop_heap(queue.begin(), queue.end(), laterInWalk);
                auto candidate = queue.back().folder.lock();
                queue.pop_back();
                if (candidate && candidate->state == FolderPrefetch::State::pending) {
                    candidate->state = FolderPrefetch::State::running;
                    candidate->holdsDescriptor = true;
                    ++ahead.folders;
                    ++ahead.descriptors;
                    if (candidate->order > furthestStarted)
                        furthestStarted = candidate->order;
                    folder = std::move(candidate);
                    passOn = wantsHelper();
                } else if (candidate) {
                    passed.push_back(std::move(candidate));
                }
            }
        }
        wakeHelper(passOn); // more to read: the next resting helper
        if (!done.empty())
            continue; // dropped here, with the mutex released
        if (!folder)
            return;

        FolderListing listing;
        bool read = false;
        std::vector<Queued> subfolders;
        try {
            // The folder is opened inside its parent's descriptor, as the walk would; when the walk has
            // given that descriptor back, the folder is the walk's to reopen.
            if (const auto parent = folder->parent.lock(); parent && parent->isOpen()) {
                std::error_code error;
                auto handle = DirectoryHandle::openAt(parent->fd(), folder->name.c_str(), error);
                if (error)
                    listing.error = error.value();
                else
                    listing = readFolder(std::move(handle), folder->path, options, &stopping);
                listing.order = folder->order;
                // Out of descriptors says nothing about the folder: the walk opens it itself, and waits for
                // a descriptor if it must.
                read = !isOutOfDescriptors(listing.error);
            }
            bool firstVisit = false;
            if (read && listing.handle) {
                const auto lock = lockSoon(mutex);
                firstVisit = offered.insert(folder->identity);
            }
            // A folder met again (a bind mount, a loop back to an ancestor) is not read ahead below: the
            // walk skips it anyway, or offers its subfolders itself if it enters it.
            if (firstVisit)
                prepareSubfolders(self, listing, folder->path, subfolders);
            // Nothing is opened inside a folder without subfolders, and nothing more is read from it: its
            // descriptor goes now, so that it costs none while it waits.
            if (listing.handle && listing.complete && !listing.error &&
                std::none_of(listing.entries.begin(), listing.entries.end(), [](const FolderEntry& entry) {
                    return !entry.statError && entry.stat.isDirectory;
                })) {
                listing.handle.reset();
                folder->closedOnceRead = true;
            }
        } catch (...) {
            read = false; // out of memory and the like: the walk reads the folder itself
        }
        bool walkWaits = false;
        bool wake = false;
        {
            const auto lock = lockSoon(mutex);
            if (read) {
                folder->resultEntries = listing.entries.size();
                ahead.entries += folder->resultEntries;
                if (!listing.handle) {
                    folder->holdsDescriptor = false;
                    --ahead.descriptors;
                }
                folder->result = std::move(listing);
                folder->state = FolderPrefetch::State::done;
                push(subfolders);
                // This helper takes one of them itself.
                wake = subfolders.size() > 1 && wantsHelper();
            } else {
                folder->state = FolderPrefetch::State::skipped;
                wake = release(*folder);
            }
            walkWaits = awaited == folder.get();
        }
        if (walkWaits)
            walkWake.notify_one();
        wakeHelper(wake);
    }
}

FolderPrefetcher::FolderPrefetcher(const DiskScanOptions& options, unsigned helperCount,
                                   const ScanDescriptorBudget& descriptors)
    : m_shared(std::make_shared<Shared>(options))
{
    m_shared->helperCount = std::max(helperCount, 1u);
    m_shared->maximumAhead.descriptors = descriptors.readAhead;
    m_shared->fullAhead = fullAheadOf(m_shared->maximumAhead);
    m_shared->resumeAhead = resumeAheadOf(m_shared->maximumAhead);
    m_shared->disposalBatch = std::max<std::size_t>(descriptors.disposalBatch, 1);
    m_shared->maximumDisposed = disposedBatches * m_shared->disposalBatch;
    for (unsigned i = 0; i < m_shared->helperCount; ++i)
        m_helpers.emplace_back([shared = m_shared] { shared->runHelper(shared); });
}

FolderPrefetcher::~FolderPrefetcher()
{
    {
        const auto lock = lockSoon(m_shared->mutex);
        m_shared->stopping = true;
    }
    m_shared->helpersWake.notify_all();
    for (auto& helper : m_helpers)
        helper.join();
    // What the walk left and no helper dropped may hold read-ahead folders, which hold the shared state.
    auto disposed = std::move(m_shared->disposed);
}

void FolderPrefetcher::dispose(FolderListing&& listing)
{
    // Collected here and handed over a batch at a time: one lock of the shared state for a batch.
    m_leaving.push_back(std::move(listing));
    if (m_leaving.size() < m_shared->disposalBatch)
        return;
    bool wake = false;
    {
        const auto lock = lockSoon(m_shared->mutex);
        auto& disposed = m_shared->disposed;
        if (disposed.size() + m_leaving.size() <= m_shared->maximumDisposed) {
            if (disposed.empty()) {
                disposed.swap(m_leaving);
            } else {
                std::move(m_leaving.begin(), m_leaving.end(), std::back_inserter(disposed));
                m_leaving.clear(); // moved-from listings, nothing left to free here
            }
            // A busy helper drops the batches when it next looks for work; a resting one is woken only once
            // they pile up.
            wake = m_shared->idleHelpers > 0 && disposed.size() >= m_shared->maximumDisposed / 2;
        }
    }
    m_leaving.clear(); // not handed over when the helpers are held up (a stalled mount): dropped here
    m_leaving.reserve(m_shared->disposalBatch);
    if (wake)
        m_shared->helpersWake.notify_one();
}

void FolderPrefetcher::closeDisposed()
{
    std::vector<FolderListing> waiting;
    {
        const auto lock = lockSoon(m_shared->mutex);
        waiting.swap(m_shared->disposed);
    }
    waiting.clear();
    m_leaving.clear();
}

void FolderPrefetcher::offerSubfolders(FolderListing& listing, const std::string& path,
                                       const FileIdentity& identity)
{
    std::vector<Shared::Queued> subfolders;
    m_shared->prepareSubfolders(m_shared, listing, path, subfolders);
    bool wake = false;
    {
        const auto lock = lockSoon(m_shared->mutex);
        m_shared->offered.insert(identity);
        m_shared->push(subfolders);
        wake = m_shared->wantsHelper();
    }
    m_shared->wakeHelper(wake);
}

std::optional<FolderListing> FolderPrefetcher::take(FolderEntry& entry)
{
    const auto folder = std::move(entry.prefetch);
    if (!folder)
        return std::nullopt;
    std::optional<FolderListing> listing;
    bool wake = false;
    {
        auto lock = lockSoon(m_shared->mutex);
        if (folder->state == FolderPrefetch::State::pending) {
            folder->state = FolderPrefetch::State::claimed;
            return std::nullopt;
        }
        m_shared->awaited = folder.get();
        m_shared->walkWake.wait(lock, [&] { return folder->state != FolderPrefetch::State::running; });
        m_shared->awaited = nullptr;
        if (folder->state != FolderPrefetch::State::done)
            return std::nullopt;
        folder->state = FolderPrefetch::State::taken;
        wake = m_shared->release(*folder);
        listing = std::move(folder->result);
    }
    listing->readAhead = folder;
    m_shared->wakeHelper(wake);
    // A folder removed or replaced since it was read is read again by the walk, which then fails, or finds,
    // as it would have without reading ahead: its name in its parent must still lead to the folder read.
    // Where the parent's descriptor is gone, a folder that was removed has no links left.
    if (const auto parent = folder->parent.lock(); parent && parent->isOpen()) {
        FileStat now;
        if (statAt(parent->fd(), folder->name.c_str(), now) || !now.isDirectory ||
            !(now.identity == folder->identity))
            return std::nullopt;
    } else if (listing->handle && listing->handle->isOpen()) {
        struct stat status
        {};
        if (::fstat(listing->handle->fd(), &status) == 0 && status.st_nlink == 0)
            return std::nullopt;
    } else if (folder->closedOnceRead) {
        return std::nullopt;
    }
    // The record goes with the listing, as long as the walk is in the folder; its path is of no more use,
    // and the folders of a deep chain would otherwise keep one each, as long as the chain.
    std::string().swap(folder->path);
    std::string().swap(folder->name);
    return listing;
}

} // namespace brimvale
