// The journal of permanent runs: what a run records before anything moves, and the one rule that decides
// when an entry may go.

#include "base/BrimvaleError.h"
#include "base/CountText.h"
#include "base/Task.h"
#include "deletion/FileDeleter.h"
#include "deletion/FileDeleterParts.h"
#include "platform/AtomicFile.h"
#include "platform/ItemRemoval.h"
#include "platform/Trash.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

namespace brimvale {

namespace deleterparts {

namespace {

/// Whether the folder open as `folder` (`info`, on `volume`) is the one the entry's run opened. A path that
/// leads elsewhere now (an empty mount point while its disk is away, another disk mounted in the same place,
/// a folder made where a renamed one was) holds none of the run's items. The same disk under another device
/// number is the same folder. Entries of earlier versions know only the folder's dev:ino, or the item's
/// device.
bool isEntryFolder(const RemovalJournal::Entry& entry, const FileStat& info,
                   const std::optional<VolumeIdentity>& volume)
{
    if (!entry.volume) {
        return entry.folderIdentity ? info.identity == *entry.folderIdentity
                                    : info.identity.device == entry.identity.device;
    }
    if (!volume || !volume->isSameVolumeAs(*entry.volume))
        return false;
    // Where inode numbers are made up at each mount, only the birth time can tell the folder.
    if (inodeNumbersTell(entry, volume) && entry.folderIdentity &&
        info.identity.inode != entry.folderIdentity->inode)
        return false;
    return !entry.folderCreated || !info.created || *entry.folderCreated == *info.created;
}

} // namespace

/// Whether an inode number of the entry's volume tells its item after a remount: the volume kept them when
/// the run recorded it, and keeps them now (a record of an earlier version, or of another driver, may not
/// know that they are made up; the volume read now tells).
bool inodeNumbersTell(const RemovalJournal::Entry& entry, const std::optional<VolumeIdentity>& volume)
{
    return !entry.volume || (entry.volume->keepsInodeNumbers() && volume && volume->keepsInodeNumbers());
}

JournaledItem locateJournaled(const RemovalJournal::Entry& entry)
{
    using State = JournaledItem::State;
    JournaledItem located;
    std::error_code error;
    auto folder = openFolderWithoutLinks(entry.folder, error);
    if (error || statOpen(folder.fd(), located.folderInfo))
        return located;
    if (entry.volume)
        located.volume = volumeIdentity(folder.fd());
    if (!isEntryFolder(entry, located.folderInfo, located.volume))
        return located;
    if (const auto statError = statAt(folder.fd(), entry.privateName.c_str(), located.item)) {
        // Gone from the folder the run saw: removed, or back under a name the user sees. Anything else (a
        // folder that may not be searched now) cannot tell, and waits.
        if (statError.value() == ENOENT)
            located.state = State::settled;
        return located;
    }
    // What crosses into another file system (mounted over the private name) is none of the run's.
    if (located.item.isMountRoot || located.item.identity.device != located.folderInfo.identity.device) {
        located.state = State::settled;
        return located;
    }
    // Anything else under a private name the run recorded is the user's: what cannot be told to be the item
    // is put back under its name, never removed.
    const bool identified = entry.names(located.item) && inodeNumbersTell(entry, located.volume);
    located.state = identified ? State::underPrivateName : State::unidentified;
    located.folder = std::move(folder);
    return located;
}

std::optional<JournaledItem> locateJournaled(const RemovalJournal::Entry& entry, FolderLooks& looks)
{
    // Everything the locating asks of the volume (the folder, its identity, the private name) waits on it.
    return looks.within<JournaledItem>(entry.folder, [entry] { return locateJournaled(entry); });
}

QString unprotectedText(const QString& why)
{
    return QStringLiteral("This deletion was not protected against an interruption: its journal could not "
                          "be written (%1).")
        .arg(why);
}

RemovalJournal::Entry journalEntry(const std::filesystem::path& folderPath, int folderFd,
                                   const FileStat& folderInfo, const std::string& name, const FileStat& info,
                                   std::string privateName, const CleanupOperation::Measurement& measurement,
                                   const std::vector<MountEntry>& mounts,
                                   const std::filesystem::path& givenFolder)
{
    const auto mount = mountEntryFor(folderPath, mounts);
    return RemovalJournal::Entry{folderPath,
                                 name,
                                 std::move(privateName),
                                 info.identity,
                                 info.created,
                                 folderInfo.identity,
                                 measurement,
                                 volumeIdentity(folderFd),
                                 folderInfo.created,
                                 mount ? std::optional(mount->mountPoint) : std::nullopt,
                                 givenFolder != folderPath ? std::optional(givenFolder) : std::nullopt};
}

RunJournal beginJournal(RemovalJournal* journal, const QUuid& run, const QString& source,
                        const std::vector<std::filesystem::path>& items, const std::vector<bool>& refused,
                        const std::vector<CleanupOperation::Measurement>& measured,
                        const std::vector<CleanupOperation::VolumeChange>& volumes,
                        const DeletionRules& rules, bool permanent,
                        std::vector<std::optional<RemovalJournal::Entry>>& planned)
{
    RunJournal recorded;
    recorded.run = run;
    recorded.source = source;
    recorded.volumes = volumes;
    recorded.permanent = permanent;
    // Items of one folder share its descriptor and identities: a run of thousands of files in a few folders
    // opens each folder once.
    std::map<std::filesystem::path, std::pair<DirectoryHandle, FileStat>> folders;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (refused[i])
            continue;
        std::error_code error;
        const auto folderPath = rules.folderToOpen(items[i], error);
        if (error)
            continue;
        auto known = folders.find(folderPath);
        if (known == folders.end()) {
            auto handle = openFolderWithoutLinks(folderPath, error);
            FileStat folderInfo;
            if (error || statOpen(handle.fd(), folderInfo))
                continue;
            known = folders.emplace(folderPath, std::make_pair(std::move(handle), folderInfo)).first;
        }
        const auto& [folder, folderInfo] = known->second;
        FileStat info;
        if (statAt(folder.fd(), items[i].filename().c_str(), info))
            continue;
        int randomError = 0;
        auto name = newPrivateRemovalName(randomError);
        if (!name)
            continue;
        planned[i] = journalEntry(folderPath, folder.fd(), folderInfo, items[i].filename().native(), info,
                                  std::move(*name), measured[i], rules.mounts(), items[i].parent_path());
        recorded.entries.push_back(*planned[i]);
    }
    try {
        journal->begin(run, source, recorded.entries, volumes, permanent);
        recorded.journal = journal;
        if (!recorded.entries.empty())
            recorded.notes = journal->noteWriter(run);
    } catch (...) {
        recorded.unprotected = unprotectedText(errorMessage(std::current_exception()));
        recorded.entries.clear();
        std::fill(planned.begin(), planned.end(), std::nullopt);
    }
    return recorded;
}

std::string privateNameFor(const std::filesystem::path& folderPath, int folderFd, const FileStat& folderInfo,
                           const std::string& name, const FileStat& info,
                           const RemovalJournal::Entry* planned,
                           const CleanupOperation::Measurement& measurement,
                           const std::vector<MountEntry>& mounts, const std::filesystem::path& givenFolder,
                           RunJournal& journal)
{
    if (!journal.journal)
        return {};
    if (planned && planned->folder == folderPath && planned->name == name && planned->names(info))
        return planned->privateName;
    int randomError = 0;
    auto fresh = newPrivateRemovalName(randomError);
    if (!fresh)
        return {};
    auto entry =
        journalEntry(folderPath, folderFd, folderInfo, name, info, *fresh, measurement, mounts, givenFolder);
    try {
        // A run whose plan recorded nothing is not in the journal yet: this entry brings it in, whole.
        if (journal.entries.empty())
            journal.journal->begin(journal.run, journal.source, {entry}, journal.volumes, journal.permanent);
        else
            journal.journal->record(journal.run, entry);
        journal.entries.push_back(std::move(entry));
        if (journal.entries.size() == 1)
            journal.notes = journal.journal->noteWriter(journal.run);
    } catch (...) {
        // Unrecorded, the removal still goes ahead (the disk may be full): the record says so.
        journal.unprotected = unprotectedText(errorMessage(std::current_exception()));
    }
    return std::move(*fresh);
}

void settleJournal(RunJournal& journal)
{
    if (!journal.journal)
        return;
    std::vector<std::string> settled;
    for (const auto& entry : journal.entries)
        if (locateJournaled(entry).state == JournaledItem::State::settled)
            settled.push_back(entry.privateName);
    journal.notes = {};
    try {
        journal.journal->drop(journal.run, settled);
    } catch (const BrimvaleError&) {
        // Left in the journal, the entries are looked at again at the next start and found settled.
    }
}

} // namespace deleterparts

} // namespace brimvale
