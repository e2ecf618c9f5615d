// The read of a saved scan's tree straight from the pages of its table, without the library's statements.

#include "scan/SavedTreeRows.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <span>
#include <sqlite3.h>

namespace brimvale::savedtree {
namespace {

// The table's definition as the library keeps it in its schema: the only one whose records a read of the
// pages knows how to take.
constexpr std::string_view nodesTable =
    "CREATE TABLE nodes(parent INTEGER,name TEXT,folder INTEGER,size INTEGER,own INTEGER,logical INTEGER,"
    "modified REAL,device INTEGER,inode INTEGER,elsewhere INTEGER)";
constexpr std::size_t columnCount = 10;
// A stretch of the pages costs a thread but no connection: smaller stretches pay than through the library.
constexpr std::int64_t rowsPerPagePart = 40'000;

/// A row of the table as its record holds it, read as the library reads a statement's columns: the read's
/// columns (savedtree::columns) taken from the record's, the rowid from the cell.
class PageRow
{
public:
    PageRow(std::int64_t rowid, std::span<const dbpage::StoredValue> values)
        : m_rowid(rowid), m_values(values)
    {}

    /// True when each column holds a type for which the library's reading is the plain value: the name text;
    /// the numbers integers or NULL; the date a number or NULL, not NaN (which the library reads as NULL).
    /// Any other row is left to the library.
    bool usable() const
    {
        using Kind = dbpage::StoredValue::Kind;
        for (std::size_t column = 0; column < columnCount; ++column) {
            const dbpage::StoredValue& value = m_values[column];
            const bool fits = column == tableName ? value.kind == Kind::text
                              : column == tableModified
                                  ? (value.kind == Kind::integer || value.kind == Kind::null ||
                                     (value.kind == Kind::real && !std::isnan(value.real)))
                                  : (value.kind == Kind::integer || value.kind == Kind::null);
            if (!fits)
                return false;
        }
        return true;
    }

    std::string_view columnText(int column) const { return value(column).bytes; }
    std::int64_t columnInt64(int column) const
    {
        return column == rowidColumn ? m_rowid : value(column).integer;
    }
    double columnDouble(int column) const
    {
        const dbpage::StoredValue& stored = value(column);
        return stored.kind == dbpage::StoredValue::Kind::real ? stored.real
                                                              : static_cast<double>(stored.integer);
    }
    bool columnIsNull(int column) const
    {
        return column != rowidColumn && value(column).kind == dbpage::StoredValue::Kind::null;
    }

private:
    // Where the read's columns stand in the table's record (rowid aside).
    static constexpr std::size_t tableName = 1;
    static constexpr std::size_t tableModified = 6;
    static std::size_t tableColumn(int column)
    {
        switch (column) {
        case parentColumn:
            return 0;
        case nameColumn:
            return 1;
        case folderColumn:
            return 2;
        case sizeColumn:
            return 3;
        case ownColumn:
            return 4;
        case logicalColumn:
            return 5;
        case modifiedColumn:
            return 6;
        default:
            return 9; // elsewhere
        }
    }
    const dbpage::StoredValue& value(int column) const { return m_values[tableColumn(column)]; }

    std::int64_t m_rowid;
    std::span<const dbpage::StoredValue> m_values;
};

} // namespace

/// The tree of `query` read from the table's pages (see readSavedTreeFromPages); `rowBound` is the table's
/// largest rowid as the library reads it.
std::optional<FileNodePtr> readFromPages(ScanIndexDatabase& database, const SavedTreeQuery& query,
                                         std::int64_t limit, const std::stop_token& stop,
                                         std::int64_t rowBound)
{
    if (query.subtreeOf || !query.fromPages || !otherConnectionsSeeTheSameRows(database))
        return std::nullopt;
    std::int64_t root = 0;
    int tables = 0;
    bool known = false;
    database.query("SELECT rootpage,sql FROM sqlite_schema WHERE type='table' AND name='nodes'",
                   [&](const ScanIndexDatabase::Statement& row) {
                       root = row.columnInt64(0);
                       known = row.columnText(1) == nodesTable;
                       ++tables;
                   });
    std::int64_t pageCount = 0;
    database.query("PRAGMA page_count",
                   [&](const ScanIndexDatabase::Statement& row) { pageCount = row.columnInt64(0); });
    if (tables != 1 || !known || root < 2 || root > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;

    // The pages are read through the library's own open file, within the read transaction the caller holds:
    // its locks keep writers out meanwhile. (A descriptor of our own would drop those locks when closed.)
    // The unix file layer reads with pread, which any number of threads may do at once; it keeps nothing
    // between reads but the last error, and a short read cannot happen within the size checked here.
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(database.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods || !file->pMethods->xRead || !file->pMethods->xFileSize)
        return std::nullopt;
    char* layer = nullptr;
    if (sqlite3_file_control(database.handle(), "main", SQLITE_FCNTL_VFSNAME, &layer) != SQLITE_OK)
        layer = nullptr;
    const bool unixLayer = layer && std::strcmp(layer, "unix") == 0;
    sqlite3_free(layer);
    sqlite3_int64 fileSize = 0;
    if (!unixLayer || file->pMethods->xFileSize(file, &fileSize) != SQLITE_OK)
        return std::nullopt;
    const dbpage::ReadAt read = [file](void* buffer, std::size_t bytes, std::int64_t offset) {
        return bytes <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
               file->pMethods->xRead(file, buffer, static_cast<int>(bytes), offset) == SQLITE_OK;
    };
    std::array<std::uint8_t, 100> header{};
    if (!read(header.data(), header.size(), 0))
        return std::nullopt;
    auto shape = dbpage::fileShapeOf(header, pageCount, fileSize);
    if (!shape)
        return std::nullopt;
    shape->longestPayload =
        static_cast<std::uint32_t>(std::clamp(sqlite3_limit(database.handle(), SQLITE_LIMIT_LENGTH, -1), 0,
                                              static_cast<int>(shape->longestPayload)));
    const auto leaves = dbpage::tableLeaves(read, *shape, static_cast<std::uint32_t>(root));
    if (!leaves)
        return std::nullopt;

    // The leaves are cut into runs of about as many leaves, each decoded on a thread of its own; the rows are
    // then taken in, in order, as if read in one go.
    const auto parts = static_cast<int>(std::clamp<std::int64_t>(
        partsFor(rowBound, rowsPerPagePart), 1, std::max<std::int64_t>(1, std::ssize(*leaves))));
    const auto runOf = [&](int part) {
        const std::size_t first =
            leaves->size() * static_cast<std::size_t>(part) / static_cast<std::size_t>(parts);
        const std::size_t end =
            leaves->size() * static_cast<std::size_t>(part + 1) / static_cast<std::size_t>(parts);
        return std::span<const std::uint32_t>(*leaves).subspan(first, end - first);
    };
    const auto readRun = [&](int part, Rows& into, const std::stop_token& abandoned) {
        return dbpage::readTableRows(read, *shape, runOf(part), columnCount,
                                     [&](std::int64_t rowid, std::span<const dbpage::StoredValue> values) {
                                         if (stop.stop_requested() || abandoned.stop_requested())
                                             throw CancellationError();
                                         const PageRow row(rowid, values);
                                         if (!row.usable())
                                             return false;
                                         into.add(row);
                                         return true;
                                     });
    };
    // The rowids must ascend across the runs too, up to the largest the library finds.
    const auto consistent = [&](const std::vector<const dbpage::LeafRows*>& runs) {
        std::optional<std::int64_t> last;
        for (const dbpage::LeafRows* run : runs) {
            if (run->rows == 0)
                continue;
            if (last && run->firstRowid <= *last)
                return false;
            last = run->lastRowid;
        }
        return last ? *last == rowBound : rowBound == 0;
    };

    const TreeArena::Use nodes(TreeArena::create());
    const TreeArena::Use scratch(TreeArena::create());
    // The first stretch's rows take in every other's: they get room for all of them, so that nothing they
    // hold is copied as they grow. (A helper's rows get room for their stretch only: room set aside for more
    // costs them more than it saves.)
    Rows rows(limit, rowBound, query.top, query.topRowid, *nodes, *scratch);
    if (parts == 1) {
        const auto found = readRun(0, rows, {});
        if (!found || !consistent({&*found}))
            return std::nullopt;
        return buildTree(rows, query, *nodes, [&](const ShareWork& share) { share(0, 1, *nodes); });
    }
    std::vector<std::unique_ptr<Part>> others;
    for (int part = 1; part < parts; ++part)
        others.push_back(
            std::make_unique<Part>(limit, rowBound / parts + 1, query, std::int64_t{part} << 40));
    Crew crew(parts - 1, [&](int helper, const std::stop_token& abandoned) {
        Part& part = *others[static_cast<std::size_t>(helper - 1)];
        try {
            if (const auto found = readRun(helper, part.rows, abandoned)) {
                part.found = *found;
                part.complete = true;
            }
        } catch (...) {
            // The whole read goes to the library then.
        }
    });
    const auto found = readRun(0, rows, {});
    if (!found) {
        crew.abandon();
        return std::nullopt;
    }
    crew.waitForReads();
    std::vector<const dbpage::LeafRows*> runs{&*found};
    for (const auto& part : others) {
        if (!part->complete)
            return std::nullopt;
        runs.push_back(&part->found);
    }
    if (!consistent(runs))
        return std::nullopt;
    return buildFromParts(rows, others, crew, query, *nodes);
}

} // namespace brimvale::savedtree
