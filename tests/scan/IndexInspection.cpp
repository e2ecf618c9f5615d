#include "IndexInspection.h"

#include "scan/ScanIndexDatabase.h"

using Index = brimvale::ScanIndexDatabase;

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
    Index(file, false).query("PRAGMA integrity_check", [&](const Index::Statement& row) {
        check.append(row.columnText(0));
    });
    return check;
}
