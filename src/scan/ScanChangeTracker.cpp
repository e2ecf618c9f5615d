#include "scan/ScanChangeTracker.h"

#include "base/NormalizedSelection.h"
#include "scan/ScanIndexDatabase.h"

#include <chrono>

namespace brimvale {

ScanChangeTracker::ScanChangeTracker() = default;

// Destroying the stream joins its thread and drops any batch still queued, so nothing reaches a tracker
// that is gone, and no callback is called from here.
ScanChangeTracker::~ScanChangeTracker() = default;

std::filesystem::path ScanChangeTracker::indexFolder()
{
    return standardizedPath(ScanIndexDatabase::defaultIndexPath().parent_path());
}

void ScanChangeTracker::start(const std::filesystem::path& root, bool markRootChanged, ChangeHandler onChange)
{
    m_stream.reset();
    m_root = standardizedPath(root);
    m_onChange = std::move(onChange);
    m_indexFolder = indexFolder();
    m_dirty.clear();
    if (markRootChanged)
        m_dirty.insert(*m_root);
    report();

    FileSystemEventStream::Options options;
    options.roots = {*m_root};
    options.latency = std::chrono::seconds(1);
    options.watchRoot = true;
    options.fileEvents = true;
    // Writing the index would otherwise keep the stream busy during every scan below the root; the
    // paths are ignored in `handleEvents` as well.
    options.excludedFolders = {m_indexFolder};
    m_stream = std::make_unique<FileSystemEventStream>();
    if (!m_stream->start(std::move(options),
                         [this](std::vector<FileSystemEvent> batch) { handleEvents(batch); })) {
        m_stream.reset();
        record(*m_root);
    }
}

void ScanChangeTracker::handleEvents(const std::vector<FileSystemEvent>& batch)
{
    bool full = false;
    for (const auto& event : batch)
        full = full || (event.flags & fullRefreshFlags) != 0;
    if (full && m_root) {
        record(*m_root);
        return;
    }
    for (const auto& event : batch) {
        const auto path = standardizedPath(event.path);
        if (!m_indexFolder.empty() && isSameOrInside(path, m_indexFolder))
            continue;
        record(path.parent_path());
    }
}

void ScanChangeTracker::record(const std::filesystem::path& folder)
{
    if (!m_root)
        return;
    const auto path = standardizedPath(folder);
    if (!isSameOrInside(path, *m_root))
        return;

    // The same outcome as reducing the set with normalizedSelection after every insert, without walking
    // the whole set for each path of a large batch: a folder inside a member changes nothing, and a new
    // member absorbs the members inside it. Paths compare element by element, so those members sort
    // directly after it.
    bool covered = false;
    for (auto ancestor = path;; ancestor = ancestor.parent_path()) {
        if (m_dirty.count(ancestor)) {
            covered = true;
            break;
        }
        if (ancestor == *m_root || ancestor == ancestor.parent_path())
            break;
    }
    if (!covered) {
        auto inside = m_dirty.upper_bound(path);
        while (inside != m_dirty.end() && isSameOrInside(*inside, path))
            inside = m_dirty.erase(inside);
        m_dirty.insert(path);
    }
    report();
}

std::vector<std::filesystem::path> ScanChangeTracker::takeDirty()
{
    std::vector<std::filesystem::path> folders(m_dirty.begin(), m_dirty.end());
    m_dirty.clear();
    report();
    return folders;
}

void ScanChangeTracker::stop()
{
    m_stream.reset();
    m_root.reset();
    m_dirty.clear();
    report();
}

void ScanChangeTracker::report()
{
    // A copy: the handler may restart or stop the tracker, which replaces the installed one.
    if (auto handler = m_onChange)
        handler(m_dirty.size());
}

} // namespace brimvale
