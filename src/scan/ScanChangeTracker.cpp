#include "scan/ScanChangeTracker.h"

#include "base/HomeDirectory.h"
#include "base/NormalizedSelection.h"
#include "platform/XdgFolders.h"
#include "scan/ScanIndexDatabase.h"
#include "scan/StartupDisk.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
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

/// The folder that holds a standardised path ("/" for "/" itself), as a view of its text.
std::string_view holdingFolder(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string_view::npos ? path.substr(0, 1) : path.substr(0, slash);
}

bool isInsideAny(std::string_view path, const std::vector<std::filesystem::path>& folders)
{
    return std::any_of(folders.begin(), folders.end(), [&](const std::filesystem::path& folder) {
        return isSameOrInsideText(path, folder.native());
    });
}

} // namespace

bool ScanChangeTracker::ComponentOrder::operator()(std::string_view left, std::string_view right) const
{
    // Byte by byte, with the separator before every other byte: a component ends before any longer one
    // that begins with it. The common beginning, thousands of bytes deep in a tree, is skipped a block at
    // a time.
    const std::size_t common = std::min(left.size(), right.size());
    constexpr std::size_t block = 64;
    std::size_t at = 0;
    while (at + block <= common && std::memcmp(left.data() + at, right.data() + at, block) == 0)
        at += block;
    while (at < common && left[at] == right[at])
        ++at;
    if (at == common)
        return left.size() < right.size();
    const auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c); };
    return rank(left[at]) < rank(right[at]);
}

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
        m_dirty.insert(m_root->native());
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
        for (const auto& prefix : disk.excludedPathPrefixes)
            m_excludedPrefixes.push_back(standardizedPath(prefix));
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
    if (!m_root)
        return;
    const bool full = std::any_of(batch.begin(), batch.end(), [](const FileSystemEvent& event) {
        return (event.flags & fullRefreshFlags) != 0;
    });
    if (full) {
        record(*m_root);
        return;
    }
    bool recorded = false;
    // A burst comes from one folder at a time (a folder emptied): the folder just added needs no second
    // look. It views the path of its event, which the batch keeps.
    std::string_view lastFolder;
    for (const auto& event : batch) {
        std::string standardized;
        std::string_view path = event.path;
        if (!isInNormalForm(path)) {
            standardized = standardizedPath(event.path).native();
            path = standardized;
        }
        if (isInsideAny(path, m_applicationFolders) || isInsideAny(path, m_excludedPrefixes))
            continue;
        if (m_ownChanges && m_ownChanges->isOwn(path))
            continue;
        const auto folder = event.flags & FileSystemEvent::changedBeforeWatched ? path : holdingFolder(path);
        if (folder == lastFolder)
            continue;
        if (add(folder)) {
            recorded = true;
            lastFolder = standardized.empty() ? folder : std::string_view();
        }
    }
    if (recorded)
        report();
}

void ScanChangeTracker::record(const std::filesystem::path& folder)
{
    if (m_root && add(standardizedPath(folder).native()))
        report();
}

void ScanChangeTracker::record(const std::vector<std::filesystem::path>& folders)
{
    if (!m_root)
        return;
    bool recorded = false;
    for (const auto& folder : folders)
        recorded = add(standardizedPath(folder).native()) || recorded;
    if (recorded)
        report();
}

bool ScanChangeTracker::add(std::string_view folder)
{
    if (!isSameOrInsideText(folder, m_root->native()))
        return false;
    // No member lies inside another, so of the members at or before the folder, only the last can hold
    // it: anything between a holding member and the folder would lie inside that member. The members
    // inside the folder follow it directly; the first of them, cut back to the folder, becomes it, so that
    // a tree removed from the bottom up copies no path.
    auto next = m_dirty.lower_bound(folder);
    if (next != m_dirty.end() && *next == folder)
        return true;
    if (next != m_dirty.begin() && isSameOrInsideText(folder, *std::prev(next)))
        return true;
    decltype(m_dirty)::node_type absorbed;
    while (next != m_dirty.end() && isSameOrInsideText(*next, folder)) {
        if (absorbed)
            next = m_dirty.erase(next);
        else
            absorbed = m_dirty.extract(next++);
    }
    if (!absorbed) {
        m_dirty.emplace_hint(next, folder);
        return true;
    }
    absorbed.value().resize(folder.size());
    m_dirty.insert(next, std::move(absorbed));
    return true;
}

std::set<std::filesystem::path> ScanChangeTracker::dirty() const
{
    return {m_dirty.begin(), m_dirty.end()};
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
