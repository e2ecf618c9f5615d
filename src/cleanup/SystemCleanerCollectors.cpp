// The collectors: listing a row's folder or path into candidates, and the one rule that turns a measured
// candidate into an item.

#include "base/FileHelpers.h"
#include "base/NormalizedSelection.h"
#include "cleanup/CleanupFileAccess.h"
#include "cleanup/FolderMeasurer.h"
#include "cleanup/SystemCleaner.h"
#include "platform/Trash.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale {

namespace {

// Decodes an entry's raw name bytes with Qt's file-name decoding, so the shown name comes from the
// same bytes the entry is opened by.
QString displayName(const std::string& bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

// Only the bytes A to Z change. Every other byte passes through, including each byte of a
// multi-byte UTF-8 character, so the length never changes. Going through unsigned char keeps bytes
// above 127 from being compared as negative values.
std::string lowerAscii(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

/// The extension of an entry name, lower-cased: what follows its last ".", unless that dot begins the name.
std::string extensionOf(const std::string& name)
{
    // Example: "archive.tar.GZ" gives "gz"; ".bashrc" gives nothing because its only dot begins
    // the name; "README" gives nothing; "name." gives an empty extension.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    return lowerAscii(name.substr(dot + 1));
}

// Replaces each "%" that is followed by two hex digits with that byte, and keeps any other "%" as
// it is. Example: "My%20File%2" becomes "My File%2", because the final "%2" has only one character
// after the "%".
std::string percentDecoded(std::string_view text)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return bytes;
}

/// What a Trash entry's ".trashinfo" records.
struct TrashInfo
{
    std::string name;                                    ///< the original path's last component
    std::optional<std::filesystem::path> originalFolder; ///< the folder it was in
    std::optional<QDateTime> deletionDate;               ///< when it was trashed (UTC)
};

/// Reads "<entry>.trashinfo" in the open folder `infoFd`, whose Trash lies in `trashParent` (a relative
/// "Path=" is relative to that folder). Empty when there is no such file, it is no regular file or records
/// nothing usable. Read without following a link or blocking on a FIFO, at most 64 KiB.
TrashInfo readTrashInfo(int infoFd, const std::string& entry, const std::filesystem::path& trashParent)
{
    TrashInfo info;
    // A negative descriptor means the info folder could not be opened. The record stays empty, so
    // the entry keeps its own name and has no recorded dates.
    if (infoFd < 0)
        return info;
    const std::string file = entry + ".trashinfo";
    // When the file cannot be read, the text is empty and the loop below records nothing.
    const std::string text = readSmallFileAt(infoFd, file.c_str(), 64 * 1024, FinalLink::refuse);

    // Only keys inside the "[Trash Info]" group count, and only the first Path= and the first
    // DeletionDate= in it. A later duplicate is ignored even when the first one was unusable,
    // because each flag is set before its value is checked.
    bool inGroup = false;
    bool pathSeen = false;
    bool dateSeen = false;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 1;
        // Lines may end in CRLF. Dropping the carriage return lets "[Trash Info]" and the keys
        // still match exactly.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && line.front() == '[') {
            // Any other group header ends the group. Keys after it are skipped until "[Trash
            // Info]" appears again.
            inGroup = line == "[Trash Info]";
            continue;
        }
        if (!inGroup)
            continue;
        if (!pathSeen && line.substr(0, 5) == "Path=") {
            pathSeen = true;
            std::string path = percentDecoded(line.substr(5));
            // Trailing slashes are dropped, but a lone "/" is kept; its last component is then
            // empty and rejected. Example: "/home/me/Docs/report.pdf" gives the name "report.pdf"
            // and the folder "/home/me/Docs".
            while (path.size() > 1 && path.back() == '/')
                path.pop_back();
            const auto slash = path.rfind('/');
            std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            if (name.empty() || name == "." || name == "..")
                continue;
            info.name = name;
            std::filesystem::path original(path);
            // A relative Path= is joined to the Trash's parent folder. lexically_normal then folds
            // "." and ".." without touching the disk, so "Docs/../a.txt" under "/home/me" gives
            // the folder "/home/me".
            if (original.is_relative())
                original = trashParent / original;
            info.originalFolder = original.lexically_normal().parent_path();
        } else if (!dateSeen && line.substr(0, 13) == "DeletionDate=") {
            dateSeen = true;
            // "YYYY-MM-DDThh:mm:ss" in the local time of the trashing; a zone, when one is written, is kept.
            const auto value = line.substr(13);
            // A value that does not parse leaves the deletion date unknown, while the name and
            // folder read from the same record are still kept.
            QDateTime date = QDateTime::fromString(
                QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size())), Qt::ISODate);
            if (date.isValid())
                info.deletionDate = date.toUTC();
        }
    }
    return info;
}

/// The name tests of a list row: not excluded, and holding the row's name text or one of its extensions.
bool passesNameFilter(const CleanupRow& row, const std::string& name, const std::string& nameText)
{
    // Exclusion is tested first, whatever the row's collector.
    if (row.excludedNames.count(name))
        return false;
    // Example: the name text "Screenshot" passes "Screenshot 2.png" but not "screenshot.png". For
    // extension rows, the lower-cased extension is compared with row.extensions, which
    // collectByExtension stores lower-cased.
    switch (row.collector) {
    case CleanupCollector::prefixedOldFiles:
        return name.find(nameText) != std::string::npos;
    case CleanupCollector::byExtension:
        return std::find(row.extensions.begin(), row.extensions.end(), extensionOf(name)) !=
               row.extensions.end();
    default:
        return true;
    }
}

} // namespace

// Seconds are compared first, and nanoseconds only when the seconds are equal. Example: with a
// cutoff of {100 s, 500 ns}, {100, 499} is old but {100, 500} is not.
bool SystemCleaner::isOlderThan(const std::optional<FileTime>& modified, const FileTime& cutoff)
{
    return modified && (modified->seconds < cutoff.seconds ||
                        (modified->seconds == cutoff.seconds && modified->nanoseconds < cutoff.nanoseconds));
}

FileTime SystemCleaner::cutoff(int days) const
{
    // Calendar days in the local time zone, so a clock change between the two dates shifts nothing.
    const QDateTime limit = m_clock().toLocalTime().addDays(-days).toUTC();
    const qint64 milliseconds = limit.toMSecsSinceEpoch();
    // Integer division truncates toward zero, so a moment before 1970 leaves a negative remainder;
    // borrowing one second moves it into 0..999. Example: -1500 ms gives -1 s and -500, which
    // becomes -2 s and 500 ms, that is 500,000,000 ns.
    qint64 seconds = milliseconds / 1000;
    qint64 rest = milliseconds % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    return FileTime{seconds, static_cast<std::uint32_t>(rest * 1'000'000)};
}

std::vector<SystemCleaner::Candidate> SystemCleaner::listRow(const CleanupRow& row,
                                                             std::stop_token stop) const
{
    const auto& home = m_locations.home;
    // The home folder itself is never a row's target, and neither is any path outside it.
    if (row.path == home || !isSameOrInside(row.path, home))
        return {};
    std::error_code error;
    // Every folder of the row is opened beneath this one descriptor, relative to home, so the walk
    // down to it goes through openFolderBeneath instead of resolving the full path again.
    const auto homeFolder = openFolderForLookups(home, error);
    if (error)
        return {};
    auto openBelowHome = [&](const std::filesystem::path& folder) -> std::shared_ptr<const DirectoryHandle> {
        std::error_code openError;
        auto handle = openFolderBeneath(homeFolder.fd(), folder.lexically_relative(home), false, openError);
        if (openError)
            return nullptr;
        return std::make_shared<const DirectoryHandle>(std::move(handle));
    };
    // An empty name stats the open folder itself. A failed stat, which statCleanupEntry reports by
    // returning true, gives device 0.
    auto deviceOf = [](const DirectoryHandle& folder) {
        CleanupEntryStat info;
        return statCleanupEntry(folder.fd(), "", info) ? 0 : info.device;
    };

    std::vector<Candidate> candidates;
    // A single-item row opens its path's parent and stats the path itself; a missing parent or
    // entry gives no candidate. No name filter, age test or Trash record applies, and the key is
    // the row's path as given.
    if (!row.isList()) {
        const auto parent = openBelowHome(row.path.parent_path());
        Candidate candidate;
        if (!parent || statCleanupEntry(parent->fd(), row.path.filename().c_str(), candidate.stat))
            return {};
        candidate.parent = parent;
        candidate.parentDevice = deviceOf(*parent);
        candidate.entry = row.path.filename().string();
        candidate.url = row.path;
        candidate.key = row.path.string();
        candidate.name = row.itemName;
        candidate.level = row.level;
        candidates.push_back(std::move(candidate));
        return candidates;
    }

    const auto folder = openBelowHome(row.path);
    if (!folder)
        return {};
    // A folder that cannot be listed gives no candidates at all, rather than a partial list.
    const auto names = folder->listNames(error);
    if (error)
        return {};
    const std::uint64_t device = deviceOf(*folder);
    std::optional<DirectoryHandle> infoFolder;
    // For a Trash "files" folder, the sibling "info" folder holds one ".trashinfo" file per entry.
    // If it cannot be opened, the entries are still listed, only without recorded names, folders
    // or dates.
    if (row.namesFromTrashInfo) {
        std::error_code infoError;
        auto handle = openFolderBeneath(
            homeFolder.fd(), (row.path.parent_path() / "info").lexically_relative(home), false, infoError);
        if (!infoError)
            infoFolder = std::move(handle);
    }
    const bool aged =
        row.collector == CleanupCollector::oldFiles || row.collector == CleanupCollector::prefixedOldFiles;
    // The cutoff is worked out once per row, so every entry of the row is judged against the same
    // moment.
    const auto limit = aged ? std::optional(cutoff(row.ageDays)) : std::nullopt;
    const std::string nameText = row.nameText.toStdString();

    for (const auto& name : names) {
        // Stopping keeps the candidates gathered so far; the caller then measures none of them,
        // because it checks the same token.
        if (stop.stop_requested())
            break;
        if (!passesNameFilter(row, name, nameText))
            continue;
        // A listed folder that is a mount point gets its volume's trash once something in it is trashed.
        if (Trash::isVolumeTrash(folder->fd(), name))
            continue;
        Candidate candidate;
        // An entry that cannot be stat'ed, for example one removed since the listing, is skipped.
        if (statCleanupEntry(folder->fd(), name.c_str(), candidate.stat))
            continue;
        // A file's date is its own, known now; a folder's is decided by what its walk finds inside.
        if (aged && !candidate.stat.isDirectory && !isOlderThan(candidate.stat.modified, *limit))
            continue;
        candidate.parent = folder;
        candidate.parentDevice = device;
        candidate.entry = name;
        candidate.url = row.path / name;
        candidate.key = candidate.url.string();
        TrashInfo trashInfo;
        if (infoFolder) {
            // Two levels up from ".../Trash/files" is the folder that holds the Trash, which is
            // what a relative Path= is relative to.
            trashInfo = readTrashInfo(infoFolder->fd(), name, row.path.parent_path().parent_path());
            candidate.trashedAt = trashInfo.deletionDate;
            candidate.originalFolder = trashInfo.originalFolder;
        }
        // The recorded original name is shown when there is one, otherwise the name the entry has
        // in the folder.
        candidate.name = displayName(trashInfo.name.empty() ? name : trashInfo.name);
        // Caution names are matched on the entry's own name, not on the recorded Trash name.
        candidate.level = row.cautionNames.count(name) ? SafetyLevel::caution : row.level;
        // The cutoff travels with the candidate, so that admit can test a folder's newest date
        // once its walk is done.
        candidate.cutoff = limit;
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

std::optional<CleanupItem> SystemCleaner::admit(const Candidate& candidate,
                                                const FolderMeasurement& measurement)
{
    std::optional<FileTime> modified = candidate.stat.modified;
    // For aged candidates, the date that is tested and later stored is the measured newest
    // modification, not the entry's own stat date. A file that already passed in listRow is tested
    // again against the same cutoff.
    if (candidate.cutoff) {
        modified = measurement.newestModified;
        if (!isOlderThan(modified, *candidate.cutoff))
            return std::nullopt;
    }
    // A folder's own blocks are no content: one that holds only empty folders or empty files is no item.
    if (!measurement.size || *measurement.size < 1 || measurement.contentSize < 1)
        return std::nullopt;
    // The key is claimed only after every test has passed, so a candidate rejected for age or size
    // leaves the path free for a later row. A failed insert means an earlier row already holds it.
    if (!m_scannedURLs.insert(candidate.key).second)
        return std::nullopt;
    auto date = [](const std::optional<FileTime>& time) -> std::optional<QDateTime> {
        if (!time)
            return std::nullopt;
        // Converting through milliseconds drops any finer part of the file time.
        return QDateTime::fromMSecsSinceEpoch(time->toMSecsSinceEpoch(), Qt::UTC);
    };
    CleanupItem item;
    item.id = QUuid::createUuid();
    item.url = candidate.url;
    item.name = candidate.name;
    item.size = *measurement.size;
    // freedBytes is kept within 0..size whatever the measurement reports.
    item.freedBytes = std::clamp<std::int64_t>(measurement.freedBytes, 0, item.size);
    if (!measurement.sharedFiles.empty()) {
        item.sharedFiles = std::make_shared<const std::vector<LinkedFile>>(measurement.sharedFiles);
        // The files' blocks that go with it: its content less what names elsewhere keep.
        item.freesContent = measurement.contentSize > item.size - item.freedBytes;
    }
    item.lastAccessed = date(candidate.stat.accessed);
    item.lastModified = date(modified);
    item.trashedAt = candidate.trashedAt;
    item.originalFolder = candidate.originalFolder;
    item.safetyLevel = candidate.level;
    item.isDirectory = candidate.stat.isDirectory;
    item.isSelected = true;
    return item;
}

std::vector<CleanupItem> SystemCleaner::collectRow(const CleanupRow& row, std::stop_token stop)
{
    std::vector<CleanupItem> items;
    for (const auto& candidate : listRow(row, stop)) {
        if (stop.stop_requested())
            break;
        // A path listed already is not measured again.
        if (m_scannedURLs.count(candidate.key))
            continue;
        // Measurement runs on this thread. The flag is true exactly for aged candidates, whose
        // newest modification admit needs.
        const auto measurement =
            FolderMeasurer::measureOne(candidate.parent, candidate.parentDevice, candidate.entry,
                                       candidate.stat, candidate.cutoff.has_value(), stop);
        if (auto item = admit(candidate, measurement))
            items.push_back(std::move(*item));
    }
    // stable_sort keeps entries of equal size in listing order, largest first overall.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.size > b.size; });
    return items;
}

std::vector<CleanupItem> SystemCleaner::collectChildren(const std::filesystem::path& folder,
                                                        const std::set<std::string>& excludedNames,
                                                        SafetyLevel level, std::stop_token stop)
{
    // Each public collector builds a one-off row and goes through collectRow, so the home-folder
    // limit, the link rule and the once-per-scan claim apply to it as they do to scan.
    CleanupRow row{CleanupCategoryKind::otherCaches, CleanupCollector::children, standardizedPath(folder),
                   level};
    row.excludedNames = excludedNames;
    return collectRow(row, stop);
}

std::vector<CleanupItem> SystemCleaner::collectOldFiles(const std::filesystem::path& folder, int days,
                                                        SafetyLevel level, std::stop_token stop)
{
    CleanupRow row{CleanupCategoryKind::oldDownloads, CleanupCollector::oldFiles, standardizedPath(folder),
                   level};
    row.ageDays = days;
    return collectRow(row, stop);
}

std::vector<CleanupItem> SystemCleaner::collectPrefixedOldFiles(const std::filesystem::path& folder,
                                                                const QString& nameText, int days,
                                                                SafetyLevel level, std::stop_token stop)
{
    CleanupRow row{CleanupCategoryKind::oldScreenshots, CleanupCollector::prefixedOldFiles,
                   standardizedPath(folder), level};
    row.nameText = nameText;
    row.ageDays = days;
    return collectRow(row, stop);
}

std::vector<CleanupItem> SystemCleaner::collectByExtension(const std::filesystem::path& folder,
                                                           const std::vector<std::string>& extensions,
                                                           SafetyLevel level, std::stop_token stop)
{
    CleanupRow row{CleanupCategoryKind::diskImages, CleanupCollector::byExtension, standardizedPath(folder),
                   level};
    // The extensions are lower-cased once here, so "DMG" matches "x.dmg" in passesNameFilter.
    for (const auto& extension : extensions)
        row.extensions.push_back(lowerAscii(extension));
    return collectRow(row, stop);
}

std::optional<CleanupItem> SystemCleaner::makeItem(const std::filesystem::path& url, const QString& name,
                                                   SafetyLevel level, std::stop_token stop)
{
    // A single-item row: listRow stats exactly this path, and collectRow returns at most one item.
    CleanupRow row{CleanupCategoryKind::browserCaches, CleanupCollector::item, standardizedPath(url), level};
    row.itemName = name;
    auto items = collectRow(row, stop);
    if (items.empty())
        return std::nullopt;
    // The item keeps the path as it was given.
    items.front().url = url;
    return std::move(items.front());
}

std::optional<std::int64_t> SystemCleaner::directorySize(const std::filesystem::path& url,
                                                         std::stop_token stop)
{
    // A relative path, or one without a last component such as "/", gives nothing.
    const auto path = standardizedPath(url);
    if (!path.is_absolute() || !path.has_filename())
        return std::nullopt;
    std::error_code error;
    // Unlike the collectors, the parent is opened directly, with no home-folder limit and no
    // scannedURLs claim.
    auto parent = std::make_shared<const DirectoryHandle>(openFolderForLookups(path.parent_path(), error));
    if (error)
        return std::nullopt;
    CleanupEntryStat folder;
    CleanupEntryStat entry;
    // The parent folder's device is passed on so the measurement can tell where a mount point
    // begins below the entry.
    if (statCleanupEntry(parent->fd(), "", folder) ||
        statCleanupEntry(parent->fd(), path.filename().c_str(), entry))
        return std::nullopt;
    // No cutoff is tracked here, and only the allocated size of the measurement is returned.
    return FolderMeasurer::measureOne(parent, folder.device, path.filename().string(), entry, false,
                                      std::move(stop))
        .size;
}

} // namespace brimvale
