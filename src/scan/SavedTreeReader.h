#pragma once

#include "scan/FileNode.h"
#include "scan/ScanIndexDatabase.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace brimvale {

/// The rows of a scan index that a load reads: the whole table, in rowid order (the top being the index's
/// root), or the subtree of one folder.
struct SavedTreeQuery
{
    /// The path of the top folder, which its node is given whole.
    std::string top;
    /// The rowid of the top folder's row.
    std::int64_t topRowid = 0;
    /// The number of the top folder when only its subtree is read; absent: the whole table.
    std::optional<std::int64_t> subtreeOf = std::nullopt;
    /// False: read through the library's statements only, never from the pages (a reading to compare with).
    bool fromPages = true;
};

/// Builds the tree of a saved scan from the rows of `query`, reading every row once: every folder, the
/// `limit` largest files (equal sizes in the order the rows come) and per folder one "Other indexed files
/// (n)" node for the files that did not make it, counting what they count (another name of a file counted
/// elsewhere adds nothing). Nodes are linked by the parent column as recorded; a node whose parents do not
/// lead up to the top, and a row whose name is no single path component, stay out of the tree; a later
/// folder row with the same number replaces an earlier one. Each children list is ordered by size, largest
/// first, equal sizes in the order their rows came (the aggregate after the files). Returns the node of the
/// top, or nothing when its row was not loaded.
///
/// The nodes are built in memory of their own (see TreeArena) that goes with the last of them. The caller
/// holds a read transaction on `database`: the read runs two statements, a look at the table's size to make
/// room, then the rows (a read in stretches also asks for the journal mode and the meta rows first; a read of
/// the pages for the journal mode, the table's definition and the page count). A large
/// read in rowid order is cut into stretches of rowids read at once, each further stretch on a connection (to
/// `database.file()`) and thread of its own, when such a connection sees the same rows (not with a
/// write-ahead log); should one of them fail, `database` reads its rows itself, so the tree and any failure
/// are those of one read in order.
///
/// A read that `readSavedTreeFromPages` can make is made so, with the same tree; only when it cannot is the
/// table read through the library as above.
///
/// Threading: runs on the thread that owns `database`; a read in stretches starts up to three helper threads
/// of its own, all finished before it returns. `stop` is checked for every row, on every thread; a stopped
/// read throws CancellationError.
FileNodePtr readSavedTree(ScanIndexDatabase& database, const SavedTreeQuery& query, std::int64_t limit,
                          const std::stop_token& stop);

/// The tree `readSavedTree` builds, read straight from the pages of the table (see DatabasePageReader)
/// instead of through the library's statements, on up to four threads: only for a read of the whole table,
/// on the library's unix file layer with a rollback journal (not a write-ahead log), UTF-8 text and the
/// table as a scan index defines it. Nothing when any of that does not hold or anything in the pages
/// is out of the ordinary (damage included): the rows visited are then thrown away, and the caller reads
/// through the library instead. The caller holds a read transaction on `database`, and the pages are read
/// through the library's own file of it, so its locks hold throughout. A stopped read throws
/// CancellationError.
std::optional<FileNodePtr> readSavedTreeFromPages(ScanIndexDatabase& database, const SavedTreeQuery& query,
                                                  std::int64_t limit, const std::stop_token& stop);

/// A stored time in seconds since 1970 as milliseconds; a value no date can hold reads as 0 (1970).
std::int64_t millisecondsFromStoredSeconds(double seconds);

} // namespace brimvale
