#include "platform/InotifyWatchBudget.h"

#include "base/FileHelpers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale {
namespace {

bool isNumber(const char* name)
{
    if (*name == 0)
        return false;
    for (; *name; ++name) {
        if (!std::isdigit(static_cast<unsigned char>(*name)))
            return false;
    }
    return true;
}

/// The whole of a file of /proc below `dirFd`; empty when it cannot be read. An inotify descriptor's fdinfo
/// has a line per watch, so a program watching a large tree has a long one: no limit.
std::string readProcFile(int dirFd, const char* name)
{
    return readSmallFileAt(dirFd, name, std::numeric_limits<std::size_t>::max(), FinalLink::refuse);
}

std::size_t countWatchLines(std::string_view text)
{
    constexpr std::string_view marker = "inotify wd:";
    std::size_t count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (text.substr(start, end - start).starts_with(marker))
            ++count;
        start = end + 1;
    }
    return count;
}

/// The watches of every inotify descriptor of one process, read through its /proc folder.
std::size_t watchesOfProcess(int processFd)
{
    const int fdFolder = ::openat(processFd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdFolder < 0)
        return 0;
    const int infoFolder = ::openat(processFd, "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = ::fdopendir(fdFolder);
    if (!listing || infoFolder < 0) {
        if (listing)
            ::closedir(listing);
        else
            ::close(fdFolder);
        if (infoFolder >= 0)
            ::close(infoFolder);
        return 0;
    }
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (!isNumber(entry->d_name))
            continue;
        // Only the descriptor's link is read for every descriptor; the fdinfo only for inotify ones.
        char target[64];
        const auto length = ::readlinkat(fdFolder, entry->d_name, target, sizeof target - 1);
        if (length <= 0)
            continue;
        target[length] = 0;
        if (std::strcmp(target, "anon_inode:inotify") != 0)
            continue;
        count += countWatchLines(readProcFile(infoFolder, entry->d_name));
    }
    ::closedir(listing);
    ::close(infoFolder);
    return count;
}

std::optional<std::size_t> readNumber(const std::filesystem::path& file)
{
    const auto text = readProcFile(AT_FDCWD, file.c_str());
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str())
        return std::nullopt;
    return static_cast<std::size_t>(value);
}

} // namespace

std::optional<std::size_t> InotifyWatchBudget::readWatchesHeldByOthers(const std::filesystem::path& procRoot,
                                                                       int ownPid)
{
    const int procFd = ::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0)
        return std::nullopt;
    DIR* listing = ::fdopendir(procFd);
    if (!listing) {
        ::close(procFd);
        return std::nullopt;
    }
    // The kernel counts a watch against the effective user of the program that placed it.
    const uid_t user = ::geteuid();
    const std::string own = std::to_string(ownPid);
    std::size_t total = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (!isNumber(entry->d_name) || own == entry->d_name)
            continue;
        const int processFd = ::openat(procFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (processFd < 0)
            continue; // ended meanwhile
        struct stat info
        {};
        if (::fstat(processFd, &info) == 0 && info.st_uid == user)
            total += watchesOfProcess(processFd);
        ::close(processFd);
    }
    ::closedir(listing);
    return total;
}

std::optional<std::size_t> InotifyWatchBudget::readUserLimit(const std::filesystem::path& procRoot)
{
    const auto userLimit = readNumber(procRoot / "sys/fs/inotify/max_user_watches");
    // A user namespace (a container, a sandbox, "unshare -U") counts the watches of its users against a
    // limit of its own, which may be far below the host's.
    const auto namespaceLimit = readNumber(procRoot / "sys/user/max_inotify_watches");
    if (userLimit && namespaceLimit)
        return std::min(*userLimit, *namespaceLimit);
    return userLimit ? userLimit : namespaceLimit;
}

std::optional<InotifyWatchBudget::LimitSource>
InotifyWatchBudget::readLimitSource(const std::filesystem::path& procRoot)
{
    const auto userLimit = readNumber(procRoot / "sys/fs/inotify/max_user_watches");
    const auto namespaceLimit = readNumber(procRoot / "sys/user/max_inotify_watches");
    if (namespaceLimit && (!userLimit || *namespaceLimit < *userLimit))
        return LimitSource::userNamespace;
    if (userLimit)
        return LimitSource::userWatches;
    return std::nullopt;
}

InotifyWatchBudget::Readings InotifyWatchBudget::machineReadings()
{
    return {[] { return readUserLimit("/proc"); },
            [] { return readWatchesHeldByOthers("/proc", static_cast<int>(::getpid())); },
            [] { return readLimitSource("/proc"); }};
}

std::shared_ptr<InotifyWatchBudget> InotifyWatchBudget::application()
{
    // One pool for the whole process, as the kernel's limit is one pool for the whole user: the change
    // tracker and the live watch must not each take their own quarter.
    static const auto budget = std::make_shared<InotifyWatchBudget>();
    return budget;
}

std::size_t InotifyWatchBudget::sizeFor(std::size_t userLimit, std::optional<std::size_t> heldByOthers)
{
    const std::size_t quarter = userLimit / 4;
    if (!heldByOthers)
        return quarter;
    const std::size_t half = userLimit / 2;
    const std::size_t leftBeforeHalf = *heldByOthers >= half ? 0 : half - *heldByOthers;
    return std::min(quarter, leftBeforeHalf);
}

InotifyWatchBudget::InotifyWatchBudget(Readings readings) : m_readings(std::move(readings)) {}

void InotifyWatchBudget::refresh()
{
    // Read outside the lock: walking /proc takes a while, and other streams may take and give back.
    const std::size_t limit =
        m_readings.userLimit ? m_readings.userLimit().value_or(assumedUserLimit) : assumedUserLimit;
    const auto others =
        m_readings.heldByOtherPrograms ? m_readings.heldByOtherPrograms() : std::optional<std::size_t>();
    const auto source = m_readings.limitSource ? m_readings.limitSource() : std::optional<LimitSource>();
    std::lock_guard lock(m_mutex);
    m_state.userLimit = limit;
    m_state.limitSource = source;
    m_state.heldByOtherPrograms = others;
    m_state.size = sizeFor(limit, others);
    m_hasReading = true;
}

bool InotifyWatchBudget::hasReading() const
{
    std::lock_guard lock(m_mutex);
    return m_hasReading;
}

bool InotifyWatchBudget::take()
{
    std::lock_guard lock(m_mutex);
    if (m_state.held >= m_state.size)
        return false;
    ++m_state.held;
    return true;
}

void InotifyWatchBudget::giveBack(std::size_t count)
{
    std::lock_guard lock(m_mutex);
    m_state.held -= std::min(count, m_state.held);
}

InotifyWatchBudget::State InotifyWatchBudget::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

} // namespace brimvale
