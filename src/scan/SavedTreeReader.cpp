#include "scan/SavedTreeReader.h"

#include "base/BrimvaleError.h"
#include "scan/SavedTreeRows.h"

#include <cmath>
#include <limits>
#include <memory>
#include <sqlite3.h>
#include <string>

namespace brimvale {

using namespace savedtree;

namespace {

std::int64_t largestRowid(ScanIndexDatabase& database)
{
    std::int64_t rowBound = 0;
    database.query("SELECT max(rowid) FROM nodes",
                   [&](const ScanIndexDatabase::Statement& row) { rowBound = row.columnInt64(0); });
    return rowBound;
}

} // namespace

std::optional<FileNodePtr> readSavedTreeFromPages(ScanIndexDatabase& database, const SavedTreeQuery& query,
                                                  std::int64_t limit, const std::stop_token& stop)
{
    return readFromPages(database, query, limit, stop, largestRowid(database));
}

FileNodePtr readSavedTree(ScanIndexDatabase& database, const SavedTreeQuery& query, std::int64_t limit,
                          const std::stop_token& stop)
{
    const std::int64_t rowBound = largestRowid(database);
    if (auto tree = readFromPages(database, query, limit, stop, rowBound))
        return std::move(*tree);
    const bool whole = !query.subtreeOf;
    const int parts = whole && rowBound > 0 ? partsFor(rowBound) : 1;
    // The nodes live in an arena of their own, as long as the last of them; the working data of the read in
    // another, gone with the read. Both take huge pages: a fault per small page is what a read of fresh
    // memory pays most for, more than zeroing the unused part of the last huge page of a vector.
    const TreeArena::Use nodes(TreeArena::create());
    const TreeArena::Use scratch(TreeArena::create());
    const auto alone = [&](const ShareWork& share) { share(0, 1, *nodes); };
    const auto addTo = [&](Rows& rows) {
        return [&](const ScanIndexDatabase::Statement& row) {
            if (stop.stop_requested())
                throw CancellationError();
            rows.add(row);
        };
    };
    if (!whole) {
        // The top's row, then the rows of every folder below it, found folder by folder through the index on
        // `parent` (a ring of damaged numbers is met once: UNION, not UNION ALL).
        std::string select =
            "WITH RECURSIVE below(f) AS (SELECT ?1 UNION SELECT nodes.folder FROM below JOIN "
            "nodes ON nodes.parent=below.f WHERE nodes.folder IS NOT NULL) SELECT ";
        std::string qualified;
        for (std::string_view rest = columns; !rest.empty();) {
            const auto comma = rest.find(',');
            qualified += (qualified.empty() ? "nodes." : ",nodes.") + std::string(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        select += qualified + " FROM nodes WHERE nodes.rowid=?2 UNION ALL SELECT " + qualified +
                  " FROM below JOIN nodes ON nodes.parent=below.f";
        Rows rows(limit, rowBound, query.top, query.topRowid, *nodes, *scratch);
        database.query(select, {*query.subtreeOf, query.topRowid}, addTo(rows));
        return buildTree(rows, query, *nodes, alone);
    }
    const std::string select = "SELECT " + std::string(columns) + " FROM nodes";
    if (parts == 1 || !otherConnectionsSeeTheSameRows(database)) {
        Rows rows(limit, rowBound, query.top, query.topRowid, *nodes, *scratch);
        database.query(select, addTo(rows));
        return buildTree(rows, query, *nodes, alone);
    }

    // A large index is read in stretches of rowids at once, the first on this connection, the others each on
    // a connection and thread of its own; their rows are then taken in, in order, as if read in one go.
    const std::string ranged = select + " WHERE rowid>?1 AND rowid<=?2";
    const auto boundary = [&](int part) {
        return part == 0       ? std::numeric_limits<std::int64_t>::min()
               : part == parts ? std::numeric_limits<std::int64_t>::max()
                               : rowBound / parts * part;
    };
    const auto rangeValues = [&](int first, int end) {
        return std::vector<ScanIndexDatabase::Value>{boundary(first), boundary(end)};
    };
    const std::int64_t partRows = rowBound / parts + 1;
    // A stretch read on another connection counts only when that connection found the same file as this one:
    // the path may have been given to a new index since this one was opened.
    const auto meta = database.readMeta();
    Rows rows(limit, rowBound, query.top, query.topRowid, *nodes, *scratch); // room for every stretch
    std::vector<std::unique_ptr<Part>> others;
    for (int part = 1; part < parts; ++part) {
        // The sequences of a later stretch follow any that an earlier one reaches.
        others.push_back(std::make_unique<Part>(limit, partRows, query, std::int64_t{part} << 40));
    }
    Crew crew(parts - 1, [&](int helper, const std::stop_token& abandoned) {
        Part& part = *others[static_cast<std::size_t>(helper - 1)];
        try {
            ScanIndexDatabase connection(database.file(), false);
            // A writer waiting to commit keeps new readers out: the stretch is then read on the first
            // connection, which holds its read transaction already, rather than waited for.
            sqlite3_busy_timeout(connection.handle(), 0);
            connection.exec("PRAGMA cache_size=-256; BEGIN;");
            std::int64_t bound = 0;
            connection.query("SELECT max(rowid) FROM nodes",
                             [&](const ScanIndexDatabase::Statement& row) { bound = row.columnInt64(0); });
            if (bound != rowBound || connection.readMeta() != meta)
                return;
            connection.query(ranged, rangeValues(helper, helper + 1),
                             [&](const ScanIndexDatabase::Statement& row) {
                                 if (stop.stop_requested() || abandoned.stop_requested())
                                     throw CancellationError();
                                 part.rows.add(row);
                             });
            part.complete = true;
        } catch (...) {
            // Whatever went wrong, the stretch is read again on the first connection.
        }
    });
    database.query(ranged, rangeValues(0, 1), addTo(rows));
    crew.waitForReads();
    if (std::all_of(others.begin(), others.end(), [](const auto& part) { return part->complete; }))
        return buildFromParts(rows, others, crew, query, *nodes);
    // Whatever went wrong on another connection (or kept a helper from starting), this one reads the rest
    // itself: the tree, and any failure, are then those of a read in one go.
    others.clear();
    database.query(ranged, rangeValues(1, parts), addTo(rows));
    return buildTree(rows, query, *nodes, alone);
}

std::int64_t millisecondsFromStoredSeconds(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14)
        return 0;
    return std::llround(seconds * 1000.0);
}

} // namespace brimvale
