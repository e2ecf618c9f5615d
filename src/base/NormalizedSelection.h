#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace brimvale {

/// A path with "." and ".." resolved lexically and no trailing "/" (symbolic links are not resolved).
std::filesystem::path standardizedPath(const std::filesystem::path& path);

/// True when `path` is absolute and already in normal form: no empty, "." or ".." component and no trailing
/// "/" ("/" itself is). A path that is not would name something other than it reads once standardised.
bool isInNormalForm(std::string_view path);

/// True when `path` equals `folder` or lies inside it ("/" holds every absolute path). Both standardised.
bool isSameOrInside(const std::filesystem::path& path, const std::filesystem::path& folder);

/// The same test on texts that are already standardised (no trailing "/", no "." or ".."), byte by byte.
bool isSameOrInsideText(std::string_view path, std::string_view folder);

/// Reduces a selection to its outermost members: paths equal after standardisation count once (the one
/// given last is kept, as given), the rest is ordered by path length, shortest first, and every path that
/// lies inside another member is dropped. "/a" and "/ab" are unrelated; "/" holds everything.
std::vector<std::filesystem::path> normalizedSelection(const std::vector<std::filesystem::path>& paths);

} // namespace brimvale
