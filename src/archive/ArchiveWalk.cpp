#include "archive/ArchiveWalk.h"

#include "base/BrimvaleError.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace brimvale {

namespace {

constexpr std::array<const char*, 9> excludedNames = {
    "node_modules", ".venv", ".next", ".build", ".turbo", ".parcel-cache", ".vite", ".gradle", ".dart_tool",
};

struct Frame
{
    DirectoryHandle folder;
    std::vector<std::string> names;
    std::size_t next = 0;
    std::string relativePath; ///< of the folder itself; empty for the project
    FileStat status;          ///< of the folder itself
    std::string name;
    int parentFd = -1; ///< the folder holding this one (the frame below); -1 for the project
};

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
    std::vector<Frame> stack;
    const auto list = [](Frame& frame) {
        std::error_code error;
        frame.names = frame.folder.listNames(error);
        if (error)
            throw SystemError(error.value());
    };
    {
        std::error_code error;
        Frame project;
        project.folder = DirectoryHandle::openAt(projectFd, ".", error);
        if (error)
            throw SystemError(error.value());
        list(project);
        stack.push_back(std::move(project));
    }

    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.names.size()) {
            if (stack.size() > 1 && visitor.leaveFolder)
                visitor.leaveFolder({frame.parentFd, frame.name, frame.relativePath, frame.status});
            stack.pop_back();
            continue;
        }
        if (stop.stop_requested())
            throw CancellationError();
        const std::string name = std::move(frame.names[frame.next++]);
        const std::string relative = frame.relativePath.empty() ? name : frame.relativePath + "/" + name;
        FileStat status;
        if (const auto error = statAt(frame.folder.fd(), name.c_str(), status))
            throw SystemError(error.value());
        const ArchiveWalkItem item{frame.folder.fd(), name, relative, status};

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
            std::error_code error;
            Frame child;
            child.folder = DirectoryHandle::openAt(frame.folder.fd(), name.c_str(), error);
            if (error)
                throw SystemError(error.value());
            // The folder opened must be the folder looked at: one swapped meanwhile is another folder.
            FileStat opened;
            if (statAt(child.folder.fd(), ".", opened) || !(opened.identity == status.identity))
                throw SystemError(ESTALE);
            list(child);
            child.relativePath = relative;
            child.status = status;
            child.name = name;
            child.parentFd = frame.folder.fd();
            stack.push_back(std::move(child)); // `frame` is not used past this point
        }
    }
}

} // namespace brimvale
