#include "deletion/FileDeleter.h"

#include "base/FileHash.h"
#include "base/HomeDirectory.h"
#include "base/NormalizedSelection.h"
#include "platform/FileStat.h"
#include "platform/ItemRemoval.h"
#include "platform/Trash.h"
#include "platform/Volumes.h"

#include <array>
#include <sys/stat.h>
#include <unordered_set>

namespace brimvale {

using DeletionError = FileDeleter::DeletionError;

FileDeleter::DeletionError::DeletionError(Reason reason, QString message)
    : BrimvaleError(std::move(message)), m_reason(reason)
{}

FileDeleter::DeletionError FileDeleter::DeletionError::runningApplication(const QString& applicationName)
{
    return {Reason::runningApplication,
            QStringLiteral("Close ") + applicationName + QStringLiteral(" before cleaning its files.")};
}

FileDeleter::DeletionError FileDeleter::DeletionError::unsafePath()
{
    return {
        Reason::unsafePath,
        QStringLiteral("This path is protected or outside the selected folder. Scan again before deleting.")};
}

FileDeleter::DeletionError FileDeleter::DeletionError::changedDuplicate()
{
    return {Reason::changedDuplicate, QStringLiteral("The duplicate or its retained copy changed or is "
                                                     "unavailable. Scan for duplicates again.")};
}

namespace {

// Below the home folder: refused as exactly themselves (what they hold is judged by the other rules).
constexpr std::array protectedFolders{
    "",
    "Library",
    "Library/Application Support",
    "Library/Containers",
    ".config",
    ".local",
    ".local/share",
    ".local/state",
    ".cache",
    ".var",
    ".var/app",
    "snap",
    ".local/share/Trash",
    ".local/share/Trash/files",
    ".local/share/Trash/info",
};
// Below the home folder: refused with everything inside.
constexpr std::array protectedTrees{".ssh", ".gnupg", ".local/share/keyrings", ".password-store", ".pki"};

std::filesystem::path resolvedPath(const std::filesystem::path& path, std::error_code& error)
{
    return standardizedPath(std::filesystem::weakly_canonical(path, error));
}

/// What `path` names, links followed; absent when it cannot be read.
std::optional<FileIdentity> identityOf(const std::filesystem::path& path)
{
    struct stat info
    {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

/// The protected folders compared as folders on disk, not as text: one that the user keeps elsewhere and
/// links into place, or that a bind mount shows again inside an allowed folder, is still the same folder.
/// True when `target` (its links resolved) is one of them, or lies inside a protected tree.
bool isProtectedOnDisk(const std::filesystem::path& target, const std::filesystem::path& home)
{
    std::unordered_set<FileIdentity, FileIdentityHash> folders;
    std::unordered_set<FileIdentity, FileIdentityHash> trees;
    for (const char* folder : protectedFolders) {
        if (const auto identity = identityOf(home / folder))
            folders.insert(*identity);
    }
    for (const char* tree : protectedTrees) {
        if (const auto identity = identityOf(home / tree))
            trees.insert(*identity);
    }
    bool itself = true;
    for (auto path = target;; path = path.parent_path()) {
        FileStat info;
        if (!statPath(path, info) && (trees.count(info.identity) || (itself && folders.count(info.identity))))
            return true;
        if (path == path.parent_path())
            return false;
        itself = false;
    }
}

bool isStrictlyInside(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    return path != folder && isSameOrInside(path, folder);
}

std::filesystem::path locationOf(const std::filesystem::path& item, std::error_code& error)
{
    const auto parent = resolvedPath(item.parent_path(), error);
    return parent / item.filename();
}

/// The path test of a target whose links are already resolved.
bool isAllowedTarget(const std::filesystem::path& target,
                     const std::vector<std::filesystem::path>& allowedRoots)
{
    std::error_code error;
    auto home = resolvedPath(realHomeDirectory(), error);
    if (error)
        home = standardizedPath(realHomeDirectory());

    for (const char* folder : protectedFolders) {
        if (target == standardizedPath(home / folder))
            return false;
    }
    for (const char* tree : protectedTrees) {
        if (isSameOrInside(target, home / tree))
            return false;
    }
    if (isProtectedOnDisk(target, home))
        return false;

    bool allowed = false;
    for (const auto& root : allowedRoots) {
        // Resolving would read a relative root against the working folder, which is no folder the user chose.
        if (!root.is_absolute())
            continue;
        std::error_code rootError;
        const auto resolvedRoot = resolvedPath(root, rootError);
        // The file system's root grants nothing: "allowed anywhere" is never what a caller means.
        if (rootError || !resolvedRoot.is_absolute() || resolvedRoot == "/")
            continue;
        if (isStrictlyInside(target, resolvedRoot)) {
            allowed = true;
            break;
        }
    }
    if (!allowed)
        return false;

    // An item that is, or holds, a mount point would take another file system with it.
    for (const auto& mount : readMountInfo()) {
        if (isSameOrInside(mount.mountPoint, target))
            return false;
    }
    return true;
}

/// The items of a run as they were before anything was done: where they lie (their folders' links
/// resolved, the items themselves not followed) and which files they are. Sets, so that a duplicate
/// clean-up of thousands of copies costs one look-up per folder of each keeper, not one per item.
struct RunMembers
{
    std::unordered_set<std::string> locations;
    std::unordered_set<FileIdentity, FileIdentityHash> identities;
};

RunMembers snapshotMembers(const std::vector<std::filesystem::path>& items)
{
    RunMembers members;
    for (const auto& item : items) {
        std::error_code error;
        const auto location = locationOf(item, error);
        if (error)
            continue;
        members.locations.insert(location.string());
        FileStat info;
        if (!statPath(location, info))
            members.identities.insert(info.identity);
    }
    return members;
}

/// Refuses a copy unless another, unchanged copy certainly survives the run. The keeper is compared by
/// identity, not by text: a hard link, a second path or a bind mount of the copy itself is no keeper, and
/// neither is a keeper that is, or lies inside, any item of this run, processed or not.
void verifyDuplicate(const std::filesystem::path& item, const FileIdentity& itemIdentity,
                     const FileDeleter::DuplicateVerification& verification, const RunMembers& members,
                     const std::stop_token& stop)
{
    // One spelling of the keeper for every step: with ".." after a link, the kernel's reading of the path and
    // the standardised one name different files, and the file hashed must be the file checked against the
    // run.
    const auto keeperPath = standardizedPath(verification.keeper);
    FileStat keeper;
    if (const auto error = statPath(keeperPath, keeper)) {
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
            throw DeletionError::changedDuplicate();
        throw SystemError(error.value());
    }
    if (!keeper.isRegularFile || keeper.isSymbolicLink || keeper.identity == itemIdentity)
        throw DeletionError::changedDuplicate();

    std::error_code error;
    const auto keeperLocation = locationOf(keeperPath, error);
    if (error)
        throw SystemError(error.value());
    // The keeper and each of its folders, by text and by identity, so that a member reached through
    // another path (a hard link, a bind mount) is seen too.
    for (auto folder = keeperLocation; !folder.empty(); folder = folder.parent_path()) {
        if (members.locations.count(folder.string()))
            throw DeletionError::changedDuplicate();
        FileStat info;
        if (!statPath(folder, info) && members.identities.count(info.identity))
            throw DeletionError::changedDuplicate();
        if (folder == folder.parent_path())
            break;
    }

    if (sha256HexOfFile(keeperPath, stop) != verification.sha256)
        throw DeletionError::changedDuplicate();
    // The keeper hashed must be the keeper checked: a swap for a link to the copy would hash the copy.
    FileStat keeperAfter;
    if (statPath(keeperPath, keeperAfter) || keeperAfter.identity != keeper.identity ||
        !keeperAfter.isRegularFile)
        throw DeletionError::changedDuplicate();
    if (sha256HexOfFile(item, stop) != verification.sha256)
        throw DeletionError::changedDuplicate();
}

struct ItemContext
{
    bool permanent = false;
    const std::vector<std::filesystem::path>& allowedRoots;
    const RunMembers& members;
    const FileDeleter::RunningApplicationsSource* runningApplications = nullptr; ///< null: no protection
    const std::stop_token& stop;
};

/// Checks and removes one item; returns its path in the Trash after a move. Throws the item's failure.
/// `logicalBytes` and `measured` report the size taken just before the act.
std::optional<std::filesystem::path> processItem(const std::filesystem::path& item,
                                                 const FileDeleter::DuplicateVerification* verification,
                                                 const ItemContext& context,
                                                 std::optional<std::int64_t>& logicalBytes, bool& measured)
{
    if (context.runningApplications) {
        const auto applications = (*context.runningApplications)();
        if (const auto owner = RunningApplication::owner(item, applications))
            throw DeletionError::runningApplication(*owner);
    }
    if (context.stop.stop_requested())
        throw CancellationError();
    if (!FileDeleter::isDeletionAllowed(item, context.allowedRoots))
        throw DeletionError::unsafePath();

    // From here on the item is reached only through its parent, opened without following any link, so a
    // folder on the way that is swapped for a link after the checks cannot redirect the act.
    std::error_code error;
    const auto parentPath = resolvedPath(item.parent_path(), error);
    if (error)
        throw SystemError(error.value());
    auto parent = openFolderWithoutLinks(parentPath, error);
    if (error)
        throw SystemError(error.value());
    const auto name = item.filename().string();
    // The path test once more, on the folder just opened: the test above resolved the path on its own, and a
    // folder on the way swapped for a link in between would have the act land where nothing was judged.
    // The opened path has no links (no step followed one), so its text is what the descriptor reached.
    if (!isAllowedTarget(parentPath / name, context.allowedRoots))
        throw DeletionError::unsafePath();
    FileStat info;
    if (const auto statError = statAt(parent.fd(), name.c_str(), info))
        throw SystemError(statError.value());
    FileStat parentInfo;
    if (const auto statError = statAt(parent.fd(), ".", parentInfo))
        throw SystemError(statError.value());
    if (info.isSymbolicLink || info.identity.device != parentInfo.identity.device)
        throw DeletionError::unsafePath();

    if (verification)
        verifyDuplicate(parentPath / name, info.identity, *verification, context.members, context.stop);

    logicalBytes = CleanupOperation::logicalSize(parentPath / name, context.stop);
    measured = true;
    if (context.stop.stop_requested())
        throw CancellationError();

    if (context.permanent) {
        if (const auto removeError = removeItemAt(parent.fd(), name, info.identity.device))
            throw SystemError(removeError.value());
        // An item purged from the Trash takes its record along.
        Trash::forgetRemovedItem(parent.fd(), name);
        return std::nullopt;
    }
    return Trash::moveToTrash(parent.fd(), parentPath, name);
}

FileDeleter::FailedDeletion failureOf(const std::filesystem::path& item, std::exception_ptr exception)
{
    using Kind = FileDeleter::FailedDeletion::Kind;
    try {
        std::rethrow_exception(exception);
    } catch (const DeletionError& error) {
        static constexpr Kind kinds[] = {Kind::runningApplication, Kind::unsafePath, Kind::changedDuplicate};
        return {item, kinds[static_cast<int>(error.reason())], error.message()};
    } catch (const CancellationError& error) {
        return {item, Kind::cancelled, error.message()};
    } catch (const BrimvaleError& error) {
        return {item, Kind::failed, error.message()};
    } catch (const std::exception& error) {
        return {item, Kind::failed, QString::fromLocal8Bit(error.what())};
    }
}

} // namespace

FileDeleter::FileDeleter(CleanupHistoryStore* history, RunningApplicationsSource runningApplications)
    : m_history(history), m_runningApplications(std::move(runningApplications))
{}

FileDeleter::DeletionResult FileDeleter::deleteItems(const std::vector<std::filesystem::path>& urls,
                                                     bool permanent,
                                                     const std::vector<std::filesystem::path>& allowedRoots,
                                                     const DuplicateVerifications& duplicateVerifications,
                                                     const QString& source, bool protectRunningApplications,
                                                     const Progress& progress, std::stop_token stop)
{
    std::lock_guard lock(m_mutex);
    CleanupOperation operation;
    operation.id = QUuid::createUuid();
    operation.startedAt = QDateTime::currentDateTimeUtc();
    operation.source = source;
    operation.permanent = permanent;

    // The volumes of the items as the caller passed them, before the selection is reduced.
    const auto volumes = CleanupOperation::volumeURLs(urls);
    std::vector<std::optional<std::int64_t>> freeBefore;
    for (const auto& volume : volumes)
        freeBefore.push_back(CleanupOperation::freeSpace(volume));

    std::vector<std::filesystem::path> items;
    for (const auto& item : normalizedSelection(urls))
        items.push_back(standardizedPath(item));
    std::map<std::filesystem::path, const DuplicateVerification*> verifications;
    for (const auto& [path, verification] : duplicateVerifications)
        verifications[standardizedPath(path)] = &verification;
    // Taken before anything moves, so a keeper inside an item already trashed in this run is still seen.
    const auto members = verifications.empty() ? RunMembers() : snapshotMembers(items);
    const ItemContext context{permanent, allowedRoots, members,
                              protectRunningApplications ? &m_runningApplications : nullptr, stop};

    DeletionResult result;
    const int total = static_cast<int>(items.size());
    for (int index = 0; index < total; ++index) {
        const auto& item = items[static_cast<std::size_t>(index)];
        const auto found = verifications.find(item);
        const DuplicateVerification* verification = found == verifications.end() ? nullptr : found->second;
        CleanupOperation::Item record{item, std::nullopt, std::nullopt, std::nullopt};
        std::optional<std::int64_t> logicalBytes;
        bool measured = false;
        try {
            record.trashPath = processItem(item, verification, context, logicalBytes, measured);
            record.logicalBytes = logicalBytes;
            result.successfulDeletions.push_back(item);
            result.processedBytes += logicalBytes.value_or(0);
        } catch (...) {
            auto failure = failureOf(item, std::current_exception());
            record.error = failure.error;
            if (measured)
                record.logicalBytes = logicalBytes;
            result.failedDeletions.push_back(std::move(failure));
        }
        operation.items.push_back(std::move(record));
        if (progress)
            progress(index + 1, total);
    }

    for (std::size_t i = 0; i < volumes.size(); ++i)
        operation.volumes.push_back({volumes[i], freeBefore[i], CleanupOperation::freeSpace(volumes[i])});
    operation.finishedAt = QDateTime::currentDateTimeUtc();

    if (m_history && !operation.items.empty()) {
        try {
            m_history->appendOperation(operation);
        } catch (const BrimvaleError& error) {
            result.historyError =
                QStringLiteral("Cleanup finished, but its history could not be saved: ") + error.message();
        } catch (const std::exception& error) {
            result.historyError = QStringLiteral("Cleanup finished, but its history could not be saved: ") +
                                  QString::fromLocal8Bit(error.what());
        }
    }
    result.operation = std::move(operation);
    return result;
}

bool FileDeleter::isDeletionAllowed(const std::filesystem::path& url,
                                    const std::vector<std::filesystem::path>& allowedRoots)
{
    if (!url.is_absolute())
        return false;
    std::error_code error;
    const auto target = resolvedPath(url, error);
    if (error)
        return false;
    return isAllowedTarget(target, allowedRoots);
}

std::span<const char* const> FileDeleter::protectedExactPaths()
{
    return ::brimvale::protectedFolders;
}

std::span<const char* const> FileDeleter::protectedSubtrees()
{
    return ::brimvale::protectedTrees;
}

} // namespace brimvale
