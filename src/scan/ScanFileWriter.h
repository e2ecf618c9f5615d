#pragma once

#include "scan/DatabasePageWriter.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimvale {

/// How a `nodes` row's path fills its parent and name columns: the parent is all before the last slash
/// ("/" for a top-level item and for "/" itself, absent for a path without a slash), the name all after it
/// ("/" for "/" itself).
struct IndexPathParts
{
    std::optional<std::string_view> parent;
    std::string_view name;
};
IndexPathParts indexPathParts(std::string_view path);

/// Writes a new scan index file in the database's own file format without going through the library: the
/// `nodes` rows as they come (one table page after another), then the key and the index on `parent`, each
/// built in one sorted pass, then the meta rows and the schema. The file holds what the same rows inserted
/// through the library would hold, in the same rowids, with the same schema text; its pages are filled
/// fuller. A path given twice is written twice: `commit` names the earlier rows, which the caller removes
/// through the library so that the later row stands, as with a keyed insert.
///
/// Threading: one thread at a time; `finishRows` uses a few worker threads of its own while it runs. A
/// failed write throws dbpage::WriteError (a thread or memory that could not be had, what the system
/// threw), and every later call throws the same again: the file is then incomplete, and so is a file whose
/// writer went without `commit`. Delete such a file; never read it.
class ScanFileWriter
{
public:
    /// What the schema table holds, in its order, and which b-tree each entry is.
    struct SchemaRow
    {
        enum class Tree
        {
            nodes,
            nodesKey,
            nodesParent,
            meta,
            metaKey,
        };
        std::string type;
        std::string name;
        std::string table;
        std::optional<std::string> sql;
        Tree tree;
    };
    struct Schema
    {
        std::vector<SchemaRow> rows;
        std::uint32_t cookie = 1;
        std::uint32_t libraryVersion = 0;
    };

    /// Takes `fd`, the descriptor of a new, empty file open for writing, and closes it when destroyed.
    ScanFileWriter(int fd, Schema schema);
    ~ScanFileWriter();
    ScanFileWriter(const ScanFileWriter&) = delete;
    ScanFileWriter& operator=(const ScanFileWriter&) = delete;

    /// Appends one row with the next rowid. `path` is in standard form: absolute with no empty, "." or ".."
    /// component and no trailing slash (or a bare name); std::invalid_argument otherwise.
    void add(std::string_view path, bool isDirectory, std::int64_t size, std::int64_t logicalSize,
             std::optional<double> modified);
    /// No more rows: writes the rest of the table and both indexes. Nothing when done already.
    void finishRows();
    /// Writes the meta rows (key, value; rowids in their order) and the schema, and syncs the file. Returns
    /// the rowids of the rows whose path a later row repeats, in rising order.
    std::vector<std::int64_t> commit(std::span<const std::pair<std::string, std::string>> meta);

private:
    // A folder keeps its own part of the path only, after its parent's: a chain of thousands of folders
    // costs the writer memory in proportion to its folders, not to their paths' lengths.
    struct Folder
    {
        const char* name; // its path after its parent's prefix (in the text store); "/" for "/"
        std::uint32_t nameLength;
        std::uint32_t pathLength;   // of the folder's own path
        std::uint32_t prefixLength; // of what a row's path inside it starts with: "folder/", "/" for "/"
        std::uint32_t parent;       // the folder holding this one; 0 (no folder) for "/" and top bare names
        std::uint32_t hash;         // the low bits of its path's hash (pathHash)
        std::string_view nameText() const { return {name, nameLength}; }
    };
    struct Row
    {
        const char* suffix; // the path after its folder's prefix: the name, empty for "/" itself
        std::uint32_t suffixLength;
        std::uint32_t folder;
    };
    class TextStore;

    void rethrowFailure() const;
    std::uint32_t folderOf(std::string_view path);
    std::uint32_t internFolder(std::string_view path);
    std::uint32_t findFolder(std::string_view path, std::uint64_t hash) const;
    bool isPathOf(std::uint32_t folder, std::string_view path) const;
    void addFolderSlot(std::uint32_t folder, std::uint64_t hash);
    /// What the rows of `folder` start with, built from its chain of folders on this thread and kept for its
    /// next rows.
    const std::string& prefixOf(std::uint32_t folder) const;
    template <typename Step> void guarded(Step step);
    void writeIndexes();

    int m_fd;
    Schema m_schema;
    std::unique_ptr<TextStore> m_text;
    dbpage::PageSink m_sink;
    dbpage::TableBuilder m_table;
    std::vector<Folder> m_folders;
    std::vector<std::uint32_t> m_folderSlots; // folders by their paths' hashes; 0 for a free slot
    std::uint64_t m_serial;                   // tells this writer's prefixes apart from another's
    std::string m_lastParent;
    std::uint32_t m_lastFolder = 0;
    bool m_hasLastFolder = false;
    std::vector<Row> m_rows;
    std::vector<std::uint8_t> m_record;
    std::vector<std::int64_t> m_repeated;
    std::uint32_t m_tableRoot = 0;
    std::uint32_t m_keyRoot = 0;
    std::uint32_t m_parentRoot = 0;
    bool m_rowsFinished = false;
    std::exception_ptr m_failure; // the step that failed, thrown again by every later call
};

} // namespace brimvale
