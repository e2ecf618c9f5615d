#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brimvale::test {

/// What "du -sB1 -- <path>" prints for `path` (its first field), run now; nothing when the tool fails.
std::optional<std::int64_t> duBytes(const std::filesystem::path& path);

/// What "du -sB1 -c -- <paths>..." prints as its total: the items together, a file with names in several
/// of them once; nothing when the tool fails.
std::optional<std::int64_t> duTotalBytes(const std::vector<std::filesystem::path>& paths);

/// What `du -B1` says of every folder of `root` (the root included), by path: allocated bytes, each file
/// with several names counted once, at the first name its walk meets, and each folder's own blocks. `options`
/// go before the root (e.g. "--exclude=.*"). Empty when du cannot be run.
std::map<std::string, std::int64_t> duFolderSizes(const std::filesystem::path& root,
                                                  const std::vector<std::string>& options = {});

} // namespace brimvale::test
