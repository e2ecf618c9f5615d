#include "deletion/EnclosingFolders.h"

#include "base/NormalizedSelection.h"

namespace brimvale {
namespace {

// "../" repeated this often still fits PATH_MAX; deeper than any real tree.
constexpr int maximumDepth = 1300;

/// At the root of the mount shown at `mountPoint`: the folders above the part of its file system that the
/// mount shows, each found through another mount of the same file system that shows it.
void addFoldersAboveMountedPart(const std::filesystem::path& mountPoint, std::uint64_t device,
                                const std::vector<MountEntry>& mounts, std::vector<FileIdentity>& found)
{
    const MountEntry* shown = nullptr;
    // Later lines of mountinfo mount over earlier ones: the last entry at this point is the one in view.
    for (const auto& mount : mounts) {
        if (mount.mountPoint == mountPoint && mount.device == device)
            shown = &mount;
    }
    if (!shown || shown->root == "/")
        return;
    std::filesystem::path above = standardizedPath(shown->root);
    while (above != above.parent_path()) {
        above = above.parent_path();
        for (const auto& mount : mounts) {
            if (mount.device != device || !isSameOrInside(above, mount.root))
                continue;
            const auto visible = standardizedPath(mount.mountPoint / above.lexically_relative(mount.root));
            FileStat info;
            if (!statPath(visible, info) && info.isDirectory && info.identity.device == device) {
                found.push_back(info.identity);
                break;
            }
        }
    }
}

} // namespace

std::vector<FileIdentity> enclosingFolders(int folderFd, const std::filesystem::path& folderPath,
                                           const std::vector<MountEntry>& mounts,
                                           const std::function<bool(const FileIdentity&)>& isKnown)
{
    std::vector<FileIdentity> found;
    // "..", "../..", ... looked up from the descriptor itself: the kernel walks the folders as they are
    // now, whatever became of the path's text, and each step costs one statx.
    std::string up;
    auto text = folderPath;
    FileIdentity previous{};
    for (int depth = 0; depth < maximumDepth; ++depth) {
        FileStat info;
        const auto error = depth == 0 ? statOpen(folderFd, info) : statAt(folderFd, up.c_str(), info);
        // "/" is its own parent: the walk has arrived.
        if (error || (depth > 0 && info.identity == previous) || (isKnown && isKnown(info.identity)))
            break;
        found.push_back(info.identity);
        previous = info.identity;
        if (info.isMountRoot)
            addFoldersAboveMountedPart(text, info.identity.device, mounts, found);
        up += depth == 0 ? ".." : "/..";
        text = text.parent_path();
    }
    return found;
}

} // namespace brimvale
