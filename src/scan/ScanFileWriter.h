#pragma once

#include "scan/DatabasePageWriter.h"
#include "scan/ScanIndexDatabase.h"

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

/// Writes a new scan index file in the database's own file format without going through the library: the
/// `nodes` rows as they come (one table page after another), then the three indexes, each built in one
/// sorted pass, then the meta rows and the schema. The file holds what the same rows inserted through the
/// library would hold, in the same rowids, with the same schema text; its pages are filled fuller. A name
/// given twice in one folder is written twice: `commit` names the earlier rows, which the caller removes
/// through the library so that the later row stands.
///
/// The volume keeps its floor of free space (`ScanIndexDatabase::freeSpaceFloor`): a write that would take
/// it below fails with dbpage::WriteError before it is made.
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
            nodesParent,
            nodesFolder,
            nodesLink,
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
        std::uint32_t userVersion = 0;
    };

    /// Takes `fd`, the descriptor of a new, empty file open for writing, and closes it when destroyed. A file
    /// that is not `durable` is not synced at its commit.
    ScanFileWriter(int fd, Schema schema, bool durable = true);
    ~ScanFileWriter();
    ScanFileWriter(const ScanFileWriter&) = delete;
    ScanFileWriter& operator=(const ScanFileWriter&) = delete;

    /// Appends one row with the next rowid.
    void add(const ScanIndexDatabase::NodeRow& row);
    /// No more rows: writes the rest of the table and the indexes. Nothing when done already.
    void finishRows();
    /// Writes the meta rows (key, value; rowids in their order) and the schema, and syncs a durable file.
    /// Returns the rowids of the rows whose folder and name a later row repeats, in rising order.
    std::vector<std::int64_t> commit(std::span<const std::pair<std::string, std::string>> meta);

private:
    // What the indexes need of a row, kept until they are written: a scan's worth of them is held at once.
    struct Row
    {
        std::int64_t parent; // unless the row has none (the root)
        const char* name;    // in the text store
        std::uint32_t nameLength;
        bool hasParent;
    };
    struct FolderEntry
    {
        std::int64_t folder;
        std::int64_t rowid;
    };
    struct LinkEntry
    {
        std::int64_t device;
        std::int64_t inode;
        std::int64_t rowid;
    };
    class TextStore;

    void rethrowFailure() const;
    template <typename Step> void guarded(Step step);
    void writeIndexes();

    int m_fd;
    bool m_durable = true;
    Schema m_schema;
    std::unique_ptr<TextStore> m_text;
    std::unique_ptr<dbpage::SpaceGuard> m_guard;
    dbpage::PageSink m_sink;
    dbpage::TableBuilder m_table;
    std::vector<Row> m_rows;
    std::vector<FolderEntry> m_folders;
    std::vector<LinkEntry> m_links;
    std::vector<std::uint8_t> m_record;
    std::vector<std::int64_t> m_repeated;
    std::uint32_t m_tableRoot = 0;
    std::uint32_t m_parentRoot = 0;
    std::uint32_t m_folderRoot = 0;
    std::uint32_t m_linkRoot = 0;
    bool m_rowsFinished = false;
    std::exception_ptr m_failure; // the step that failed, thrown again by every later call
};

} // namespace brimvale
