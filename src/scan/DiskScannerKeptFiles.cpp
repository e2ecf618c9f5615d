// Under a budget, the walk keeps the largest files of the scan as nodes and folds every other file into its
// folder's summary node (DiskScanner::Walk, DiskScannerWalk.h).

#include "base/WorkerPool.h"
#include "scan/DiskScannerWalk.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace brimvale {

using scanwalk::millisecondsOf;
using scanwalk::usableCores;

// The largest files of the walk keep their nodes, whichever folder they lie in and whenever the walk meets
// them. A file that may be among them waits with the others, as a small record: once a quarter of the budget
// more than it holds are waiting, the largest of them stay and the rest go back to their folders' counts, in
// one linear pass rather than a heap's reordering for every file. Equal sizes keep the file met first.
bool DiskScanner::Walk::keepIfLargest(Frame& frame, const FolderEntry& entry, std::string_view name,
                                      std::int64_t allocated, std::int64_t counted, bool elsewhere)
{
    if (*m_budget == 0)
        return false;
    const Candidate candidate{allocated, m_filesScanned, 0, 0};
    if (!m_sizeClasses.mayBeAmongLargest(allocated, static_cast<std::uint64_t>(*m_budget)))
        return false;
    if (m_keptThreshold && !Candidate::better(candidate, *m_keptThreshold))
        return false;
    if (m_candidates.capacity() == 0)
        reserveKeptFiles();
    std::size_t slot = m_keptFiles.size();
    if (m_freeKeptFiles.empty()) {
        m_keptFiles.emplace_back();
    } else {
        slot = m_freeKeptFiles.back();
        m_freeKeptFiles.pop_back();
    }
    if (frame.tally == noTally) {
        if (m_freeTallies.empty()) {
            frame.tally = static_cast<std::uint32_t>(m_tallies.size());
            m_tallies.emplace_back();
        } else {
            frame.tally = m_freeTallies.back();
            m_freeTallies.pop_back();
            m_tallies[frame.tally] = {};
        }
        m_tallies[frame.tally].folder = frame.node.get();
    }
    m_candidates.push_back(candidate);
    m_candidates.back().slot = static_cast<std::uint32_t>(slot);
    m_candidates.back().tally = frame.tally;

    const FileStat& stat = entry.stat;
    KeptFile& kept = m_keptFiles[slot];
    kept.position = static_cast<std::uint32_t>(frame.node->children().size());
    kept.logicalSize = static_cast<std::int64_t>(stat.size.value_or(0));
    kept.modified = stat.modified.has_value();
    kept.modifiedMSecs = stat.modified ? millisecondsOf(*stat.modified) : 0;
    kept.nameStart = m_keptNames.size();
    kept.nameLength = static_cast<std::uint16_t>(name.size()); // one name: NAME_MAX bytes at most
    kept.countedElsewhere = elsewhere;
    kept.symbolicLink = stat.isSymbolicLink;
    m_keptNames.append(name);
    m_waitingNameBytes += name.size();
    FolderTally& tally = m_tallies[frame.tally];
    tally.kept += 1;
    tally.keptBytes += counted;

    if (m_candidates.size() >= waitingLimit())
        dropBeyondBudget();
    return true;
}

// How many files may wait before the surplus is dropped: a quarter of the budget more than it holds. Each
// drop is a pass over them all; a larger surplus means fewer passes, but more memory touched for the records.
std::size_t DiskScanner::Walk::waitingLimit() const
{
    const auto budget = static_cast<std::uint64_t>(*m_budget);
    const std::uint64_t limit = budget + std::max<std::uint64_t>(budget / 4, 64);
    return static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max()));
}

// The records of the waiting files take their room once, before the first: grown by doubling, each size would
// be new memory to fault in, several times what they hold in the end (and faulting memory in is much of what
// a scan costs). Room not written to is never touched.
void DiskScanner::Walk::reserveKeptFiles()
{
    constexpr std::size_t mostReserved = std::size_t{1} << 20;
    const std::size_t room = std::min(waitingLimit(), mostReserved);
    m_candidates.reserve(room);
    m_keptFiles.reserve(room);
    m_keptNames.reserve(room * 64); // names are rarely longer; room beyond them is never touched
}

// Keeps the budget's largest of the waiting files; the others go back to their folders' counts.
void DiskScanner::Walk::dropBeyondBudget()
{
    const auto budget = static_cast<std::size_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(*m_budget), std::numeric_limits<std::size_t>::max()));
    if (m_candidates.size() <= budget)
        return;
    const auto last = m_candidates.begin() + static_cast<std::ptrdiff_t>(budget - 1);
    std::nth_element(m_candidates.begin(), last, m_candidates.end(), Candidate::better);
    for (auto out = last + 1; out != m_candidates.end(); ++out) {
        const KeptFile& file = m_keptFiles[out->slot];
        m_waitingNameBytes -= file.nameLength;
        FolderTally& tally = m_tallies[out->tally];
        tally.kept -= 1;
        tally.keptBytes -= file.countedElsewhere ? 0 : out->size;
        if (!file.symbolicLink)
            tally.longestFolded = std::max(tally.longestFolded, file.logicalSize);
        if (tally.kept == 0 && tally.left) {
            // None of the folder's files is kept any longer and the walk has left it: its summary is
            // final. Until the walk leaves it, the folder's own counts make it.
            appendAggregate(*tally.folder, tally.files, tally.fileBytes, tally.longestFolded);
            m_freeTallies.push_back(out->tally);
        }
        m_freeKeptFiles.push_back(out->slot);
    }
    m_candidates.erase(last + 1, m_candidates.end());
    m_keptThreshold = *last;
    // The names of the files dropped stay where they are until they are most of the text: a tree of files
    // met in growing size would otherwise keep every name.
    if (m_keptNames.size() > 2 * m_waitingNameBytes + 65536) {
        std::string names;
        names.reserve(m_waitingNameBytes);
        for (const Candidate& kept : m_candidates) {
            KeptFile& file = m_keptFiles[kept.slot];
            const std::size_t start = names.size();
            names.append(m_keptNames, file.nameStart, file.nameLength);
            file.nameStart = start;
        }
        m_keptNames = std::move(names);
    }
}

// Makes the nodes of the kept files and puts each among its folder's children, for the folders of `groups`
// (each a run of `m_candidates`, sorted, that lie in one folder). Making them is most of what is left to do
// once the walk ends, with every core idle by then: a large set is shared among them, a folder to each.
void DiskScanner::Walk::placeKeptNodes(const std::vector<std::pair<std::size_t, std::size_t>>& groups) const
{
    const auto place = [&](std::size_t firstGroup, std::size_t endGroup) {
        // The nodes of a run come from an arena of its own: large blocks of huge pages, where nodes one by
        // one would each fault in memory of their own.
        const TreeArena::Use arena(TreeArena::create());
        std::vector<std::size_t> positions;
        std::vector<FileNodePtr> nodes;
        for (std::size_t g = firstGroup; g < endGroup; ++g) {
            const auto [first, end] = groups[g];
            FileNode& folder = *m_tallies[m_candidates[first].tally].folder;
            positions.clear();
            nodes.clear();
            for (std::size_t i = first; i < end; ++i) {
                const KeptFile& kept = m_keptFiles[m_candidates[i].slot];
                auto node = FileNode::makeFile(
                    folder, std::string_view(m_keptNames).substr(kept.nameStart, kept.nameLength),
                    m_candidates[i].size, kept.logicalSize,
                    kept.modified ? std::optional(kept.modifiedMSecs) : std::nullopt, arena.get());
                node->setCountedElsewhere(kept.countedElsewhere);
                node->setSymbolicLink(kept.symbolicLink);
                positions.push_back(kept.position);
                nodes.push_back(std::move(node));
            }
            folder.insertChildren(positions, nodes, 1); // and its summary, appended after
        }
    };
    constexpr std::size_t nodesPerThread = 8192; // below that a thread costs more than it saves
    const std::size_t threads =
        std::min<std::size_t>(usableCores(), (m_candidates.size() + nodesPerThread - 1) / nodesPerThread);
    if (threads <= 1) {
        place(0, groups.size());
        return;
    }
    // Runs of whole folders, each about an equal share of the files.
    const std::size_t share = (m_candidates.size() + threads - 1) / threads;
    std::vector<std::size_t> bounds{0};
    for (std::size_t g = 0; g + 1 < groups.size(); ++g) {
        if (groups[g].second >= share * bounds.size())
            bounds.push_back(g + 1);
    }
    bounds.push_back(groups.size());
    WorkerPool pool(static_cast<unsigned>(bounds.size() - 1));
    pool.forEach(bounds.size() - 1, [&](std::size_t run) { place(bounds[run], bounds[run + 1]); });
}

void DiskScanner::Walk::finishKeptFiles()
{
    if (!m_budget)
        return;
    dropBeyondBudget();
    // Folder by folder, the kept files in walk order, so each goes in at its place among the subfolders.
    std::sort(m_candidates.begin(), m_candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.tally != b.tally ? a.tally < b.tally : a.sequence < b.sequence;
    });
    m_scanner.m_retainedFileNodes = static_cast<std::int64_t>(m_candidates.size());
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    for (std::size_t first = 0; first < m_candidates.size();) {
        std::size_t end = first + 1;
        while (end < m_candidates.size() && m_candidates[end].tally == m_candidates[first].tally)
            ++end;
        groups.emplace_back(first, end);
        first = end;
    }
    placeKeptNodes(groups);
    for (const auto& [first, end] : groups) {
        const FolderTally& tally = m_tallies[m_candidates[first].tally];
        appendAggregate(*tally.folder, tally.files - tally.kept, tally.fileBytes - tally.keptBytes,
                        tally.longestFolded);
    }
    m_candidates.clear(); // their room goes with the walk's arena
    m_keptFiles.clear();
    m_freeKeptFiles = {};
    m_keptNames = {};
    m_waitingNameBytes = 0;
    m_tallies = {};
    m_freeTallies = {};
    m_keptThreshold.reset();
    m_sizeClasses = {};
}

} // namespace brimvale
