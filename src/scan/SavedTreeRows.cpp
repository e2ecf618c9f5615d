// The building of a saved scan's tree from the rows read, whichever way they were read.

#include "scan/SavedTreeRows.h"

#include <QLocale>
#include <unordered_map>

namespace brimvale::savedtree {

FileNodePtr buildTree(Rows& rows, const SavedTreeQuery&, TreeArena&, const RunShares& runShares)
{
    // The files that make the limit, in the order their rows came (the order children of equal size keep).
    auto& winners = rows.candidates;
    std::sort(winners.begin(), winners.end(),
              [](const Candidate& a, const Candidate& b) { return a.sequence < b.sequence; });
    auto& folderTable = rows.table.entries;

    const FolderRow* top = rows.topRow();
    if (!top)
        return nullptr;
    FileNodePtr rootNode = top->node;
    rows.markReachable(top->folder);

    // Each share completes its own folders (every so-many-th of the table): it links their children in the
    // order the rows came, builds their file nodes and the node for the rest of their files, and sorts them.
    // Folders are independent of each other, and building nodes is mostly touching fresh memory.
    runShares([&](int share, int shares, TreeArena& arena) {
        const auto mine = [&](std::uint32_t folder) {
            return folder % static_cast<std::uint32_t>(shares) == static_cast<std::uint32_t>(share);
        };
        const auto joins = [&](std::uint32_t folder) {
            return folder != FolderTable::none && folderTable[folder].node && folderTable[folder].reachable;
        };
        // What each folder gets, so that its children are allocated once: its folder rows, its files that
        // made the limit and one node for the rest.
        for (const Candidate& winner : winners) {
            if (const FileRow& row = rows.fileRow(winner); mine(row.folder)) {
                ++folderTable[row.folder].loadedCount;
                folderTable[row.folder].loadedSize += row.elsewhere ? 0 : winner.size;
            }
        }
        for (std::size_t index = static_cast<std::size_t>(share); index < folderTable.size();
             index += static_cast<std::size_t>(shares)) {
            const Folder& counted = folderTable[index];
            if (counted.node && counted.reachable)
                counted.node->reserveChildren(
                    static_cast<std::size_t>(counted.folderRows + counted.loadedCount +
                                             (counted.count > counted.loadedCount ? 1 : 0)));
        }
        // A node whose parents do not lead to the top stays out of the tree (and a file's is not built).
        auto folder = rows.folders.begin();
        std::size_t file = 0;
        while (folder != rows.folders.end() || file < winners.size()) {
            if (file == winners.size() ||
                (folder != rows.folders.end() && folder->sequence < winners[file].sequence)) {
                FolderRow& row = *folder++;
                if (row.top || !row.node || !mine(row.parent) || !joins(row.parent) ||
                    !folderTable[row.folder].reachable)
                    continue;
                FileNode* parent = folderTable[row.parent].node;
                row.node->placeIn(*parent);
                parent->appendChild(std::move(row.node));
            } else {
                const Candidate& winner = winners[file++];
                const FileRow& row = rows.fileRow(winner);
                if (!mine(row.folder) || !joins(row.folder))
                    continue;
                FileNode& holder = *folderTable[row.folder].node;
                auto node = FileNode::makeFile(
                    holder, std::string_view(row.name, row.nameLength), winner.size, row.logicalSize,
                    row.dated ? std::optional<std::int64_t>(row.modifiedMSecs) : std::nullopt, &arena);
                node->setCountedElsewhere(row.elsewhere);
                node->setSymbolicLink(row.symbolicLink);
                holder.appendChild(std::move(node));
            }
        }
        // The files of each folder that did not make the limit become one node. Aggregates of as many files
        // share one name text.
        const QLocale locale;
        std::unordered_map<std::int64_t, QString> names;
        for (std::size_t index = static_cast<std::size_t>(share); index < folderTable.size();
             index += static_cast<std::size_t>(shares)) {
            const Folder& counted = folderTable[index];
            if (!counted.node || !counted.reachable)
                continue;
            if (const std::int64_t remaining = counted.count - counted.loadedCount; remaining >= 1) {
                QString& name = names[remaining];
                if (name.isNull())
                    name = QStringLiteral("Other indexed files (") +
                           locale.toString(static_cast<qlonglong>(remaining)) + QLatin1Char(')');
                auto aggregate = FileNode::makeAggregate(
                    *counted.node, name, counted.size - counted.loadedSize, remaining, &arena);
                aggregate->setLogicalSize(counted.longestLeftOut);
                counted.node->appendChild(std::move(aggregate));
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
