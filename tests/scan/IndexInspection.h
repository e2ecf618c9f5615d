#pragma once

#include <filesystem>
#include <string>
#include <vector>

/// The schema table of the index file `file`, a line per row in rowid order: type, name, table and quoted
/// statement, each followed by "|". Root page numbers are left out, as they differ between equal files.
std::vector<std::string> schemaTable(const std::filesystem::path& file);

/// What `PRAGMA integrity_check` says of the index file `file` ("ok" for a whole one).
std::string integrityCheck(const std::filesystem::path& file);
