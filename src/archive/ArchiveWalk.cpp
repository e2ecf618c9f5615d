#include "archive/ArchiveWalk.h"

#include "base/BrimvaleError.h"
#include "platform/FolderWalk.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace brimvale {

namespace {

constexpr std::array<const char*, 9> excludedNames = {
    "node_modules", ".venv", ".next", ".build", ".turbo", ".parcel-cache", ".vite", ".gradle", ".dart_tool",
};

/// A folder of the branch being walked, below the project folder.
struct Level
{
    std::size_t pathLength = 0; ///< of the folder's own relative path in the walk's path
    std::size_t nameOffset = 0; ///< where its name begins in that path
    FileStat status;            ///< of the folder itself, as looked at before it was entered
};

[[noreturn]] void fail(const std::error_code& error)
{
    throw SystemError(error.value());
}

} // namespace

bool ArchiveWalk::isExcludedFolderName(const std::string& name)
{
    // Compared in lower case, so "Node_Modules" or ".Next" is left out like the tools' own spelling. The
    // nine names are ASCII, and no other character lower-cases to an ASCII one of theirs, so ASCII folding
    // of the name's bytes is the whole comparison (and leaves names that are not UTF-8 alone).
    for (const std::string_view excluded : excludedNames) {
        if (name.size() == excluded.size() &&
            std::equal(name.begin(), name.end(), excluded.begin(), [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
            }))
            return true;
    }
    return false;
}

void ArchiveWalk::walk(int projectFd, const Visitor& visitor, std::stop_token stop)
{
    // The branch is walked with the shared folder walk: a few folders open whatever the depth, each one
    // entered only when it is the folder looked at, and a closed one taken up again only when it still is.
    FileStat project;
    if (const auto error = statOpen(projectFd, project))
        fail(error);
    FolderWalk walk(projectFd);
    if (const auto error = walk.enter(".", project.identity))
        fail(error);

    std::string path; // the relative path of the current item, grown and cut as the walk goes
    std::vector<Level> levels;
    const auto folderPath = [&path](const Level& level) { return path.substr(0, level.pathLength); };
    while (walk.depth() > 0) {
        const DirectoryEntryName* entry = walk.next();
        if (!entry) {
            if (const auto error = walk.listingError())
                fail(error);
            if (const auto error = walk.leave())
                fail(error);
            if (levels.empty())
                break; // the project folder itself is done
            const Level left = levels.back();
            levels.pop_back();
            if (visitor.leaveFolder) {
                const std::string relative = folderPath(left);
                const std::string name = relative.substr(left.nameOffset);
                visitor.leaveFolder({walk.fd(), name, relative, left.status});
            }
            continue;
        }
        if (stop.stop_requested())
            throw CancellationError();
        const std::string name = entry->name;
        path.resize(levels.empty() ? 0 : levels.back().pathLength);
        if (!path.empty())
            path.push_back('/');
        const std::size_t nameOffset = path.size();
        path.append(name);
        FileStat status;
        if (const auto error = statAt(walk.fd(), name.c_str(), status))
            fail(error);
        const ArchiveWalkItem item{walk.fd(), name, path, status};

        if (status.isSymbolicLink || status.isRegularFile) {
            visitor.item(item);
        } else if (status.isDirectory) {
            if (isExcludedFolderName(name)) {
                if (visitor.excludedFolder)
                    visitor.excludedFolder(item);
                continue;
            }
            if (visitor.enterFolder)
                visitor.enterFolder(item);
            // The folder opened must be the folder looked at: one swapped meanwhile is another folder.
            if (const auto error = walk.enter(name, status.identity))
                fail(error);
            levels.push_back({path.size(), nameOffset, status});
        }
    }
}

} // namespace brimvale
