#include "archive/ProjectArchiver.h"

#include "archive/ArchiveWalk.h"
#include "archive/ProjectArchiveError.h"
#include "base/CountText.h"
#include "base/FileDescriptor.h"
#include "base/FileHelpers.h"
#include "base/NormalizedSelection.h"
#include "platform/DiskUsage.h"
#include "platform/FileStat.h"
#include "platform/Volumes.h"

#include <QDateTime>
#include <QFile>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale {

namespace {

constexpr std::int64_t minimumSpaceMargin = 536'870'912; // 512 MiB

bool isFolderFollowingLinks(const std::filesystem::path& path)
{
    struct stat status
    {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<std::int64_t> systemFreeSpace(const std::filesystem::path& folder)
{
    if (const auto capacity = volumeCapacity(folder))
        return static_cast<std::int64_t>(capacity->available);
    return std::nullopt;
}

bool isAllowedInName(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return QChar::isLetterOrNumber(c) || c == U'-' || c == U'_' || c == U'.' || c == U' ';
    }
}

/// The allocated bytes of the folder `name` inside `folderFd` and everything below it, counted as "du -sB1"
/// counts a project (`measureDiskUsage`: each item once, a folder's own blocks too, a file with several
/// links once across `count`), so that it can be set against the project's own size. Nothing when part of
/// it cannot be read.
std::optional<std::int64_t> measureExcludedFolder(int folderFd, const std::string& name,
                                                  DiskUsageCount& count, std::stop_token stop)
{
    // Into other file systems too, as the project's own size goes.
    DiskUsageOptions options;
    options.sameFileSystem = false;
    const auto usage = measureDiskUsage(folderFd, name, std::move(stop), options, &count);
    if (usage.stopped)
        throw CancellationError();
    if (!usage.complete)
        return std::nullopt;
    return usage.bytes;
}

} // namespace

ProjectArchiver::ProjectArchiver()
    : m_freeSpace(systemFreeSpace), m_today([] { return QDateTime::currentDateTimeUtc().date(); }),
      m_rename([](int folderFd, const char* from, const char* to, unsigned flags) {
          return ::renameat2(folderFd, from, folderFd, to, flags) == 0 ? 0 : errno;
      })
{}

bool ProjectArchiver::itemExists(const std::filesystem::path& path)
{
    // Any item takes a name, a dangling link too: the final rename would refuse it.
    struct stat status
    {};
    return ::lstat(path.c_str(), &status) == 0;
}

QString ProjectArchiver::sanitizedName(const QString& projectName)
{
    QString sanitized;
    for (const char32_t c : projectName.toUcs4()) {
        if (isAllowedInName(c))
            sanitized += QString::fromUcs4(&c, 1);
        else
            sanitized += QLatin1Char('-');
    }
    sanitized = sanitized.trimmed();
    if (sanitized.isEmpty())
        return QStringLiteral("Project");
    // Cut on a character boundary so the suffixes still fit in a file name.
    QString cut;
    std::size_t bytes = 0;
    for (const char32_t c : sanitized.toUcs4()) {
        const QString character = QString::fromUcs4(&c, 1);
        bytes += static_cast<std::size_t>(character.toUtf8().size());
        if (bytes > maximumNameBytes)
            break;
        cut += character;
    }
    return cut;
}

std::filesystem::path ProjectArchiver::destinationName(const QString& projectName,
                                                       const std::filesystem::path& destinationRoot,
                                                       QDate today)
{
    const std::string base = sanitizedName(projectName).toStdString() + "-Brimvale-" +
                             today.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    auto candidate = destinationRoot / base;
    for (int n = 2; itemExists(candidate); ++n)
        candidate = destinationRoot / (base + "-" + std::to_string(n));
    return candidate;
}

bool ProjectArchiver::isSameOrInside(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code ignored;
    const auto resolvedA = std::filesystem::weakly_canonical(a, ignored);
    const auto resolvedB = std::filesystem::weakly_canonical(b, ignored);
    if (brimvale::isSameOrInside(standardizedPath(resolvedA.empty() ? a : resolvedA),
                                 standardizedPath(resolvedB.empty() ? b : resolvedB)))
        return true;

    // Texts can differ for one folder (a case-folding volume, another spelling); identities cannot. Walk up
    // from the deepest existing folder of `a` through its parents and look for the folder `b` is.
    struct stat target
    {};
    if (::stat(b.c_str(), &target) != 0)
        return false;
    auto existing = standardizedPath(a);
    while (!isFolderFollowingLinks(existing) && existing.has_relative_path())
        existing = existing.parent_path();
    int fd = ::open(existing.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int depth = 0; fd >= 0 && depth < 4096; ++depth) {
        struct stat current
        {};
        if (::fstat(fd, &current) != 0)
            break;
        if (current.st_dev == target.st_dev && current.st_ino == target.st_ino) {
            ::close(fd);
            return true;
        }
        const int parent = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat above
        {};
        const bool atTop = parent < 0 || ::fstat(parent, &above) != 0 ||
                           (above.st_dev == current.st_dev && above.st_ino == current.st_ino);
        ::close(fd);
        fd = parent;
        if (atTop)
            break;
    }
    closeFileHandleQuietly(fd);
    return false;
}

void ProjectArchiver::validateSource(const std::filesystem::path& source) const
{
    if (source == "/" || !isFolderFollowingLinks(source))
        throw ProjectArchiveError(ProjectArchiveError::Code::invalidSource);
    FileStat status;
    if (const auto error = statPath(source, status))
        throw SystemError(error.value());
    if (status.isSymbolicLink || status.isMountRoot)
        throw ProjectArchiveError(ProjectArchiveError::Code::invalidSource);
}

void ProjectArchiver::validateDestination(const std::filesystem::path& root,
                                          const std::filesystem::path& source) const
{
    if (!isFolderFollowingLinks(root))
        throw ProjectArchiveError(ProjectArchiveError::Code::invalidDestination);
    FileStat status;
    if (const auto error = statPath(root, status))
        throw SystemError(error.value());
    if (status.isSymbolicLink)
        throw ProjectArchiveError(ProjectArchiveError::Code::invalidDestination);
    if (isSameOrInside(root, source))
        throw ProjectArchiveError(ProjectArchiveError::Code::destinationInsideSource);
}

ProjectArchivePlan ProjectArchiver::preparePlan(const VibeProject& project,
                                                const std::filesystem::path& destinationRoot,
                                                const StatusProgress& progress, std::stop_token stop) const
{
    const auto source = standardizedPath(project.url);
    const auto root = standardizedPath(destinationRoot);
    validateSource(source);
    validateDestination(root, source);
    if (progress)
        progress(QStringLiteral("Calculating dependency-light archive size"));

    // The measuring walk: metadata only, excluded folders skipped, stopped as soon as the limit is passed.
    const FileDescriptor sourceFd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sourceFd.isOpen())
        throw ProjectArchiveError(ProjectArchiveError::Code::invalidSource);
    FileStat rootStatus;
    if (const auto error = statPath(root, rootStatus))
        throw SystemError(error.value());

    std::int64_t fileCount = 0;
    std::int64_t bytes = 0;
    std::int64_t excludedFolderCount = 0;
    std::set<std::string> excludedNames;
    ArchiveWalk::Visitor visitor;
    visitor.item = [&](const ArchiveWalkItem& item) {
        ++fileCount;
        bytes += static_cast<std::int64_t>(item.status.size.value_or(0));
        if (fileCount > m_maximumArchiveFiles)
            throw ProjectArchiveError::tooManyFiles(m_maximumArchiveFiles);
    };
    visitor.enterFolder = [&](const ArchiveWalkItem& item) {
        // A bind mount can show a folder of the project under a path outside it; the walk meets it here.
        if (item.status.identity == rootStatus.identity)
            throw ProjectArchiveError(ProjectArchiveError::Code::destinationInsideSource);
    };
    // What the archive leaves out is what it saves: the excluded folders, each measured as the project is.
    std::optional<std::int64_t> excludedBytes = 0;
    DiskUsageCount linked;
    visitor.excludedFolder = [&](const ArchiveWalkItem& item) {
        ++excludedFolderCount;
        excludedNames.insert(item.name);
        const auto size = measureExcludedFolder(item.folderFd, item.name, linked, stop);
        excludedBytes = excludedBytes && size ? std::optional(*excludedBytes + *size) : std::nullopt;
    };
    ArchiveWalk::walk(sourceFd.get(), visitor, stop);
    if (fileCount <= 0)
        throw ProjectArchiveError(ProjectArchiveError::Code::emptyProject);

    const QString projectName = QFile::decodeName(project.url.filename().c_str());
    ProjectArchivePlan plan;
    plan.projectURL = source;
    plan.projectName = projectName;
    plan.destinationRoot = root;
    plan.destinationURL = destinationName(projectName, root, m_today());
    if (isSameOrInside(plan.destinationURL, source))
        throw ProjectArchiveError(ProjectArchiveError::Code::destinationInsideSource);
    plan.stagingURL = root / (".brimvale-archive-" +
                              QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
    plan.estimatedCopySize = bytes;
    plan.estimatedSourceSize = project.size;
    plan.estimatedReduction = excludedFolderCount > 0 ? excludedBytes : std::optional<std::int64_t>(0);
    plan.fileCount = fileCount;
    plan.excludedFolderCount = excludedFolderCount;
    for (const auto& name : excludedNames)
        plan.excludedFolderNames.push_back(QFile::decodeName(name.c_str()));
    if (const auto available = m_freeSpace ? m_freeSpace(root) : std::nullopt; available && *available > 0)
        plan.destinationAvailableSize = available;

    if (!project.isGitRepository)
        plan.warnings.push_back(
            QStringLiteral("No Git repository metadata was detected. Verify that this folder "
                           "contains everything needed to restore the project."));
    if (project.trackedChangeCount && *project.trackedChangeCount >= 1)
        plan.warnings.push_back(QStringLiteral("The project has ") +
                                countText(*project.trackedChangeCount, QStringLiteral("tracked change"),
                                          QStringLiteral("tracked changes")) +
                                QStringLiteral(". The archive will preserve the current working copy, "
                                               "including those changes."));
    if (excludedFolderCount == 0)
        plan.warnings.push_back(
            QStringLiteral("No recognized dependency, build, or cache folders were excluded, "
                           "so the archive may be close to the original size."));

    if (plan.destinationAvailableSize) {
        const std::int64_t margin = std::max(bytes / 10, minimumSpaceMargin);
        if (*plan.destinationAvailableSize < bytes + margin)
            throw ProjectArchiveError::insufficientSpace(bytes, *plan.destinationAvailableSize);
    }
    return plan;
}

} // namespace brimvale
