/*
 * Reads a scan index's rows, schema and integrity report back for tests, and writes indexes from
 * items named by whole paths. indexRows rebuilds each row's path by following parent numbers to
 * the rows that declare those folder numbers; indexRowsByPath and indexedSize build on its result.
 * PathIndexWriter turns paths into parent and folder numbers, numbering each folder path on first
 * sight. The names of the rows it hands out are kept in the writer, so it must outlive those rows
 * until they are inserted.
 */
#include "IndexInspection.h"

#include "support/TempHome.h"

#include <unordered_map>

using Index = brimvale::ScanIndexDatabase;

// The rootpage column is never selected, so the line for a table reads like
// "table|nodes|nodes|'CREATE TABLE …'|" with four fields, each ending in "|".
std::vector<std::string> schemaTable(const std::filesystem::path& file)
{
    std::vector<std::string> schema;
    Index(file, false)
        .query("SELECT type,name,tbl_name,quote(sql) FROM sqlite_schema ORDER BY rowid",
               [&](const Index::Statement& row) {
                   std::string line;
                   for (int column = 0; column < 4; ++column)
                       line.append(row.columnText(column)).append("|");
                   schema.push_back(line);
               });
    return schema;
}

std::string integrityCheck(const std::filesystem::path& file)
{
    std::string check;
    // Every result row is joined with no separator; a sound file gives the single row "ok".
    Index(file, false).query("PRAGMA integrity_check", [&](const Index::Statement& row) {
        check.append(row.columnText(0));
    });
    return check;
}

std::vector<IndexRow> indexRows(const std::filesystem::path& file)
{
    struct Raw
    {
        IndexRow row;
        std::optional<std::int64_t> parent;
        std::string name;
    };
    std::vector<Raw> raw;
    // When a folder number appears twice, the later row overwrites the earlier one, so paths are
    // built through the later row.
    std::unordered_map<std::int64_t, std::size_t> folders; // number to its latest row
    Index(file, false)
        .query(
            "SELECT rowid,parent,name,folder,size,own,logical,modified,device,elsewhere FROM nodes ORDER BY "
            "rowid",
            [&](const Index::Statement& statement) {
                Raw entry;
                entry.row.rowid = statement.columnInt64(0);
                if (!statement.columnIsNull(1))
                    entry.parent = statement.columnInt64(1);
                entry.name = statement.columnText(2);
                entry.row.directory = !statement.columnIsNull(3);
                if (entry.row.directory)
                    folders[statement.columnInt64(3)] = raw.size();
                entry.row.size = statement.columnInt64(4);
                entry.row.own = statement.columnInt64(5);
                entry.row.logical = statement.columnInt64(6);
                if (!statement.columnIsNull(7))
                    entry.row.modified = statement.columnDouble(7);
                entry.row.linked = !statement.columnIsNull(8);
                entry.row.elsewhere = !statement.columnIsNull(9) && statement.columnInt64(9) != 0;
                raw.push_back(std::move(entry));
            });
    std::vector<IndexRow> rows;
    for (const Raw& entry : raw) {
        std::string path = entry.name;
        std::optional<std::int64_t> parent = entry.parent;
        // The climb stops at a row with no parent. A parent number with no folder row, such as 99
        // for "orphan", gives "?orphan". A ring of parents is cut once the steps outnumber the
        // rows.
        for (std::size_t steps = 0; parent; ++steps) {
            const auto found = folders.find(*parent);
            if (found == folders.end() || steps > raw.size()) {
                path = "?" + path;
                break;
            }
            const Raw& holder = raw[found->second];
            // No slash is added after a name that already ends in one, so root "/" and "etc" give
            // "/etc", while "/r" and "etc" give "/r/etc".
            path = holder.name + (holder.name.ends_with('/') ? "" : "/") + path;
            parent = holder.parent;
        }
        IndexRow row = entry.row;
        row.path = std::move(path);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::map<std::string, IndexRow> indexRowsByPath(const std::filesystem::path& file)
{
    std::map<std::string, IndexRow> byPath;
    // Rows come in rowid order, so for a path held twice the later row replaces the earlier one.
    for (auto& row : indexRows(file))
        byPath[row.path] = row;
    return byPath;
}

std::int64_t indexedSize(const std::filesystem::path& file, const std::string& path)
{
    const auto rows = indexRowsByPath(file);
    const auto found = rows.find(path);
    return found == rows.end() ? -1 : found->second.size;
}

PathIndexWriter::PathIndexWriter(Index& database, std::string root)
    : m_database(database), m_root(std::move(root))
{}

std::int64_t PathIndexWriter::numberOf(const std::string& folder)
{
    // emplace keeps an existing number, and a new path gets the count plus one, so numbers run 1,
    // 2, 3… in first-seen order.
    const auto [at, added] = m_numbers.emplace(folder, static_cast<std::int64_t>(m_numbers.size()) + 1);
    return at->second;
}

std::vector<Index::NodeRow> PathIndexWriter::rowsOf(const std::vector<Item>& items)
{
    std::vector<Index::NodeRow> rows;
    for (const Item& item : items) {
        Index::NodeRow row;
        // The root row gets no parent and keeps its whole path as its name.
        if (item.path == m_root) {
            m_names.push_back(item.path);
        } else {
            const auto slash = item.path.rfind('/');
            // A slash at position 0 means the item sits directly under "/", so "/etc" gets "/" as
            // its parent.
            row.parent = numberOf(slash == 0 ? std::string("/") : item.path.substr(0, slash));
            m_names.push_back(item.path.substr(slash + 1));
        }
        if (item.directory) {
            row.folder = numberOf(item.path);
            row.ownSize = item.own;
        }
        row.size = item.size;
        row.logicalSize = item.logical;
        row.modified = item.modified;
        row.link = item.link;
        row.countedElsewhere = item.elsewhere;
        rows.push_back(row);
    }
    // The names are in place now that the list no longer grows.
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i].name = m_names[m_names.size() - rows.size() + i];
    return rows;
}

void PathIndexWriter::add(const Item& item)
{
    const auto rows = rowsOf({item});
    m_database.insertNode(rows.front());
}

void writeIndexWithSummary(const std::filesystem::path& root, int smallFiles)
{
    const auto big = root / "big";
    // The real file holds 4,000 bytes, but its row claims 1,000,000. That makes it larger than
    // every one-byte small file, so it is the one kept.
    brimvale::test::writeFile(big / "victim", std::string(4000, 'v'));
    Index index(Index::defaultIndexPath(), true);
    PathIndexWriter writer(index, root.native());
    std::vector<PathIndexWriter::Item> items;
    for (int i = 0; i < smallFiles; ++i)
        items.push_back({(big / ("small" + std::to_string(i))).native(), false, 1, 1});
    items.push_back({(big / "victim").native(), false, 1'000'000, 4000});
    // Both folders carry the sum of their children: smallFiles ones plus the victim.
    items.push_back({big.native(), true, smallFiles + 1'000'000, 0});
    items.push_back({root.native(), true, smallFiles + 1'000'000, 0});
    // All rows go in one insertNodes call, with the root row last as a scan writes it.
    index.insertNodes(writer.rowsOf(items));
    index.writeMeta(root, false, 0);
}
