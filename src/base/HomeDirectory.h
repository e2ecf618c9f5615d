#pragma once

#include <filesystem>
#include <optional>

namespace brimvale {

/// The user's real home folder. A HOME that is set and absolute wins (tests redirect it); otherwise the home
/// of the user's password entry. A home inside an application container is mapped to the folder outside it.
/// Always yields a path. Any thread.
std::filesystem::path realHomeDirectory();

/// "/Users/x/Library/Containers/..." -> "/Users/x"; any other path -> nothing. The path is standardised
/// ("." and ".." resolved lexically) before it is split into components.
std::optional<std::filesystem::path> homeOutsideContainer(const std::filesystem::path& path);

} // namespace brimvale
