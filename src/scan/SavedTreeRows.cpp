// The building of a saved scan's tree from the rows read, whichever way they were read.

#include "scan/SavedTreeRows.h"

#include <QLocale>
#include <unordered_map>

namespace brimvale::savedtree {
namespace {

/// The path of a file row, as text of its own.
std::string pathOf(const FileRow& row, const FolderTable& table)
{
    if (!row.joined)
        return std::string(row.text, row.pathLength);
    std::string path = table.pathOf(row.folder);
    path.append(separatorAfter(path)).append(row.text, row.nameLength);
    return path;
}

/// The node of a file row. A file named in its folder shares the path of `folderNode` (the folder's node,
/// whose path is `folder`'s), when there is one.
FileNodePtr makeFileNode(const FileRow& row, std::int64_t size, const FolderTable& table,
                         const FileNode* folderNode, TreeArena& arena)
{
    if (row.joined && folderNode) {
        const std::string_view name(row.text, row.nameLength);
        if (!name.empty() &&
            name.find('/') == std::string_view::npos) // its own last component: no shown name
            return FileNode::makeFile(
                *folderNode, name, size, row.logicalSize,
                row.dated ? std::optional<std::int64_t>(row.modifiedMSecs) : std::nullopt, &arena);
    }
    std::string path = pathOf(row, table);
    const std::string_view name(row.joined ? row.text : row.text + row.pathLength, row.nameLength);
    QString shown = displayName(path, name);
    auto node =
        FileNode::makeFile(std::move(path), size, row.logicalSize,
                           row.dated ? std::optional<std::int64_t>(row.modifiedMSecs) : std::nullopt, &arena);
    if (!shown.isNull())
        node->setName(std::move(shown));
    return node;
}

} // namespace

FileNodePtr buildTree(Rows& rows, const SavedTreeQuery& query, TreeArena& nodeArena,
                      const RunShares& runShares)
{
    // The files that make the limit, in the order their rows came (the order children of equal size keep).
    auto& winners = rows.candidates;
    std::sort(winners.begin(), winners.end(),
              [](const Candidate& a, const Candidate& b) { return a.sequence < b.sequence; });
    auto& folderTable = rows.table.entries;

    FileNodePtr rootNode;
    std::size_t rootFile = winners.size();
    if (const auto top = rows.table.find(query.top); top != FolderTable::none && folderTable[top].node) {
        rootNode = folderTable[top].node->shared_from_this();
        if (const FolderRow& row = rows.folders[folderTable[top].nodeEntry]; row.placed)
            rootNode->placeIn(rows.table.pathOf(row.parent));
    } else {
        for (std::size_t i = 0; i < winners.size(); ++i) {
            const FileRow& row = rows.fileRow(winners[i]);
            if (pathOf(row, rows.table) == query.top) {
                rootNode = makeFileNode(row, winners[i].size, rows.table, nullptr, nodeArena);
                rootFile = i;
                break;
            }
        }
    }
    if (!rootNode)
        return nullptr;

    // Each share completes its own folders (every so-many-th of the table): it links their children in the
    // order the rows came, builds their file nodes and the node for the rest of their files, and sorts them.
    // Folders are independent of each other, and building nodes is mostly touching fresh memory.
    runShares([&](int share, int shares, TreeArena& arena) {
        const auto mine = [&](std::uint32_t folder) {
            return folder % static_cast<std::uint32_t>(shares) == static_cast<std::uint32_t>(share);
        };
        // What each folder gets, so that its children are allocated once: its folder rows, its files that
        // made the limit and one node for the rest.
        for (const Candidate& winner : winners) {
            if (const std::uint32_t folder = rows.fileRow(winner).folder; mine(folder)) {
                ++folderTable[folder].loadedCount;
                folderTable[folder].loadedSize += winner.size;
            }
        }
        for (std::size_t index = static_cast<std::size_t>(share); index < folderTable.size();
             index += static_cast<std::size_t>(shares)) {
            const Folder& counted = folderTable[index];
            if (counted.node)
                counted.node->reserveChildren(
                    static_cast<std::size_t>(counted.folderRows + counted.loadedCount +
                                             (counted.count > counted.loadedCount ? 1 : 0)));
        }
        // A node whose parent was not loaded stays out of the tree (and a file's is not built at all).
        auto folder = rows.folders.begin();
        std::size_t file = 0;
        while (folder != rows.folders.end() || file < winners.size()) {
            if (file == winners.size() ||
                (folder != rows.folders.end() && folder->sequence < winners[file].sequence)) {
                FolderRow& row = *folder++;
                if (!mine(row.parent) || !row.node || row.node == rootNode || row.parent == row.folder)
                    continue;
                if (FileNode* parent = folderTable[row.parent].node) {
                    if (row.placed)
                        row.node->placeIn(*parent);
                    parent->appendChild(std::move(row.node));
                }
            } else {
                const Candidate& winner = winners[file];
                const FileRow& row = rows.fileRow(winner);
                const Folder& counted = folderTable[row.folder];
                if (mine(row.folder) && counted.node && file != rootFile)
                    counted.node->appendChild(
                        makeFileNode(row, winner.size, rows.table, counted.node, arena));
                ++file;
            }
        }
        // The files of each folder that did not make the limit become one node. Aggregates of as many files
        // share one name text.
        const QLocale locale;
        std::unordered_map<std::int64_t, QString> names;
        for (std::size_t index = static_cast<std::size_t>(share); index < folderTable.size();
             index += static_cast<std::size_t>(shares)) {
            const Folder& counted = folderTable[index];
            if (!counted.node)
                continue;
            if (const std::int64_t remaining = counted.count - counted.loadedCount; remaining >= 1) {
                QString& name = names[remaining];
                if (name.isNull())
                    name = QStringLiteral("Other indexed files (") +
                           locale.toString(static_cast<qlonglong>(remaining)) + QLatin1Char(')');
                counted.node->appendChild(FileNode::makeAggregate(
                    *counted.node, name, counted.size - counted.loadedSize, remaining, &arena));
            }
            counted.node->sortOwnChildrenBySize();
        }
    });
    return rootNode;
}

int partsFor(std::int64_t rowBound, std::int64_t rowsPerPart)
{
    const auto cores = static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()));
    return static_cast<int>(
        std::clamp<std::int64_t>(rowBound / rowsPerPart, 1, std::min<std::int64_t>(cores, 4)));
}

bool otherConnectionsSeeTheSameRows(ScanIndexDatabase& database)
{
    std::string mode;
    database.query("PRAGMA journal_mode",
                   [&](const ScanIndexDatabase::Statement& row) { mode = row.columnText(0); });
    return mode != "wal";
}

FileNodePtr buildFromParts(Rows& rows, std::vector<std::unique_ptr<Part>>& others, Crew& crew,
                           const SavedTreeQuery& query, TreeArena& nodes)
{
    std::vector<TreeArena*> arenas{&nodes};
    std::size_t candidates = rows.candidates.size();
    for (const auto& part : others)
        candidates += part->rows.candidates.size();
    // Room for every candidate at once: growing by each part's would touch all of them again.
    rows.candidates.reserve(candidates);
    for (const auto& part : others) {
        rows.absorb(part->rows);
        arenas.push_back(part->nodes.get());
    }
    return buildTree(rows, query, nodes, [&](const ShareWork& share) { crew.run(share, arenas); });
}

} // namespace brimvale::savedtree
