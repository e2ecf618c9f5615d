#include "platform/ItemRemoval.h"

#include "platform/FolderWalk.h"

#include <QByteArrayView>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <linux/openat2.h>
#include <new>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace brimvale {

namespace {

// O_PATH: a folder that the user may search but not list still gives a descriptor for the *at calls.
constexpr int folderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// One openat2 call that refuses a symbolic link at any step; -1 with errno ENOSYS where the kernel (or a
/// sandbox's filter) does not offer it.
int openWithoutLinksAtOnce(const std::filesystem::path& path)
{
#ifdef SYS_openat2
    struct open_how how
    {};
    how.flags = static_cast<std::uint64_t>(folderFlags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename elsewhere raced the lookup; the kernel asks for another try.
    long fd = -1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN)
            break;
    }
    return static_cast<int>(fd);
#else
    (void)path;
    errno = ENOSYS;
    return -1;
#endif
}

/// "<name><suffix>", with `name` cut (at a character boundary when it is valid UTF-8) so that it fits a
/// file name.
std::string withSuffix(const std::string& name, const std::string& suffix)
{
    std::string stem = name;
    if (stem.size() + suffix.size() > NAME_MAX) {
        std::size_t cut = NAME_MAX - suffix.size();
        if (QByteArrayView(name.data(), static_cast<qsizetype>(name.size())).isValidUtf8()) {
            while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
                --cut;
        }
        stem.resize(cut);
    }
    return stem + suffix;
}

constexpr int maximumRecoveryNames = 100;

/// Whether renameat2 refused its flags themselves: NFS, CIFS and FUSE file systems without RENAME2 take none.
bool refusesRenameFlags(int error)
{
    return error == EINVAL || error == ENOSYS;
}

/// 0 when nothing is named `name` in the open folder `folderFd`, EEXIST when something is, or the errno value
/// of the look.
int nameIsFree(int folderFd, const std::string& name)
{
    FileStat taken;
    if (const auto error = statAt(folderFd, name.c_str(), taken))
        return error.value() == ENOENT ? 0 : error.value();
    return EEXIST;
}

/// Moves the entry `name` of `parentFd` to the fresh private name `aside` without replacing anything: 0, or
/// the errno value. Where the file system refuses the no-replace flag, a plain rename once `aside` is seen
/// free: no other program can put anything under a name it cannot know before it exists.
int moveAside(int parentFd, const std::string& name, const std::string& aside)
{
    return renameIfNameFree(parentFd, name, parentFd, aside);
}

/// Whether linkat's error says that the file system makes no hard links at all (exFAT, FAT, many FUSE file
/// systems), rather than refusing this one.
bool refusesHardLinks(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

/// Gives the entry `from` of `fromFd` the name `to` in `toFd`, never replacing an item of that name: 0, or
/// the errno value (EEXIST when the name is taken). Where the file system refuses the no-replace flag, a
/// file (or link) takes its new name by a hard link, which refuses a taken name the same way, and then gives
/// up its old one; a folder, or a file where the file system makes no hard links either, is renamed plainly
/// once the name is seen free, which in the moment between could replace only what appears there (for a
/// folder, only an empty folder: a fuller one, or a file, makes the rename fail). Putting an item back where
/// the user sees it is worth that small risk: left under a hidden private name, it is as good as lost.
int renameWithoutReplacing(int fromFd, const std::string& from, int toFd, const std::string& to)
{
    if (::renameat2(fromFd, from.c_str(), toFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!refusesRenameFlags(errno))
        return errno;
    FileStat item;
    if (const auto error = statAt(fromFd, from.c_str(), item))
        return error.value();
    const auto renameOnceFree = [&] {
        if (const int error = nameIsFree(toFd, to))
            return error;
        return ::renameat(fromFd, from.c_str(), toFd, to.c_str()) == 0 ? 0 : errno;
    };
    if (item.isDirectory)
        return renameOnceFree();
    if (::linkat(fromFd, from.c_str(), toFd, to.c_str(), 0) != 0)
        return refusesHardLinks(errno) ? renameOnceFree() : errno;
    // The old name goes only while it still names what was linked; otherwise the item keeps both.
    FileStat linked;
    FileStat old;
    if (!statAt(toFd, to.c_str(), linked) && !statAt(fromFd, from.c_str(), old) &&
        old.identity == linked.identity)
        ::unlinkat(fromFd, from.c_str(), 0);
    return 0;
}

} // namespace

// A name nobody can know before it exists: another program that wants to put something in its place must
// first see it. Nothing when the kernel gives no random bytes, since a guessable name would let another
// program put its own item there first.
std::optional<std::string> newPrivateRemovalName(int& error)
{
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (errno != EINTR) {
            error = got == 0 ? EIO : errno;
            return std::nullopt;
        }
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string name(privateRemovalPrefix);
    for (const unsigned char byte : bytes) {
        name.push_back(digits[byte >> 4]);
        name.push_back(digits[byte & 0x0f]);
    }
    return name;
}

int renameIfNameFree(int fromFd, const std::string& from, int toFd, const std::string& to)
{
    if (::renameat2(fromFd, from.c_str(), toFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!refusesRenameFlags(errno))
        return errno;
    if (const int error = nameIsFree(toFd, to))
        return error;
    return ::renameat(fromFd, from.c_str(), toFd, to.c_str()) == 0 ? 0 : errno;
}

DirectoryHandle openFolderWithoutLinks(const std::filesystem::path& path, std::error_code& error)
{
    error = {};
    if (!path.is_absolute()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    for (const auto& part : path.relative_path()) {
        if (part == "..") {
            error = std::make_error_code(std::errc::invalid_argument);
            return {};
        }
    }
    DirectoryHandle atOnce(openWithoutLinksAtOnce(path));
    if (atOnce.isOpen())
        return atOnce;
    // A filter that refuses the call outright says EPERM; a kernel without it says ENOSYS. Both fall back to
    // the walk below, which refuses links the same way, one component at a time.
    if (errno != ENOSYS && errno != EPERM) {
        error = {errno, std::generic_category()};
        return {};
    }
    constexpr int flags = folderFlags;
    DirectoryHandle current(::open("/", flags));
    if (!current.isOpen()) {
        error = {errno, std::generic_category()};
        return {};
    }
    for (const auto& part : path.relative_path()) {
        const auto name = part.string();
        if (name.empty() || name == ".")
            continue;
        DirectoryHandle next(::openat(current.fd(), name.c_str(), flags));
        if (!next.isOpen()) {
            error = {errno, std::generic_category()};
            return {};
        }
        current = std::move(next);
    }
    return current;
}

namespace {

std::function<int(const std::string&)>& removalFault()
{
    static std::function<int(const std::string&)> fault;
    return fault;
}

/// `unlinkat`, unless a test stands in for the system's refusal.
int unlinkEntry(int folderFd, const std::string& name, int flags)
{
    if (const auto& fault = removalFault()) {
        if (const int error = fault(name)) {
            errno = error;
            return -1;
        }
    }
    return ::unlinkat(folderFd, name.c_str(), flags);
}

/// The files a removal has taken, and when it last said so.
struct RemovalCount
{
    const RemovalProgress* progress = nullptr;
    std::int64_t removed = 0;
    std::int64_t reported = 0;

    void fileRemoved()
    {
        ++removed;
        if (progress && *progress && removed - reported >= removalProgressStep) {
            reported = removed;
            (*progress)(removed);
        }
    }
};

/// A folder without write permission for its owner (Go makes every folder of its module cache so) is given
/// it, so that what it holds can go; the folder itself goes once it is empty.
void makeWritable(int folderFd, const FileStat& folder)
{
    if ((folder.mode & S_IWUSR) == 0)
        ::fchmod(folderFd, (folder.mode & 07777) | S_IWUSR);
}

/// `removeItemAt`, refusing with EAGAIN when the name no longer names `expected` (when given): a removal
/// that follows a check must not take what was put under the name since. The folders are walked with a
/// `FolderWalk`: no recursion and a few open folders at any depth, each folder entered only when it is the
/// one just looked at, and its parent taken up again only when it is the one entered.
std::error_code removeExpectedItemAt(int parentFd, const std::string& name, std::uint64_t device,
                                     const FileIdentity* expected, RemovalCount& count)
{
    FileStat item;
    if (auto error = statAt(parentFd, name.c_str(), item))
        return error;
    if (expected && item.identity != *expected)
        return std::make_error_code(std::errc::resource_unavailable_try_again);
    // A bind mount of a folder of the same file system has the same device, so the device test below cannot
    // see it; entering it would empty a folder that lies somewhere else entirely.
    if (item.isMountRoot)
        return std::make_error_code(std::errc::cross_device_link);
    if (!item.isDirectory) {
        // A symbolic link is a plain entry here: unlinkat removes the link, never its target.
        if (unlinkEntry(parentFd, name, 0) != 0)
            return {errno, std::generic_category()};
        count.fileRemoved();
        return {};
    }
    if (item.identity.device != device)
        return std::make_error_code(std::errc::cross_device_link);

    FolderWalk walk(parentFd);
    FileStat opened;
    // The folder opened must be the one just checked: a swap between the stat and the open would otherwise
    // let us empty a folder on another file system (ESTALE, taken as "try again").
    const auto enter = [&](const std::string& folder, const FileIdentity& identity) -> std::error_code {
        if (auto error = walk.enter(folder, identity, &opened))
            return error.value() == ESTALE ? std::make_error_code(std::errc::resource_unavailable_try_again)
                                           : error;
        makeWritable(walk.fd(), opened);
        return {};
    };
    if (auto error = enter(name, item.identity))
        return error;
    while (walk.depth() > 0) {
        const DirectoryEntryName* child = walk.next();
        if (!child) {
            if (auto error = walk.listingError())
                return error;
            // Emptied: it goes from its parent, which the walk has taken up again if it had to close it.
            const std::string emptied = walk.name();
            if (auto error = walk.leave())
                return error.value() == ESTALE
                           ? std::make_error_code(std::errc::resource_unavailable_try_again)
                           : error;
            if (unlinkEntry(walk.fd(), emptied, AT_REMOVEDIR) != 0)
                return {errno, std::generic_category()};
            continue;
        }
        // What the kernel lists as no folder is unlinked without a look first, as `rm` does: unlinkat takes
        // the name itself (a link as a link), refuses a folder put there since (EISDIR, then handled as a
        // folder below) and a mount point (EBUSY). Only folders, and entries of unknown kind, are looked at.
        if (child->type != DT_DIR && child->type != DT_UNKNOWN) {
            if (unlinkEntry(walk.fd(), child->name, 0) == 0) {
                count.fileRemoved();
                continue;
            }
            if (errno != EISDIR)
                return {errno, std::generic_category()};
        }
        FileStat entry;
        if (auto error = statAt(walk.fd(), child->name.c_str(), entry))
            return error;
        if (entry.isMountRoot)
            return std::make_error_code(std::errc::cross_device_link);
        if (!entry.isDirectory) {
            if (unlinkEntry(walk.fd(), child->name, 0) != 0)
                return {errno, std::generic_category()};
            count.fileRemoved();
            continue;
        }
        if (entry.identity.device != device)
            return std::make_error_code(std::errc::cross_device_link);
        if (auto error = enter(child->name, entry.identity))
            return error;
    }
    return {};
}

} // namespace

std::error_code removeItemAt(int parentFd, const std::string& name, std::uint64_t device,
                             const RemovalProgress& progress)
{
    RemovalCount count{&progress};
    return removeExpectedItemAt(parentFd, name, device, nullptr, count);
}

UndoneMove moveBack(int movedFd, const std::string& movedName, int parentFd, const std::string& name)
{
    UndoneMove undone;
    for (int attempt = 0; attempt <= maximumRecoveryNames; ++attempt) {
        const auto candidate = attempt == 0   ? name
                               : attempt == 1 ? withSuffix(name, ".recovered")
                                              : withSuffix(name, ".recovered-" + std::to_string(attempt));
        const int error = renameWithoutReplacing(movedFd, movedName, parentFd, candidate);
        if (error == 0) {
            undone.place = attempt == 0 ? UndoneMove::Place::ownName : UndoneMove::Place::recoveryName;
            undone.name = candidate;
            return undone;
        }
        if (error != EEXIST) {
            undone.error = {error, std::generic_category()};
            break;
        }
        undone.error = std::make_error_code(std::errc::file_exists);
    }
    undone.place = UndoneMove::Place::movedAway;
    undone.name = movedName;
    return undone;
}

namespace {

/// What the check keeps of a folder on the branch it looks at: only what judging its entries takes, so
/// that a branch of any depth costs a few bytes per level.
struct FolderToEmpty
{
    mode_t mode = 0;
    std::optional<uid_t> owner;
    bool flagged = false;          ///< immutable or append-only: none of its entries may go
    std::optional<int> mayEmpty{}; ///< whether its entries may go, asked once it shows one

    explicit FolderToEmpty(const FileStat& folder)
        : mode(folder.mode), owner(folder.owner), flagged(folder.isImmutable || folder.isAppendOnly)
    {}
};

/// The caller's standing in a sticky folder: root (CAP_FOWNER) may remove anything there.
bool mayRemoveFromStickyFolder(const FolderToEmpty& folder, const FileStat& entry)
{
    const uid_t user = ::geteuid();
    return user == 0 || entry.owner == user || folder.owner == user;
}

/// 0 when the entries of the open folder `folderFd` (described by `folder`) can be removed, else why not.
int mayEmpty(int folderFd, const FolderToEmpty& folder)
{
    if (folder.flagged)
        return EPERM;
    if (::faccessat(folderFd, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0)
        return 0;
    const int error = errno;
    // A kernel that cannot say leaves it to the removal, which reports what it could not take.
    if (error == EINVAL || error == ENOSYS)
        return 0;
    // The removal gives a folder its owner may not write that permission first (`makeWritable`).
    if (error == EACCES && (folder.mode & S_IWUSR) == 0 && (folder.mode & S_IXUSR) != 0 &&
        folder.owner == ::geteuid())
        return 0;
    return error;
}

} // namespace

std::optional<RemovalObstacle> findRemovalObstacle(int parentFd, const std::string& name,
                                                   std::uint64_t device)
{
    const auto obstacle = [](std::filesystem::path path, int error) {
        return RemovalObstacle{std::move(path), {error, std::generic_category()}};
    };
    FileStat item;
    if (auto error = statAt(parentFd, name.c_str(), item))
        return RemovalObstacle{{}, error};
    if (item.isImmutable || item.isAppendOnly)
        return obstacle({}, EPERM);
    if (item.isMountRoot || (item.isDirectory && item.identity.device != device))
        return obstacle({}, EXDEV);
    if (!item.isDirectory)
        return std::nullopt;

    // One level per folder of the branch being looked at, holding no path: the walk keeps the names, and
    // the path of an entry is put together only to report it as the obstacle.
    std::vector<FolderToEmpty> levels;
    FolderWalk walk(parentFd);
    const auto below = [&walk](const std::string& child) { return walk.pathBelowTop() / child; };
    FileStat opened;
    if (auto error = walk.enter(name, item.identity, &opened))
        return RemovalObstacle{{}, error};
    levels.emplace_back(opened);
    while (walk.depth() > 0) {
        const DirectoryEntryName* child = walk.next();
        if (!child) {
            if (auto error = walk.listingError())
                return RemovalObstacle{walk.pathBelowTop(), error};
            levels.pop_back();
            // Only the name is kept: a path built at every level left would cost the square of the depth.
            const std::string left = walk.name();
            if (auto error = walk.leave())
                return RemovalObstacle{walk.pathBelowTop() / left, error};
            continue;
        }
        auto& level = levels.back();
        if (!level.mayEmpty)
            level.mayEmpty = mayEmpty(walk.fd(), level);
        if (*level.mayEmpty != 0)
            return obstacle(below(child->name), *level.mayEmpty);
        FileStat entry;
        if (auto error = statAt(walk.fd(), child->name.c_str(), entry)) {
            if (error.value() == ENOENT)
                continue;
            return RemovalObstacle{below(child->name), error};
        }
        if (entry.isImmutable || entry.isAppendOnly)
            return obstacle(below(child->name), EPERM);
        if ((level.mode & S_ISVTX) != 0 && !mayRemoveFromStickyFolder(level, entry))
            return obstacle(below(child->name), EACCES);
        if (entry.isMountRoot || (entry.isDirectory && entry.identity.device != device))
            return obstacle(below(child->name), EXDEV);
        if (!entry.isDirectory)
            continue;
        if (auto error = walk.enter(child->name, entry.identity, &opened)) {
            if (error.value() == ENOENT)
                continue;
            return RemovalObstacle{below(child->name), error};
        }
        levels.emplace_back(opened);
    }
    return std::nullopt;
}

CheckedRemoval finishPrivateRemoval(int parentFd, const std::string& privateName, const std::string& name,
                                    std::uint64_t device, const FileIdentity& expected,
                                    const RemovalProgress& progress)
{
    CheckedRemoval result;
    result.privateName = privateName;
    FileStat item;
    if (auto error = statAt(parentFd, privateName.c_str(), item)) {
        result.error = error;
        return result;
    }
    // Anyone who lists the folder can see the private name and put another item under it.
    if (item.identity != expected) {
        result.error = std::make_error_code(std::errc::resource_unavailable_try_again);
        result.undone = moveBack(parentFd, privateName, parentFd, name);
        return result;
    }
    RemovalCount count{&progress};
    std::exception_ptr failure;
    // Whatever stops the check or the removal, running out of memory included, ends the same way: what
    // remains goes back where the user sees it, never left under a hidden name. The walk's memory is given
    // back before the item is moved.
    try {
        result.obstacle = findRemovalObstacle(parentFd, privateName, device);
        if (!result.obstacle)
            result.error = removeExpectedItemAt(parentFd, privateName, device, &expected, count);
    } catch (const std::bad_alloc&) {
        result.error = std::make_error_code(std::errc::not_enough_memory);
    } catch (...) {
        failure = std::current_exception();
    }
    result.filesRemoved = count.removed;
    FileStat remains;
    if ((result.obstacle || result.error || failure) && !statAt(parentFd, privateName.c_str(), remains))
        result.undone = moveBack(parentFd, privateName, parentFd, name);
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

CheckedRemoval removeCheckedItem(int parentFd, const std::string& name, std::uint64_t device,
                                 const MovedItemCheck& isExpected, const std::string& privateName,
                                 const RemovalProgress& progress)
{
    CheckedRemoval result;
    std::string aside = privateName;
    for (int attempt = 0;; ++attempt) {
        if (aside.empty()) {
            int randomError = 0;
            auto fresh = newPrivateRemovalName(randomError);
            if (!fresh) {
                result.error = {randomError, std::generic_category()};
                return result;
            }
            aside = std::move(*fresh);
        }
        const int error = moveAside(parentFd, name, aside);
        if (error == 0)
            break;
        // A taken private name is all but impossible (a given one is never replaced by a fresh one: whoever
        // gave it has recorded it); anything else is the system refusing the act.
        if (error != EEXIST || attempt == 8 || !privateName.empty()) {
            result.error = {error, std::generic_category()};
            return result;
        }
        aside.clear();
    }
    result.privateName = aside;
    FileStat moved;
    if (statAt(parentFd, aside.c_str(), moved) || !isExpected(moved)) {
        result.undone = moveBack(parentFd, aside, parentFd, name);
        return result;
    }
    return finishPrivateRemoval(parentFd, aside, name, device, moved.identity, progress);
}

void setRemovalFaultForTesting(std::function<int(const std::string& name)> fault)
{
    removalFault() = std::move(fault);
}

} // namespace brimvale
