#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace brimvale::test {

/// What "du -sB1 -- <path>" prints for `path` (its first field), run now; nothing when the tool fails.
std::optional<std::int64_t> duBytes(const std::filesystem::path& path);

} // namespace brimvale::test
