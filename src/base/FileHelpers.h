#pragma once

#include <filesystem>
#include <set>
#include <string_view>
#include <vector>

namespace brimvale {

/// Closes a file descriptor and discards any error the close reports; sets `fd` to -1. Never fails, so it
/// may be used on every clean-up path. Does nothing for a negative descriptor.
void closeFileHandleQuietly(int& fd) noexcept;

/// Removes the item at `path` (a folder with everything in it) without following symbolic links, and
/// ignores every error, a missing item included.
void removeFileQuietly(const std::filesystem::path& path) noexcept;

/// Splits UTF-8 `text` on spaces, horizontal tabs and line feeds, dropping empty pieces. Separators are
/// whole characters as a reader sees them: a carriage return is not one, nor is a line feed that follows a
/// carriage return (CR LF is one character), nor a space, tab or line feed that a combining mark attaches
/// to. The pieces are views into `text`.
std::vector<std::string_view> splitOnWhitespace(std::string_view text);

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
