#include "scan/ScanChangeTracker.h"

#include "base/HomeDirectory.h"
#include "base/NormalizedSelection.h"
#include "platform/XdgFolders.h"
#include "scan/ScanIndexDatabase.h"
#include "scan/StartupDisk.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace brimvale {
namespace {

/// Whether a folder that became a mount after the watch started holds a file system the startup disk
/// covers. A mount the table does not name (gone again) is not entered.
bool startupDiskCovers(const ScanChangeTracker::MountTable& table, const std::filesystem::path& mountPoint)
{
    const auto mounts = table.read();
    const auto point = mountPoint.lexically_normal();
    // Later lines of the table mount over earlier ones.
    const auto found = std::find_if(mounts.rbegin(), mounts.rend(), [&](const MountEntry& mount) {
        return mount.mountPoint.lexically_normal() == point;
    });
    return found != mounts.rend() && !isLeftOutOfStartupDisk(*found, table.isRemovable);
}

} // namespace

ScanChangeTracker::ScanChangeTracker()
    : m_mountTable{readMountInfo, isRemovableMedia}, m_budget(InotifyWatchBudget::application()),
      m_ownChanges(OwnFileChanges::application())
{}

// Destroying the stream joins its thread and drops any batch still queued, so nothing reaches a tracker
// that is gone, and no callback is called from here.
ScanChangeTracker::~ScanChangeTracker() = default;

std::filesystem::path ScanChangeTracker::indexFolder()
{
    return standardizedPath(ScanIndexDatabase::defaultIndexPath().parent_path());
}

std::vector<std::filesystem::path> ScanChangeTracker::applicationFolders()
{
    // The settings file is written again whenever a scan is recorded in the history or a tab is chosen; the
    // index whenever a refresh merges. Neither is a change of the user's.
    return {indexFolder(), standardizedPath(xdgConfigHome() / "Brimvale")};
}

void ScanChangeTracker::start(const std::filesystem::path& root, bool markRootChanged, ChangeHandler onChange)
{
    m_stream.reset();
    m_root = standardizedPath(root);
    m_onChange = std::move(onChange);
    m_applicationFolders = applicationFolders();
    m_excludedPrefixes.clear();
    m_dirty.clear();
    if (markRootChanged)
        m_dirty.insert(*m_root);
    report();
    setCoverage({});

    FileSystemEventStream::Options options;
    options.roots = {*m_root};
    options.latency = std::chrono::seconds(1);
    options.watchRoot = true;
    options.fileEvents = true;
    // Writing the index would otherwise keep the stream busy during every scan below the root; the
    // paths are ignored in `handleEvents` as well.
    options.excludedFolders = m_applicationFolders;
    // A scan without hidden items holds none of them: changes there are none of its business, and their
    // folders (caches, often thousands) would take watches from the folders the scan does hold.
    options.skipHidden = m_skipHidden;
    options.budget = m_budget;
    // When the budget does not stretch to the whole root, the user's own files are the likeliest to change
    // while the application is open.
    options.watchFirst = realHomeDirectory();
    options.walkBeside = std::exchange(m_walkBeside, nullptr);
    options.beforeWatch = m_beforeWatch;
    if (*m_root == "/") {
        // Only what the scan of the whole disk covered: measuring nothing, the startup disk's exclusions
        // come from the mount table alone.
        const StartupDisk disk =
            startupDiskFrom(m_mountTable.read(), m_mountTable.isRemovable,
                            [](const std::filesystem::path&) { return std::optional<VolumeCapacity>(); });
        m_excludedPrefixes.assign(disk.excludedPathPrefixes.begin(), disk.excludedPathPrefixes.end());
        options.excludedFolders.insert(options.excludedFolders.end(), m_excludedPrefixes.begin(),
                                       m_excludedPrefixes.end());
        options.entersMount = [table = m_mountTable](const std::filesystem::path& mountPoint) {
            return startupDiskCovers(table, mountPoint);
        };
    }
    m_stream = std::make_unique<FileSystemEventStream>();
    if (!m_stream->start(
            std::move(options), [this](std::vector<FileSystemEvent> batch) { handleEvents(batch); },
            [this](const FileSystemEventStream::Coverage& coverage) { setCoverage(coverage); })) {
        m_stream.reset();
        record(*m_root);
    }
}

void ScanChangeTracker::setChangeHandler(ChangeHandler onChange)
{
    m_onChange = std::move(onChange);
    report();
}

void ScanChangeTracker::takeSettingsFrom(const ScanChangeTracker& other)
{
    m_budget = other.m_budget;
    m_ownChanges = other.m_ownChanges;
    m_mountTable = other.m_mountTable;
    m_beforeWatch = other.m_beforeWatch;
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
        if (std::any_of(m_applicationFolders.begin(), m_applicationFolders.end(),
                        [&](const std::filesystem::path& folder) { return isSameOrInside(path, folder); }))
            continue;
        if (m_ownChanges && m_ownChanges->isOwn(path.native()))
            continue;
        if (std::any_of(m_excludedPrefixes.begin(), m_excludedPrefixes.end(),
                        [&](const std::filesystem::path& prefix) { return isSameOrInside(path, prefix); }))
            continue;
        record(event.flags & FileSystemEvent::changedBeforeWatched ? path : path.parent_path());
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
    setCoverage({});
}

void ScanChangeTracker::setCoverage(FileSystemEventStream::Coverage coverage)
{
    if (coverage == m_coverage)
        return;
    m_coverage = std::move(coverage);
    if (auto handler = m_onCoverage)
        handler(m_coverage);
}

void ScanChangeTracker::report()
{
    // A copy: the handler may restart or stop the tracker, which replaces the installed one.
    if (auto handler = m_onChange)
        handler(m_dirty.size());
}

} // namespace brimvale
