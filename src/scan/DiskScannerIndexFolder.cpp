// Writing the folder that holds the scan index into the index once more, after the index's own write.

#include "base/FileHelpers.h"
#include "base/NormalizedSelection.h"
#include "scan/DiskScanner.h"
#include "scan/ScanIndexDatabase.h"
#include "scan/ScanIndexRows.h"

#include <array>
#include <string>

namespace brimvale {
namespace {

// Writing the rows settles at once as a rule: the second measure finds the index the size the first one
// left, as the few rows replaced reuse the pages they free. A few more rounds cover a folder that someone
// else writes to meanwhile, without chasing it for ever.
constexpr int maximumRounds = 4;

/// The size of the one item a refresh file holds: its top row's.
std::int64_t measuredSize(const std::filesystem::path& refreshFile)
{
    ScanIndexDatabase file(refreshFile, false);
    std::int64_t size = 0;
    file.query("SELECT size FROM nodes WHERE parent IS NULL ORDER BY rowid DESC LIMIT 1",
               [&](const ScanIndexDatabase::Statement& row) { size = row.columnInt64(0); });
    return size;
}

} // namespace

void DiskScanner::writeIndexFolderAgain(const std::filesystem::path& indexFile,
                                        const DiskScanOptions& options)
{
    if (ScanTemporaryFile::isTemporaryName(indexFile.filename().native()))
        return;
    const auto folder = standardizedPath(std::filesystem::absolute(indexFile).parent_path());
    for (int round = 0; round < maximumRounds; ++round) {
        const auto refreshFile = ScanIndexDatabase::companionFile(indexFile, "refresh-");
        struct RemoveAfter
        {
            const std::filesystem::path& file;
            ~RemoveAfter() { removeFileQuietly(file); }
        };
        try {
            ScanIndexDatabase live(indexFile, false);
            const auto meta = indexrows::requireSavedMeta(live);
            const auto held = indexrows::locate(live, meta.root, folder.native());
            if (!held || !held->folder)
                return; // outside the scan, or left out of it (hidden, excluded): nothing to bring in line
            // The scanner holds the refresh file's lock until it goes, after the merge and the removal.
            DiskScanner scanner(refreshFile);
            const RemoveAfter removeAfter{refreshFile};
            if (scanner.scanItems({folder}, options, {}, {}).front().failure)
                return;
            if (held->size == measuredSize(refreshFile))
                return;
            live.mergeIncoming(refreshFile);
            // The scan is the same scan: the date it is shown with and its errors stay as the index had them.
            for (const char* key : std::array{"date", "errors"}) {
                if (const auto value = meta.values.find(key); value != meta.values.end())
                    live.exec("INSERT OR REPLACE INTO meta VALUES(?1,?2)", {std::string(key), value->second});
            }
        } catch (const BrimvaleError&) {
            return; // the index keeps what the walk met, and stays as it was
        }
    }
}

} // namespace brimvale
