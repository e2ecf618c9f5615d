/*
 * Test helpers for the cleanup suite: they create files of a given size, set timestamps, measure
 * allocated space independently of the code under test, and run a body as an unprivileged user.
 * allocatedBytes supplies the expected sizes that measurers are compared with. openUp is meant to
 * be called before runAsNobody so the child can traverse the test folders. makeTestItem dates
 * items relative to fixedNow, so ages computed against that clock are stable.
 */
#include "CleanupFixture.h"

#include <fcntl.h>
#include <grp.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace brimvale::test {

fs::path writeSizedFile(const fs::path& path, std::size_t bytes)
{
    // Content is all 'x'; the allocated size can differ from `bytes` because space is counted in
    // blocks.
    writeFile(path, std::string(bytes, 'x'));
    return path;
}

void setModified(const fs::path& path, const QDateTime& when)
{
    // Milliseconds split into seconds and nanoseconds: 1500 ms becomes 1 s and 500'000'000 ns;
    // access and modification times get the same value.
    const qint64 milliseconds = when.toMSecsSinceEpoch();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = milliseconds / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (milliseconds % 1000) * 1'000'000;
    // AT_SYMLINK_NOFOLLOW changes a link's own times rather than its target's; a failure is
    // recorded but the test goes on.
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::int64_t allocatedBytes(const fs::path& path)
{
    struct stat info
    {};
    // A path that cannot be stat'ed counts as zero bytes rather than failing.
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    // st_blocks is in 512-byte units whatever the file system's block size.
    if (!S_ISDIR(info.st_mode))
        return static_cast<std::int64_t>(info.st_blocks) * 512;
    // As "du -sB1" counts: the folders' own blocks too, each file with several names once.
    std::int64_t total = static_cast<std::int64_t>(info.st_blocks) * 512;
    // Keyed by device and inode; only files with more than one name are recorded, so singly linked
    // files never enter the set.
    std::set<std::pair<dev_t, ino_t>> seen;
    // The iterator does not follow directory links by default, and lstat measures a link itself,
    // so a link's target never counts.
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
        if (::lstat(entry.path().c_str(), &info) != 0)
            continue;
        // The first name of a multiply linked file inserts and counts; each later name finds the
        // pair already present and is skipped.
        if (!S_ISDIR(info.st_mode) && info.st_nlink > 1 && !seen.insert({info.st_dev, info.st_ino}).second)
            continue;
        total += static_cast<std::int64_t>(info.st_blocks) * 512;
    }
    return total;
}

int runAsNobody(const std::function<bool()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups go first and uid last, because once the uid is dropped the process can no longer
        // change its groups; exit 77 signals that dropping failed, which callers treat as a skip.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(77);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    // -1 when fork or waitpid fails or the child ends by a signal; otherwise the child's code: 0,
    // 1 or 77.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void openUp(const fs::path& root, const fs::path& path)
{
    // Walks from `path` up to `root`, adding search permission only (no read) at each level; it
    // also stops at the file system root if `root` is never met.
    for (fs::path folder = path;; folder = folder.parent_path()) {
        fs::permissions(folder, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
        if (folder == root || folder == folder.parent_path())
            break;
    }
}

CleanupItem makeTestItem(const fs::path& url, const char* name, std::int64_t size, SafetyLevel level,
                         int daysOld)
{
    CleanupItem made;
    made.id = QUuid::createUuid();
    made.url = url;
    made.name = QString::fromUtf8(name);
    made.size = size;
    // freedBytes starts equal to size, as if the whole item would be freed.
    made.freedBytes = size;
    made.safetyLevel = level;
    // The extra hour keeps the stamp clear of the exact day boundary, so counting whole days from
    // fixedNow gives daysOld.
    if (daysOld >= 0)
        made.lastModified = fixedNow().toUTC().addDays(-daysOld).addSecs(-3600);
    return made;
}

QDateTime fixedNow()
{
    // Built in local time, matching the local-day counting of daysSince.
    return QDateTime(QDate(2024, 6, 15), QTime(12, 0), Qt::LocalTime);
}

const std::set<std::string>& coveredCacheNames()
{
    // A function-local static: built once on first call and returned by reference afterwards.
    static const std::set<std::string> names{"google-chrome",
                                             "chromium",
                                             "mozilla",
                                             "BraveSoftware",
                                             "microsoft-edge",
                                             "vivaldi",
                                             "opera",
                                             "yarn",
                                             "pip",
                                             "pypoetry",
                                             "uv",
                                             "go-build",
                                             "composer",
                                             "deno",
                                             "Homebrew",
                                             "CocoaPods",
                                             "spotify",
                                             "vlc",
                                             "rhythmbox",
                                             "Brimvale"};
    return names;
}

} // namespace brimvale::test
