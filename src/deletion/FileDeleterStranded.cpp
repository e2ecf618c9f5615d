// What damaged journals leave behind: the private names they, or their runs' notes, still name, and the
// search for hidden folders when one names nothing.

#include "base/BrimvaleError.h"
#include "base/CountText.h"
#include "base/Task.h"
#include "deletion/FileDeleter.h"
#include "deletion/FileDeleterParts.h"
#include "platform/AtomicFile.h"
#include "platform/Trash.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

namespace brimvale {

namespace {

/// The suffix of the file that keeps, beside a damaged journal that named nothing, what the search for its
/// hidden folders found, in the journal's own form: its presence says the search was made.
constexpr const char* searchedSuffix = ".searched";

/// The private names in `folder` that no journal holds, as a damaged journal's entries read.
void findPrivateNames(const std::filesystem::path& folder, std::vector<RemovalJournal::NamedItem>& found)
{
    std::error_code error;
    const auto listing = DirectoryHandle::open(folder, error);
    if (error)
        return;
    listing.forEachEntry([&](const char* name, unsigned char) {
        if (std::string_view(name).starts_with(privateRemovalPrefix))
            found.push_back({folder, name});
        return true;
    });
}

/// A journal's form of `items` (one flat entry each), as `RemovalJournal::namedPrivateItems` reads it.
QByteArray namedItemsText(const std::vector<RemovalJournal::NamedItem>& items)
{
    QByteArray text = "[";
    for (const auto& item : items) {
        const auto bytes = [](const std::string& value) {
            return QByteArray(value.data(), static_cast<qsizetype>(value.size())).toBase64();
        };
        text += "{\"folder\":\"" + bytes(item.folder.native()) + "\",\"privateName\":\"" +
                bytes(item.privateName) + "\"}";
    }
    return text + "]";
}

} // namespace

std::vector<FileDeleter::StrandedItem> FileDeleter::strandedItems(const KnownFolders& knownFolders)
{
    std::lock_guard lock(m_mutex);
    InterruptedRemovals report;
    findStrandedItemsLocked(knownFolders, report);
    return report.stranded;
}

void FileDeleter::findStrandedItemsLocked(const KnownFolders& knownFolders, InterruptedRemovals& report)
{
    if (!m_journal)
        return;
    // What the journal holds now is the journal's: only what nothing but a damaged copy names is stranded.
    // Looked up by place: a damaged run can name tens of thousands of items.
    std::set<RemovalJournal::NamedItem::Place> journaled;
    try {
        for (const auto& run : m_journal->runs())
            for (const auto& entry : run.entries)
                journaled.emplace(entry.folder, entry.privateName);
    } catch (const BrimvaleError&) {
    }
    std::vector<RemovalJournal::NamedItem> named;
    std::set<RemovalJournal::NamedItem::Place> namedPlaces;
    const auto take = [&](const std::vector<RemovalJournal::NamedItem>& items) {
        for (const auto& item : items)
            if (namedPlaces.insert(item.place()).second)
                named.push_back(item);
    };
    std::vector<std::filesystem::path> unsearched;
    for (const auto& copy : m_journal->setAsideCopies()) {
        report.damagedJournals.push_back(copy);
        QByteArray contents;
        readStoreFile(copy, contents);
        const auto items = RemovalJournal::namedPrivateItems(contents);
        if (!items.empty()) {
            take(items);
            continue;
        }
        report.unreadableJournals.push_back(copy);
        QByteArray searched;
        if (readStoreFile(copy.native() + searchedSuffix, searched))
            take(RemovalJournal::namedPrivateItems(searched));
        else
            unsearched.push_back(copy);
    }
    // The notes of runs no journal holds are other copies of what they planned; once nothing they name is
    // still hidden, they have done their part.
    for (const auto& notes : m_journal->strayNotes()) {
        QByteArray contents;
        readStoreFile(notes, contents);
        const auto items = RemovalJournal::namedPrivateItems(contents);
        const bool anyLeft =
            std::any_of(items.begin(), items.end(), [](const RemovalJournal::NamedItem& item) {
                FileStat stat;
                return !statPath(item.folder / item.privateName, stat);
            });
        if (anyLeft)
            take(items);
        else
            ::unlink(notes.c_str());
    }
    if (!unsearched.empty()) {
        // A journal that names nothing: its hidden folders may lie in any folder the other copies name, or
        // any the saved scan knows. Searched once for each such journal.
        std::set<std::filesystem::path> searched;
        std::vector<RemovalJournal::NamedItem> found;
        for (const auto& item : named)
            if (searched.insert(item.folder).second)
                findPrivateNames(item.folder, found);
        if (knownFolders)
            knownFolders([&](const std::filesystem::path& folder) {
                if (!searched.contains(folder))
                    findPrivateNames(folder, found);
            });
        std::erase_if(found, [&](const RemovalJournal::NamedItem& item) {
            const auto place = item.place();
            return journaled.contains(place) || namedPlaces.contains(place);
        });
        for (const auto& copy : unsearched) {
            try {
                writeFileAtomically(copy.native() + searchedSuffix, namedItemsText(found), 0600);
            } catch (const BrimvaleError&) {
                // Searched again at the next start.
            }
        }
        take(found);
    }
    for (const auto& item : named) {
        const auto path = item.folder / item.privateName;
        FileStat stat;
        if (journaled.contains(item.place()) || statPath(path, stat))
            continue;
        report.stranded.push_back({path, CleanupOperation::sizeOnDisk(path), item.name});
    }
}

} // namespace brimvale
