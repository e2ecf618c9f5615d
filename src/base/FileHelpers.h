#pragma once

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale {

/// Closes a file descriptor and discards any error the close reports; sets `fd` to -1. Never fails, so it
/// may be used on every clean-up path. Does nothing for a negative descriptor.
void closeFileHandleQuietly(int& fd) noexcept;

/// Removes the item at `path` (a folder with everything in it) without following symbolic links, and
/// ignores every error, a missing item included.
void removeFileQuietly(const std::filesystem::path& path) noexcept;

/// What `readSmallFileAt` does with a name that is a symbolic link.
enum class FinalLink
{
    follow,
    refuse,
};

/// The first `limit` bytes (or fewer) of the regular file `name` in the open folder `directoryFd` (AT_FDCWD
/// for a path); empty when it cannot be opened or is not a regular file, and what was read up to a read
/// error. Opened without blocking and never as a controlling terminal, so a FIFO or a device in its place
/// cannot stall the caller. For the short texts of settings and status files.
std::string readSmallFileAt(int directoryFd, const char* name, std::size_t limit,
                            FinalLink link = FinalLink::follow);

/// Splits UTF-8 `text` on spaces, horizontal tabs and line feeds, dropping empty pieces. Separators are
/// whole characters as a reader sees them: a carriage return is not one, nor is a line feed that follows a
/// carriage return (CR LF is one character), nor a space, tab or line feed that a combining mark attaches
/// to. The pieces are views into `text`.
std::vector<std::string_view> splitOnWhitespace(std::string_view text);

/// `text` with its ASCII letters lower-cased (other bytes as they are): for names and markers that are
/// ASCII, such as the AI tools'.
inline std::string asciiLowerCased(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return lower;
}

/// The size-related resource values a folder measurer asks for.
enum class SizeResourceKey
{
    isDirectory,
    isSymbolicLink,
    fileSize,
    totalFileSize,
    fileAllocatedSize,
    totalFileAllocatedSize,
};

/// The fixed key set with which folder measurers enumerate a folder; created once, never changed.
const std::set<SizeResourceKey>& sizeResourceKeys();

} // namespace brimvale
