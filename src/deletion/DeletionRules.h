#pragma once

#include "platform/FileStat.h"
#include "platform/Volumes.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace brimvale {

/// The deletion service's path-safety rules, with everything they compare against read once: the real home
/// folder, the protected folders as text and as folders on disk (dev:ino), the real locations of the folders
/// protected with everything inside, the Trash the service moves items to, the allowed roots with their
/// links resolved, and the mount table.
///
/// Protected, as exactly themselves: the home folder and its Library, Library/Application Support,
/// Library/Containers, .config, .local, .local/share, .local/state, .cache, .var, .var/app, snap,
/// .local/share/Trash with its files and info, and the files and info of the home Trash wherever
/// XDG_DATA_HOME puts it. That Trash itself and every folder that holds it. With everything inside: ~/.ssh,
/// ~/.gnupg, ~/.local/share/keyrings, ~/.password-store, ~/.pki, and every folder that holds the real
/// location of one of them (~/dotfiles when ~/.ssh links there).
///
/// Threads: a plain value, built on any thread, read-only afterwards. A run builds one and uses it for all
/// its items; nothing is kept beyond that, so the next run sees the disk anew.
class DeletionRules
{
public:
    explicit DeletionRules(const std::vector<std::filesystem::path>& allowedRoots);

    /// The folder that holds `item` (absolute, standardised), as the path to open without links. When the
    /// item lies inside an allowed root, as given or with its links resolved, the root's links are resolved
    /// (once, here) and the rest is kept as it stands, so a link below the root makes the link-free open
    /// fail instead of leading elsewhere. Otherwise the item's folder with its links resolved. Sets `error`
    /// when that resolution fails.
    std::filesystem::path folderToOpen(const std::filesystem::path& item, std::error_code& error) const;

    /// The rules on text. False when `target` (absolute, links resolved, standardised) is protected, lies
    /// inside or holds the real location of a folder protected with everything inside, is or holds the
    /// Trash, is not strictly
    /// inside an allowed root ("/" and relative roots allow nothing), or is or holds a mount point.
    bool allowsPath(const std::filesystem::path& target) const;
    /// `allowsPath` without its last rule: mount points are not looked at.
    bool allowsPathApartFromMounts(const std::filesystem::path& target) const;
    /// The mount point that `target` is, or else the first one inside it (mount table order); nothing when
    /// it holds none.
    std::optional<std::filesystem::path> mountPointWithin(const std::filesystem::path& target) const;

    /// The rules on identity. False when `item` (absent: the item does not exist) is one of the protected
    /// folders or holds the Trash or a folder protected with everything inside, or when one of `enclosing`
    /// (the folders
    /// that hold the item, see `enclosingFolders`) is protected with everything inside.
    bool allowsIdentity(const std::optional<FileIdentity>& item,
                        const std::vector<FileIdentity>& enclosing) const;

    const std::vector<MountEntry>& mounts() const { return m_mounts; }

private:
    struct Root
    {
        std::string given;    ///< standardised
        std::string resolved; ///< links resolved, standardised
    };
    using IdentitySet = std::unordered_set<FileIdentity, FileIdentityHash>;

    /// Adds the folder at `folderPath` (links resolved) and every folder that holds it to the holders.
    void addHolders(const std::string& folderPath);

    std::vector<MountEntry> m_mounts;
    std::vector<std::string> m_exactFolders; ///< refused as exactly themselves
    std::vector<std::string> m_trees;        ///< refused with everything inside, as named below home
    std::vector<std::string> m_realTrees;    ///< the same, where they really are
    std::string m_trash;                     ///< the home Trash, links resolved
    std::vector<Root> m_roots;
    IdentitySet m_exactIdentities;
    IdentitySet m_treeIdentities;
    IdentitySet m_holderIdentities; ///< every folder from "/" down to each real tree and to the Trash
};

/// The protected places below the home folder as relative paths ("" is the home itself): those refused as
/// exactly themselves, and those refused with everything inside.
std::span<const char* const> protectedFolderPaths();
std::span<const char* const> protectedTreePaths();

} // namespace brimvale
