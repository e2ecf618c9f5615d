#pragma once

#include "scan/ScanIndexDatabase.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

/// The schema table of the index file `file`, a line per row in rowid order: type, name, table and quoted
/// statement, each followed by "|". Root page numbers are left out, as they differ between equal files.
std::vector<std::string> schemaTable(const std::filesystem::path& file);

/// What `PRAGMA integrity_check` says of the index file `file` ("ok" for a whole one).
std::string integrityCheck(const std::filesystem::path& file);

/// One row of an index, with the path its folders' names give it.
struct IndexRow
{
    std::int64_t rowid = 0;
    std::string path;
    bool directory = false;
    std::int64_t size = 0;
    std::int64_t own = 0;
    std::int64_t logical = 0;
    std::optional<double> modified;
    bool linked = false;    ///< a file with several names
    bool elsewhere = false; ///< another name of a file counted at another row
};

/// Every row of the index `file` in rowid order; a row whose folders do not lead to a root row gets the
/// path "?" followed by its name.
std::vector<IndexRow> indexRows(const std::filesystem::path& file);
/// The same by path (of a path given twice, the later row).
std::map<std::string, IndexRow> indexRowsByPath(const std::filesystem::path& file);
/// The size of the row at `path`, -1 when there is none.
std::int64_t indexedSize(const std::filesystem::path& file, const std::string& path);

/// Writes the saved index of `root` at its default place by hand: the folder "big" with `smallFiles` one-byte
/// rows and the real file "victim" as its largest, so that a load keeping 50,000 files folds the rest of
/// "big" into a summary node, and entering "big" reloads it from the index.
void writeIndexWithSummary(const std::filesystem::path& root, int smallFiles);

/// Writes the rows of an index as a scan does, each item named by its whole path: folder numbers are given
/// as the paths come, and the root's row (the path given to `writeMeta`) is the one without a parent.
class PathIndexWriter
{
public:
    /// Rows go to `database` (opened with `create`); `root` is the scanned root's path.
    PathIndexWriter(brimvale::ScanIndexDatabase& database, std::string root);

    struct Item
    {
        std::string path;
        bool directory = false;
        std::int64_t size = 0;
        std::int64_t logical = 0;
        std::optional<double> modified = std::nullopt;
        std::int64_t own = 0;
        std::optional<brimvale::FileIdentity> link = std::nullopt;
        bool elsewhere = false;
    };
    void add(const Item& item);
    /// Queues the rows for one `insertNodes` call instead of writing each at once.
    std::vector<brimvale::ScanIndexDatabase::NodeRow> rowsOf(const std::vector<Item>& items);

private:
    std::int64_t numberOf(const std::string& folder);

    brimvale::ScanIndexDatabase& m_database;
    std::string m_root;
    std::map<std::string, std::int64_t> m_numbers;
    std::deque<std::string> m_names; // kept in place for the rows handed out
};
