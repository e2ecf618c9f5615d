#include "deletion/DeletionRules.h"

#include "base/HomeDirectory.h"
#include "base/NormalizedSelection.h"
#include "deletion/EnclosingFolders.h"
#include "platform/Trash.h"

#include <array>
#include <fcntl.h>
#include <sys/stat.h>

namespace brimvale {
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

std::string resolvedText(const std::filesystem::path& path, std::error_code& error)
{
    return standardizedPath(std::filesystem::weakly_canonical(path, error)).string();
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

/// Where `relative` below the resolved `home` really is, links resolved; absent when it does not exist.
/// Resolving costs a look-up per component of the whole path, so that is done only when a component below
/// home is a link.
std::optional<std::string> realLocation(const std::string& home, const char* relative)
{
    auto path = std::filesystem::path(home);
    for (const auto& part : std::filesystem::path(relative)) {
        path /= part;
        FileStat info;
        if (statPath(path, info))
            return std::nullopt;
        if (info.isSymbolicLink) {
            std::error_code error;
            const auto real = std::filesystem::canonical(std::filesystem::path(home) / relative, error);
            if (error)
                return std::nullopt;
            return standardizedPath(real).string();
        }
    }
    return path.string();
}

bool isStrictlyInside(const std::string& path, const std::string& folder)
{
    return path != folder && isSameOrInsideText(path, folder);
}

} // namespace

DeletionRules::DeletionRules(const std::vector<std::filesystem::path>& allowedRoots)
    : m_mounts(readMountInfo())
{
    std::error_code error;
    auto home = resolvedText(realHomeDirectory(), error);
    if (error)
        home = standardizedPath(realHomeDirectory()).string();

    // The Trash the service moves items to, wherever the data folder is: deleting it, or a folder that
    // holds it, would lose everything the user ever trashed. What lies in it may go.
    const auto trash = Trash::homeTrash();
    {
        std::error_code trashError;
        m_trash = resolvedText(trash, trashError);
        if (trashError)
            m_trash = standardizedPath(trash).string();
        addHolders(m_trash);
    }
    // As text below the resolved home and Trash, as the user names them; as folders on disk by identity.
    std::vector<std::filesystem::path> exact{std::filesystem::path(m_trash) / "files",
                                             std::filesystem::path(m_trash) / "info"};
    for (const char* folder : protectedFolders)
        exact.push_back(standardizedPath(std::filesystem::path(home) / folder));
    for (const auto& folder : exact) {
        m_exactFolders.push_back(folder.string());
        if (const auto identity = identityOf(folder))
            m_exactIdentities.insert(*identity);
    }

    for (const char* tree : protectedTrees) {
        const auto named = standardizedPath(std::filesystem::path(home) / tree);
        m_trees.push_back(named.string());
        if (const auto identity = identityOf(named))
            m_treeIdentities.insert(*identity);
        if (const auto real = realLocation(home, tree)) {
            m_realTrees.push_back(*real);
            // Deleting any folder that holds the tree deletes the tree.
            addHolders(*real);
        }
    }

    for (const auto& root : allowedRoots) {
        // Resolving would read a relative root against the working folder, which is no folder the user chose.
        if (!root.is_absolute())
            continue;
        std::error_code rootError;
        auto resolved = resolvedText(root, rootError);
        // The file system's root grants nothing: "allowed anywhere" is never what a caller means.
        if (rootError || resolved.empty() || resolved.front() != '/' || resolved == "/")
            continue;
        m_roots.push_back({standardizedPath(root).string(), std::move(resolved)});
    }
}

void DeletionRules::addHolders(const std::string& folderPath)
{
    DirectoryHandle folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen())
        return;
    // Walks that meet a folder seen before stop there: what lies above it is in the set already.
    const auto holders =
        enclosingFolders(folder.fd(), folderPath, m_mounts, [this](const FileIdentity& identity) {
            return m_holderIdentities.count(identity) > 0;
        });
    m_holderIdentities.insert(holders.begin(), holders.end());
}

std::filesystem::path DeletionRules::folderToOpen(const std::filesystem::path& item,
                                                  std::error_code& error) const
{
    error = {};
    const auto folder = standardizedPath(item.parent_path()).string();
    // The deepest root that holds the item by name wins: its own links are the ones the caller chose.
    const Root* best = nullptr;
    bool byGivenName = false;
    for (const auto& root : m_roots) {
        for (const bool given : {true, false}) {
            const auto& text = given ? root.given : root.resolved;
            if (isSameOrInsideText(folder, text) &&
                (!best || text.size() > (byGivenName ? best->given : best->resolved).size())) {
                best = &root;
                byGivenName = given;
            }
        }
    }
    if (best) {
        const auto& text = byGivenName ? best->given : best->resolved;
        return standardizedPath(std::filesystem::path(best->resolved) /
                                std::string_view(folder).substr(std::min(folder.size(), text.size() + 1)));
    }
    const auto resolved = std::filesystem::canonical(folder, error);
    if (error)
        return {};
    return standardizedPath(resolved);
}

bool DeletionRules::allowsPath(const std::filesystem::path& target) const
{
    return allowsPathApartFromMounts(target) && !mountPointWithin(target);
}

std::optional<std::filesystem::path>
DeletionRules::mountPointWithin(const std::filesystem::path& target) const
{
    // An item that is, or holds, a mount point would take another file system with it. The item's own
    // mount point first: that is what the user reads.
    std::optional<std::filesystem::path> within;
    for (const auto& mount : m_mounts) {
        if (mount.mountPoint == target)
            return mount.mountPoint;
        if (!within && isSameOrInsideText(mount.mountPoint.native(), target.native()))
            within = mount.mountPoint;
    }
    return within;
}

bool DeletionRules::allowsPathApartFromMounts(const std::filesystem::path& target) const
{
    const auto& text = target.native();
    for (const auto& folder : m_exactFolders) {
        if (text == folder)
            return false;
    }
    for (const auto& tree : m_trees) {
        if (isSameOrInsideText(text, tree))
            return false;
    }
    for (const auto& tree : m_realTrees) {
        if (isSameOrInsideText(text, tree) || isSameOrInsideText(tree, text))
            return false;
    }
    if (isSameOrInsideText(m_trash, text))
        return false;
    bool allowed = false;
    for (const auto& root : m_roots) {
        if (isStrictlyInside(text, root.resolved)) {
            allowed = true;
            break;
        }
    }
    return allowed;
}

bool DeletionRules::allowsIdentity(const std::optional<FileIdentity>& item,
                                   const std::vector<FileIdentity>& enclosing) const
{
    if (item &&
        (m_exactIdentities.count(*item) || m_treeIdentities.count(*item) || m_holderIdentities.count(*item)))
        return false;
    for (const auto& folder : enclosing) {
        if (m_treeIdentities.count(folder))
            return false;
    }
    return true;
}

std::span<const char* const> protectedFolderPaths()
{
    return protectedFolders;
}

std::span<const char* const> protectedTreePaths()
{
    return protectedTrees;
}

} // namespace brimvale
