#include "platform/Trash.h"

#include "base/BrimvaleError.h"
#include "platform/AtomicFile.h"
#include "platform/FileStat.h"
#include "platform/ItemRemoval.h"
#include "platform/Volumes.h"
#include "platform/XdgFolders.h"

#include <QByteArrayView>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace brimvale {
namespace {

constexpr std::string_view infoSuffix = ".trashinfo";
// Every claim refused as in use is followed by a search past it, so what the trash holds never comes near
// this many: only another process taking the very number found free, again and again, or a file system
// that says a name is free and then that it is taken, refuses an item this many claims.
constexpr int maximumLostClaims = 1000;

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

/// The device of `path`, or of its nearest existing ancestor: the home trash may not exist yet, and the
/// file system it will be created on is the one that decides.
std::optional<std::uint64_t> deviceOfNearestExisting(std::filesystem::path path)
{
    for (;;) {
        struct stat info
        {};
        if (::stat(path.c_str(), &info) == 0)
            return static_cast<std::uint64_t>(info.st_dev);
        if ((errno != ENOENT && errno != ENOTDIR) || path == path.parent_path())
            return std::nullopt;
        path = path.parent_path();
    }
}

/// Opens the folder `name` inside `parentFd`, creating it 0700 first when it is missing. A symbolic link
/// is never entered, and a folder that is not the user's own is refused: another user could read or swap
/// what we put there.
DirectoryHandle openOwnFolder(int parentFd, const char* name, std::error_code& error)
{
    if (::mkdirat(parentFd, name, 0700) != 0 && errno != EEXIST) {
        error = lastError();
        return {};
    }
    DirectoryHandle folder(::openat(parentFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isOpen()) {
        error = lastError();
        return {};
    }
    struct stat info
    {};
    if (::fstat(folder.fd(), &info) != 0) {
        error = lastError();
        return {};
    }
    if (info.st_uid != ::getuid()) {
        error = std::make_error_code(std::errc::permission_denied);
        return {};
    }
    error = {};
    return folder;
}

struct TrashRoot
{
    DirectoryHandle folder;
    std::filesystem::path path;
};

TrashRoot openHomeTrash(std::error_code& error)
{
    const auto configured = Trash::homeTrash();
    try {
        createFolders(configured, 0700);
    } catch (const SystemError& failure) {
        error = {failure.errorNumber(), std::generic_category()};
        return {};
    }
    // The user may have linked the data folder elsewhere on purpose; resolve that once, then walk the
    // result without links so that nothing changes it under us.
    auto resolved = std::filesystem::canonical(configured, error);
    if (error)
        return {};
    auto folder = openFolderWithoutLinks(resolved, error);
    if (error)
        return {};
    return {std::move(folder), std::move(resolved)};
}

/// "$topdir/.Trash/$uid", usable only when an administrator made "$topdir/.Trash" a sticky real folder.
TrashRoot openSharedTrash(int topFd, const std::filesystem::path& topDirectory, std::error_code& error)
{
    struct stat info
    {};
    if (::fstatat(topFd, ".Trash", &info, AT_SYMLINK_NOFOLLOW) != 0) {
        error = lastError();
        return {};
    }
    if (!S_ISDIR(info.st_mode) || !(info.st_mode & S_ISVTX)) {
        error = std::make_error_code(std::errc::permission_denied);
        return {};
    }
    DirectoryHandle shared(::openat(topFd, ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!shared.isOpen()) {
        error = lastError();
        return {};
    }
    const auto uid = std::to_string(::getuid());
    auto folder = openOwnFolder(shared.fd(), uid.c_str(), error);
    if (error)
        return {};
    return {std::move(folder), topDirectory / ".Trash" / uid};
}

TrashRoot openPrivateTrash(int topFd, const std::filesystem::path& topDirectory, std::error_code& error)
{
    const auto name = ".Trash-" + std::to_string(::getuid());
    auto folder = openOwnFolder(topFd, name.c_str(), error);
    if (error)
        return {};
    return {std::move(folder), topDirectory / name};
}

/// True when `candidate` is in use in a trash: by a record in "info", or by an entry in "files" (one left
/// there without its record must never be replaced either). Only a look: a name seen free is still claimed
/// with O_EXCL and RENAME_NOREPLACE. A look that fails for another reason than a missing name says free,
/// so that the claim meets the failure and reports it.
bool isNameInUse(int infoFd, int filesFd, const std::string& candidate)
{
    FileStat entry;
    return !statAt(infoFd, (candidate + std::string(infoSuffix)).c_str(), entry) ||
           !statAt(filesFd, candidate.c_str(), entry);
}

/// The number this process last gave each name in each trash (known by its "files" folder), where the next
/// search for that name starts: a run of thousands of one name then costs a look or two for each item, not
/// a search. Only a starting point, never trusted: it is used while the trash still holds that number.
/// Holds at most `limit` names, and forgets them all when full. Any thread.
class LastNumbers
{
public:
    static LastNumbers& shared()
    {
        static LastNumbers numbers;
        return numbers;
    }

    /// The number last given to `name` in the trash `trash`; 0 when none is known.
    std::uint64_t of(const FileIdentity& trash, const std::string& name) const
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_numbers.find({trash, name});
        return found == m_numbers.end() ? 0 : found->second;
    }

    void note(const FileIdentity& trash, const std::string& name, std::uint64_t number)
    {
        const std::lock_guard lock(m_mutex);
        if (m_numbers.size() >= limit)
            m_numbers.clear();
        m_numbers[{trash, name}] = number;
    }

private:
    static constexpr std::size_t limit = 1024;

    struct Key
    {
        FileIdentity trash;
        std::string name;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash
    {
        std::size_t operator()(const Key& key) const
        {
            return FileIdentityHash()(key.trash) * 31 + std::hash<std::string>()(key.name);
        }
    };

    mutable std::mutex m_mutex;
    std::unordered_map<Key, std::uint64_t, KeyHash> m_numbers;
};

/// The numbers an item's name takes in a trash: 1 (the name itself) first, then, once it is in use, a
/// numbered variant seen free ("report.2.pdf", "report.3.pdf", ...). A trash can hold thousands of one
/// name (the log file of every project, the copies the duplicate finder found), so the search never counts
/// up from 2. It starts at the highest number known in use: the one this process last gave the name there
/// (`LastNumbers`) when the trash still holds it, else 1. From there it looks ever farther on (1, 2, 4,
/// 8 ... past it) until a number is free, then halves that gap down to a free number right after one in use.
/// About 2 log2(n) looks find a free number after n in use, with nothing remembered (another process, a
/// trash filled by another program); a gap left by a restored item may be passed over, which costs nothing.
/// Where every look up to `largestStep` past the numbers in use finds one in use (no trash fills so many; a
/// crafted one could), a number drawn at random far above them is tried instead.
class TrashNumbers
{
public:
    TrashNumbers(int infoFd, int filesFd, const FileIdentity& trash, const std::string& name)
        : m_infoFd(infoFd), m_filesFd(filesFd), m_trash(trash), m_name(name)
    {}

    /// The next number to claim.
    std::uint64_t next()
    {
        if (m_inUse == 0)
            return 1;
        std::uint64_t low = m_inUse;
        if (!m_lastAsked) {
            m_lastAsked = true;
            const auto last = LastNumbers::shared().of(m_trash, m_name);
            if (last > low && isInUse(last))
                low = last;
        }
        std::uint64_t step = 1;
        while (isInUse(low + step)) {
            low += step;
            if (step == largestStep)
                return randomNumber(low);
            step *= 2;
        }
        std::uint64_t high = low + step;
        while (high - low > 1) {
            const auto middle = low + (high - low) / 2;
            (isInUse(middle) ? low : high) = middle;
        }
        return high;
    }

    /// `number` was found in use when it was claimed.
    void claimedInUse(std::uint64_t number) { m_inUse = std::max(m_inUse, number); }

    /// `number` was claimed for the item.
    void claimed(std::uint64_t number) const
    {
        if (number > 1)
            LastNumbers::shared().note(m_trash, m_name, number);
    }

private:
    static constexpr std::uint64_t largestStep = std::uint64_t(1) << 32;

    bool isInUse(std::uint64_t number) const
    {
        return isNameInUse(m_infoFd, m_filesFd, Trash::trashName(m_name, number));
    }

    /// A number above `above`, up to 2^52 past it, drawn at random: no trash holds so many that it is
    /// likely to be in use.
    static std::uint64_t randomNumber(std::uint64_t above)
    {
        return above + 1 + QRandomGenerator::global()->bounded(quint64(1) << 52);
    }

    int m_infoFd;
    int m_filesFd;
    FileIdentity m_trash;
    const std::string& m_name;
    std::uint64_t m_inUse = 0; ///< the highest number found in use; 0 before the first claim
    bool m_lastAsked = false;
};

/// Moves the item into `root`. EXDEV means "not this trash, try the next one"; any other error is final.
std::error_code moveInto(const TrashRoot& root, int parentFd, const std::string& name, std::uint64_t device,
                         const std::string& recordedPath, const MovedItemCheck& isExpected, Trash::Move& move)
{
    std::error_code error;
    auto files = openOwnFolder(root.folder.fd(), "files", error);
    if (error)
        return error;
    auto info = openOwnFolder(root.folder.fd(), "info", error);
    if (error)
        return error;
    FileStat filesStat;
    if (auto statError = statAt(files.fd(), ".", filesStat))
        return statError;
    // Checked before any .trashinfo is written: a trash on another file system could only take a copy.
    if (filesStat.identity.device != device)
        return std::make_error_code(std::errc::cross_device_link);

    const auto contents = Trash::trashInfo(recordedPath, QDateTime::currentDateTime());
    TrashNumbers numbers(info.fd(), files.fd(), filesStat.identity, name);
    for (int lostClaims = 0; lostClaims < maximumLostClaims; ++lostClaims) {
        const auto number = numbers.next();
        const auto candidate = Trash::trashName(name, number);
        const auto infoName = candidate + std::string(infoSuffix);
        const int fd =
            ::openat(info.fd(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno != EEXIST)
                return lastError();
            numbers.claimedInUse(number);
            continue;
        }
        if (const int failure = writeAll(fd, contents))
            error = {failure, std::generic_category()};
        if (::close(fd) != 0 && !error)
            error = lastError();
        if (error) {
            ::unlinkat(info.fd(), infoName.c_str(), 0);
            return error;
        }
        // The name was claimed in "info" first, so no trash client takes it in "files" meanwhile; where the
        // file system refuses the no-replace rename, the plain rename once the name is seen free is safe
        // for the same reason, and what it took is checked by identity below either way.
        const int renameError = renameIfNameFree(parentFd, name, files.fd(), candidate);
        if (renameError == 0) {
            numbers.claimed(number);
            FileStat moved;
            if (!statAt(files.fd(), candidate.c_str(), moved) && isExpected(moved)) {
                move.trashedPath = root.path / "files" / candidate;
                return {};
            }
            // Not what was checked: it goes back, and its record with it. Only what cannot go back keeps
            // its record, so that it can be restored from the trash like anything else there.
            move.undone = moveBack(files.fd(), candidate, parentFd, name);
            if (move.undone->place == UndoneMove::Place::movedAway)
                move.trashedPath = root.path / "files" / candidate;
            else
                ::unlinkat(info.fd(), infoName.c_str(), 0);
            return {};
        }
        // The claimed .trashinfo must not outlive a move that did not happen: it would describe nothing.
        ::unlinkat(info.fd(), infoName.c_str(), 0);
        if (renameError != EEXIST)
            return {renameError, std::generic_category()};
        numbers.claimedInUse(number);
    }
    return std::make_error_code(std::errc::file_exists);
}

} // namespace

std::filesystem::path Trash::homeTrash()
{
    return xdgDataHome() / "Trash";
}

Trash::Move Trash::moveToTrash(int parentFd, const std::filesystem::path& parentPath, const std::string& name,
                               const MovedItemCheck& isExpected)
{
    FileStat item;
    if (auto error = statAt(parentFd, name.c_str(), item))
        throw SystemError(error.value());
    const auto itemPath = parentPath / name;
    Move move;
    std::error_code error;
    // Without the caller's own check, what the move took must at least be the item looked at here.
    MovedItemCheck check = isExpected;
    if (!check)
        check = [identity = item.identity](const FileStat& moved) { return moved.identity == identity; };

    if (deviceOfNearestExisting(homeTrash()) == item.identity.device) {
        auto root = openHomeTrash(error);
        if (error)
            throw SystemError(error.value());
        error = moveInto(root, parentFd, name, item.identity.device, itemPath.string(), check, move);
        if (!error)
            return move;
        // Same device but another mount (a bind mount): the rename cannot cross it, but the trash of the
        // item's own mount can take the item.
        if (error != std::errc::cross_device_link)
            throw SystemError(error.value());
    }

    const auto mount = mountEntryFor(parentPath, readMountInfo());
    const std::filesystem::path topDirectory = mount ? mount->mountPoint : std::filesystem::path("/");
    auto top = openFolderWithoutLinks(topDirectory, error);
    if (error)
        throw SystemError(error.value());
    auto recorded = itemPath.lexically_relative(topDirectory).string();
    // The mount table and the path disagree only when it changed under us; an absolute path is still valid.
    if (recorded.empty() || recorded.rfind("..", 0) == 0)
        recorded = itemPath.string();

    // An unusable shared trash is not an error: the private one is the fallback for exactly that case.
    auto shared = openSharedTrash(top.fd(), topDirectory, error);
    if (!error) {
        error = moveInto(shared, parentFd, name, item.identity.device, recorded, check, move);
        if (!error)
            return move;
        if (error != std::errc::cross_device_link)
            throw SystemError(error.value());
    }
    auto privateRoot = openPrivateTrash(top.fd(), topDirectory, error);
    if (error)
        throw SystemError(error.value());
    error = moveInto(privateRoot, parentFd, name, item.identity.device, recorded, check, move);
    if (error)
        throw SystemError(error.value());
    return move;
}

QByteArray Trash::trashInfo(const std::string& path, const QDateTime& deletionDate)
{
    QByteArray text("[Trash Info]\nPath=");
    text += QByteArray::fromStdString(percentEncoded(path));
    text += "\nDeletionDate=";
    text += deletionDate.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'hh:mm:ss")).toLatin1();
    text += '\n';
    return text;
}

std::string Trash::percentEncoded(const std::string& path)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (const char character : path) {
        const auto byte = static_cast<unsigned char>(character);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                           byte == '~' || byte == '/';
        if (plain) {
            encoded.push_back(character);
        } else {
            encoded.push_back('%');
            encoded.push_back(digits[byte >> 4]);
            encoded.push_back(digits[byte & 0x0f]);
        }
    }
    return encoded;
}

std::string Trash::trashName(const std::string& name, std::uint64_t number)
{
    constexpr std::size_t maximumLength = NAME_MAX - infoSuffix.size();
    if (number <= 1 && name.size() <= maximumLength)
        return name;
    std::string numbered;
    if (number > 1) {
        numbered = ".";
        numbered += std::to_string(number);
    }
    const auto dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    std::string extension = (dot == std::string::npos || dot == 0) ? std::string() : name.substr(dot);
    if (extension.size() + numbered.size() >= maximumLength / 2) {
        stem = name;
        extension.clear();
    }
    const std::size_t budget = maximumLength - numbered.size() - extension.size();
    if (stem.size() > budget) {
        std::size_t cut = budget;
        // Never split a multi-byte character of a UTF-8 name: step back over continuation bytes (10xxxxxx).
        // A name that is not UTF-8 (Latin-1 bytes 0x80-0xBF look like continuation bytes) is cut by bytes.
        if (QByteArrayView(name.data(), static_cast<qsizetype>(name.size())).isValidUtf8()) {
            while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
                --cut;
        }
        stem.resize(cut);
    }
    auto result = stem + numbered + extension;
    // "", "." and ".." name no new entry; the rename would fail or aim at a folder.
    if (result.empty() || result == "." || result == "..")
        result.insert(0, "_");
    return result;
}

namespace {

bool isUid(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

Trash::Folders Trash::Folders::current()
{
    return Folders(readMountInfo());
}

Trash::Folders::Folders(const std::vector<MountEntry>& mounts)
{
    const auto configured = homeTrash().lexically_normal();
    auto text = configured.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    m_homeTrash.push_back(text);
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(configured, error);
    if (!error && resolved.string() != text)
        m_homeTrash.push_back(resolved.string());
    for (const auto& mount : mounts)
        m_mountPoints.insert(mount.mountPoint.string());
}

bool Trash::Folders::holds(std::string_view path) const
{
    const auto isAtOrInside = [path](std::string_view folder) {
        return path.size() >= folder.size() && path.substr(0, folder.size()) == folder &&
               (path.size() == folder.size() || path[folder.size()] == '/');
    };
    for (const auto& trash : m_homeTrash) {
        if (isAtOrInside(trash))
            return true;
    }
    // A volume's trash is a ".Trash" or ".Trash-<uid>" component right below a mount point.
    constexpr std::string_view marker = "/.Trash";
    for (auto at = path.find(marker); at != std::string_view::npos; at = path.find(marker, at + 1)) {
        const auto end = path.find('/', at + 1);
        const auto name =
            path.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1);
        if (!isVolumeTrashName(name))
            continue;
        const std::string top(at == 0 ? std::string_view("/") : path.substr(0, at));
        if (m_mountPoints.count(top))
            return true;
    }
    return false;
}

bool Trash::isVolumeTrashName(std::string_view name)
{
    return name == ".Trash" || (name.starts_with(".Trash-") && isUid(name.substr(7)));
}

bool Trash::isVolumeTrash(int folderFd, const std::string& name)
{
    if (name == "files" || name == "info")
        return isOwnFolderOfTrash(folderFd, name);
    const bool ownOrShared = isVolumeTrashName(name);
    if (!ownOrShared && !isUid(name))
        return false;
    FileStat entry;
    if (statAt(folderFd, name.c_str(), entry) || !entry.isDirectory)
        return false;
    FileStat top;
    if (ownOrShared)
        return !statAt(folderFd, ".", top) && top.isMountRoot;
    // "<uid>" counts only inside the shared ".Trash" of a mount's top: the folder must be that ".Trash", and
    // sticky, as no trash client (nor `trash`) uses one that is not: a "<uid>/files" in any other is the
    // user's own folder.
    FileStat folder;
    FileStat shared;
    return !statAt(folderFd, ".", folder) && !statAt(folderFd, "..", top) && top.isMountRoot &&
           !statAt(folderFd, "../.Trash", shared) && shared.identity == folder.identity &&
           (shared.mode & S_ISVTX) != 0;
}

namespace {

/// The folder the home trash's path leads to, its links followed: the user may have linked it elsewhere on
/// purpose, and that is where items are trashed. None while there is none.
std::optional<FileIdentity> homeTrashIdentity()
{
    const DirectoryHandle home(::open(Trash::homeTrash().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    FileStat info;
    if (!home.isOpen() || statOpen(home.fd(), info))
        return std::nullopt;
    return info.identity;
}

/// True when the open folder `trashFd` is a trash (the folder that holds "files" and "info"): the home
/// trash (`home`: the same folder on disk, not merely the same path), or a volume's, ".Trash-<uid>" or
/// ".Trash/<uid>" at the top of a mount, whichever user's it is (its name is that of its owner).
bool isTrashFolder(int trashFd, const std::optional<FileIdentity>& home)
{
    FileStat trash;
    if (statAt(trashFd, ".", trash) || !trash.isDirectory)
        return false;
    if (home && *home == trash.identity)
        return true;
    if (!trash.owner)
        return false;
    const DirectoryHandle above(::openat(trashFd, "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!above.isOpen())
        return false;
    const auto uid = std::to_string(*trash.owner);
    for (const std::string& name : {".Trash-" + uid, uid}) {
        FileStat named;
        if (!statAt(above.fd(), name.c_str(), named) && named.identity == trash.identity &&
            Trash::isVolumeTrash(above.fd(), name))
            return true;
    }
    return false;
}

/// True when the folder `folder` is the "files" folder of the open folder `parentFd`, and that is a trash.
bool isFilesOfTrash(const FileIdentity& folder, int parentFd, const std::optional<FileIdentity>& home)
{
    FileStat files;
    return !statAt(parentFd, "files", files) && !files.isSymbolicLink && files.identity == folder &&
           isTrashFolder(parentFd, home);
}

} // namespace

bool Trash::isOwnFolderOfTrash(int folderFd, const std::string& name)
{
    if (name != "files" && name != "info")
        return false;
    FileStat entry;
    return !statAt(folderFd, name.c_str(), entry) && entry.isDirectory && !entry.isSymbolicLink &&
           isTrashFolder(folderFd, homeTrashIdentity());
}

bool Trash::holdsTrashedItem(int folderFd)
{
    const auto home = homeTrashIdentity();
    FileStat folder;
    if (statAt(folderFd, ".", folder))
        return false;
    // Up from the folder through what holds it on disk, never by a link, to the root (its own parent).
    DirectoryHandle held;
    for (int at = folderFd;;) {
        DirectoryHandle parent(::openat(at, "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        FileStat above;
        if (!parent.isOpen() || statAt(parent.fd(), ".", above) || above.identity == folder.identity)
            return false;
        if (isFilesOfTrash(folder.identity, parent.fd(), home))
            return true;
        held = std::move(parent);
        at = held.fd();
        folder = above;
    }
}

namespace {

/// What a folder on disk is to the trashes: the items right in it are `entry`, those in a folder below it
/// `withinEntry`; `outside` for both when it lies in no trash's "files".
enum class FolderPlace
{
    outside,
    filesOfTrash,
    withinFiles,
};

/// `holdsTrashedItem` for many folders: each folder on the way up is looked at once, and what is known of
/// it answers for every folder below it.
class TrashedFolderLook
{
public:
    FolderPlace placeOf(int folderFd)
    {
        FileStat folder;
        if (statAt(folderFd, ".", folder))
            return FolderPlace::outside;
        // Up from the folder, never by a link, to a folder known already, a trash's "files" or the root (its
        // own parent); the folders met on the way take their place from the one that decided.
        std::vector<FileIdentity> below;
        FolderPlace place = FolderPlace::outside;
        DirectoryHandle held;
        for (int at = folderFd;;) {
            if (const auto known = m_known.find(folder.identity); known != m_known.end()) {
                place = known->second;
                break;
            }
            DirectoryHandle parent(::openat(at, "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            FileStat above;
            if (!parent.isOpen() || statAt(parent.fd(), ".", above) || above.identity == folder.identity) {
                m_known.emplace(folder.identity, place);
                break;
            }
            if (isFilesOfTrash(folder.identity, parent.fd(), m_home)) {
                place = FolderPlace::filesOfTrash;
                m_known.emplace(folder.identity, place);
                break;
            }
            below.push_back(folder.identity);
            held = std::move(parent);
            at = held.fd();
            folder = above;
        }
        for (auto next = below.rbegin(); next != below.rend(); ++next) {
            place = place == FolderPlace::outside ? FolderPlace::outside : FolderPlace::withinFiles;
            m_known.emplace(*next, place);
        }
        return place;
    }

private:
    std::optional<FileIdentity> m_home = homeTrashIdentity();
    std::unordered_map<FileIdentity, FolderPlace, FileIdentityHash> m_known;
};

} // namespace

std::vector<Trash::Place> Trash::placesOf(const std::vector<std::filesystem::path>& items,
                                          const std::stop_token& stop)
{
    std::vector<Place> places(items.size(), Place::outside);
    TrashedFolderLook look;
    // Items of one folder share its answer: the path is resolved and opened once.
    std::unordered_map<std::string, FolderPlace> byPath;
    for (std::size_t i = 0; i < items.size() && !stop.stop_requested(); ++i) {
        const auto& item = items[i];
        if (!item.is_absolute() || !item.has_filename())
            continue;
        const auto folderPath = item.parent_path();
        auto [folder, added] = byPath.try_emplace(folderPath.native(), FolderPlace::outside);
        if (added) {
            std::error_code error;
            const auto resolved = std::filesystem::canonical(folderPath, error);
            const auto handle = error ? DirectoryHandle() : openFolderWithoutLinks(resolved, error);
            if (!error)
                folder->second = look.placeOf(handle.fd());
        }
        places[i] = folder->second == FolderPlace::filesOfTrash  ? Place::entry
                    : folder->second == FolderPlace::withinFiles ? Place::withinEntry
                                                                 : Place::outside;
    }
    return places;
}

void Trash::forgetRemovedItem(int folderFd, const std::string& name)
{
    // Reached from the folder's own parent without following a link: the record removed is the one next to
    // the folder the item was removed from, whatever became of the paths meanwhile.
    const DirectoryHandle trash(::openat(folderFd, "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!trash.isOpen())
        return;
    FileStat folder;
    if (statAt(folderFd, ".", folder) || !isFilesOfTrash(folder.identity, trash.fd(), homeTrashIdentity()))
        return;
    const int info = ::openat(trash.fd(), "info", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (info < 0)
        return;
    ::unlinkat(info, (name + std::string(infoSuffix)).c_str(), 0);
    ::close(info);
}

} // namespace brimvale
