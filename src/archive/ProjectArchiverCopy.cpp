// The second step of the archiver: the copy into the staging folder, the manifest and the final rename.

#include "archive/ArchiveManifest.h"
#include "archive/ArchiveWalk.h"
#include "archive/ProjectArchiveError.h"
#include "archive/ProjectArchiver.h"
#include "base/CountText.h"
#include "base/FileDescriptor.h"
#include "base/FileHash.h"
#include "base/FileHelpers.h"
#include "base/NormalizedSelection.h"
#include "platform/AtomicFile.h"
#include "platform/FileStat.h"
#include "platform/FolderWalk.h"

#include <QDateTime>
#include <QLocale>
#include <QUuid>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace brimvale {

namespace {

constexpr std::size_t chunkSize = 1024 * 1024;

[[noreturn]] void sourceChanged()
{
    throw ProjectArchiveError(ProjectArchiveError::Code::sourceChangedDuringArchive);
}

// Permission bits as the project has them, without setuid, setgid or sticky.
mode_t keptMode(mode_t mode)
{
    return mode & 0777;
}

// A name that fits in a file name together with `suffix`: cut on a character boundary when the name is
// valid UTF-8, else by bytes.
std::string nameWithSuffix(const std::string& name, const std::string& suffix)
{
    std::string cut = name;
    if (cut.size() > ProjectArchiver::maximumNameBytes) {
        cut.resize(ProjectArchiver::maximumNameBytes);
        if (QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toUtf8().toStdString() ==
            name) {
            while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80)
                cut.pop_back();
            if (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0x80))
                cut.pop_back(); // the lead byte of the character that did not fit
        }
    }
    return cut + suffix;
}

// Renames `from` to `to` inside `folder`, never replacing an item that has the name `to`: 0, or the errno
// value of the failure (EEXIST when the name is taken). Where the file system refuses the no-replace flag
// (FUSE, older NFS, some USB drive drivers) the name is checked to be free and the item renamed plainly. In
// the moment between, a plain rename could replace only what appears there: over the staging folder that is
// at most an empty folder (a fuller one, or a file, makes the rename fail), and the manifest is renamed
// inside the private staging folder. Then the item under the new name must be the one that was renamed
// (`expected`, when known): ESTALE otherwise.
int renameWithoutReplacing(const ProjectArchiver::RenameStep& rename, int folder, const std::string& from,
                           const std::string& to, const std::optional<FileIdentity>& expected)
{
    const int refused = rename(folder, from.c_str(), to.c_str(), RENAME_NOREPLACE);
    if (refused != EINVAL && refused != ENOSYS)
        return refused;
    FileStat existing;
    if (const auto error = statAt(folder, to.c_str(), existing); !error)
        return EEXIST;
    else if (error.value() != ENOENT)
        return error.value();
    if (const int error = rename(folder, from.c_str(), to.c_str(), 0))
        return error;
    FileStat renamed;
    if (expected && (statAt(folder, to.c_str(), renamed) || !(renamed.identity == *expected)))
        return ESTALE;
    return 0;
}

// Opens the folder `name` just made inside `parentFd`, without following a link, and checks that it is the
// folder the name held right after it was made (dev:ino): where others may write to the destination, a
// folder swapped in between would take the copy. Throws invalidDestination when it is another; an invalid
// descriptor when it cannot be opened (errno set). `made` runs between the making and the opening.
FileDescriptor openMadeFolder(int parentFd, const std::string& name, const std::function<void()>& made)
{
    FileStat madeStatus;
    if (const auto error = statAt(parentFd, name.c_str(), madeStatus))
        throw SystemError(error.value());
    if (made)
        made();
    FileDescriptor folder(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isOpen())
        return folder;
    FileStat opened;
    if (const auto error = statAt(folder.get(), ".", opened))
        throw SystemError(error.value());
    if (!madeStatus.isDirectory || opened.identity != madeStatus.identity)
        throw ProjectArchiveError(ProjectArchiveError::Code::invalidDestination);
    return folder;
}

// Writes the manifest `name` into the staging folder whole or not at all: into a new hidden file first,
// flushed, then renamed into place without replacing anything, by the same rename as the folder's (so a file
// system that refuses the no-replace rename, or has no hard links, still gets its manifest).
void writeManifest(const ProjectArchiver::RenameStep& rename, int stagingFd, const std::string& name,
                   const QByteArray& contents)
{
    const std::string temporary =
        "." + name + "." + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ".tmp";
    const int fd =
        ::openat(stagingFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw SystemError(errno);
    const auto fail = [&](int error) {
        ::unlinkat(stagingFd, temporary.c_str(), 0);
        throw SystemError(error);
    };
    struct stat written
    {};
    int error = writeAll(fd, contents);
    if (!error && (::fsync(fd) != 0 || ::fstat(fd, &written) != 0))
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (error)
        fail(error);
    const FileIdentity identity{static_cast<std::uint64_t>(written.st_dev),
                                static_cast<std::uint64_t>(written.st_ino)};
    if (const int renameError = renameWithoutReplacing(rename, stagingFd, temporary, name, identity))
        fail(renameError);
}

void moveToIncomplete(const ProjectArchiver::RenameStep& rename, int destinationFd,
                      const std::string& stagingName, const std::string& projectName,
                      const std::optional<FileIdentity>& staging)
{
    const auto suffix = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(6).toStdString();
    const auto incomplete = nameWithSuffix(projectName, "-Brimvale-INCOMPLETE-" + suffix);
    // Never replaces anything; when the rename fails the copy stays under its hidden staging name.
    renameWithoutReplacing(rename, destinationFd, stagingName, incomplete, staging);
}

/// The staging folders that mirror the source folders being walked, from the staging folder down to the one
/// being filled. Only the deepest few stay open, so a project of any depth is copied within a small number
/// of descriptors: a folder closed on the way down is opened again, on the way back up, through ".." of the
/// folder below it, and taken only when it is still the folder made there (dev:ino), as the source walk
/// takes its folders up again.
class StagingBranch
{
public:
    explicit StagingBranch(int stagingFd)
    {
        FileDescriptor staging(::fcntl(stagingFd, F_DUPFD_CLOEXEC, 0));
        if (!staging.isOpen())
            throw SystemError(errno);
        push(std::move(staging));
    }

    /// The folder being filled.
    int current() const { return m_levels.back().fd.get(); }

    /// Makes the open folder `fd` (one made in the current folder) the one being filled.
    void push(FileDescriptor fd)
    {
        FileStat status;
        if (const auto error = statOpen(fd.get(), status))
            throw SystemError(error.value());
        m_levels.push_back({status.identity, std::move(fd)});
        if (m_levels.size() - m_firstOpen > openLimit)
            m_levels[m_firstOpen++].fd = FileDescriptor();
    }

    /// Done with the folder being filled: `finish` runs on it once its parent is open again, then it is
    /// closed and its parent is the one being filled. Throws SystemError (ESTALE when the folder found
    /// above it is not the one made there).
    template <typename Finish> void pop(Finish&& finish)
    {
        Level& left = m_levels.back();
        if (m_firstOpen == m_levels.size() - 1 && m_levels.size() > 1) {
            Level& parent = m_levels[m_levels.size() - 2];
            FileDescriptor above(
                ::openat(left.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!above.isOpen())
                throw SystemError(errno);
            FileStat status;
            if (const auto error = statOpen(above.get(), status))
                throw SystemError(error.value());
            if (status.identity != parent.identity)
                throw SystemError(ESTALE);
            parent.fd = std::move(above);
            --m_firstOpen;
        }
        finish(left.fd.get());
        m_levels.pop_back();
    }

private:
    /// As many as the source walk keeps: the copy holds twice that at most, whatever the depth.
    static constexpr std::size_t openLimit = FolderWalk::defaultOpenLimit;

    struct Level
    {
        FileIdentity identity;
        FileDescriptor fd; ///< closed while the level lies above the open ones
    };

    std::vector<Level> m_levels;
    std::size_t m_firstOpen = 0; ///< levels below this index are closed
};

/// The copy walk's state: the staging folders that mirror the source folders being walked, the entries,
/// the totals.
class Copier
{
public:
    Copier(int stagingFd, const ProjectArchiver::ArchiveProgress& progress, std::int64_t expected,
           const ProjectArchiver::StageHook& hook, std::stop_token stop)
        : m_progress(progress), m_expected(expected), m_hook(hook), m_stop(stop),
          m_buffer(new unsigned char[chunkSize]), m_folders(stagingFd)
    {}

    void enterFolder(const ArchiveWalkItem& item)
    {
        // Made fresh and entered without following a link: anything already there (planted, or a name that
        // folds onto another on this volume) means the copy is not what the walk saw.
        if (::mkdirat(current(), item.name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                sourceChanged();
            throw SystemError(errno);
        }
        FileDescriptor fd = openMadeFolder(current(), item.name, [&] {
            if (m_hook)
                m_hook(ProjectArchiver::Stage::stagingFolderMade, item.relativePath);
        });
        if (!fd.isOpen())
            sourceChanged();
        m_folders.push(std::move(fd));
    }

    void leaveFolder(const ArchiveWalkItem& item)
    {
        // The parent is taken up again before the folder gets the project's permissions, which may not
        // let it be passed through.
        m_folders.pop([&](int folder) { ::fchmod(folder, keptMode(item.status.mode)); });
    }

    void excludedFolder(const ArchiveWalkItem& item)
    {
        (void)item;
        ++totals.excludedFolderCount;
    }

    void item(const ArchiveWalkItem& item)
    {
        const auto size = static_cast<std::int64_t>(item.status.size.value_or(0));
        if (item.status.isSymbolicLink)
            copyLink(item);
        else
            copyFile(item);
        ++totals.fileCount;
        totals.bytes += size;
        reportCopyProgress();
        if (m_hook)
            m_hook(ProjectArchiver::Stage::itemCopied, item.relativePath);
    }

    struct Totals
    {
        std::int64_t fileCount = 0;
        std::int64_t bytes = 0;
        std::int64_t excludedFolderCount = 0;
    } totals;
    std::vector<ArchiveEntry> entries;

private:
    int current() const { return m_folders.current(); }

    static std::string readLink(int folder, const std::string& name)
    {
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
        if (length < 0)
            throw SystemError(errno);
        target.resize(static_cast<std::size_t>(length));
        return target;
    }

    void copyLink(const ArchiveWalkItem& item)
    {
        const auto target = readLink(item.folderFd, item.name);
        if (::symlinkat(target.c_str(), current(), item.name.c_str()) != 0) {
            if (errno == EEXIST)
                sourceChanged();
            throw SystemError(errno);
        }
        if (readLink(current(), item.name) != target)
            sourceChanged();
        entries.push_back({item.relativePath, static_cast<std::int64_t>(item.status.size.value_or(0)),
                           std::nullopt, target});
    }

    void copyFile(const ArchiveWalkItem& item)
    {
        // The file is opened once, without following a link or waiting on a FIFO, and must still be the
        // regular file the walk measured; its copy and both hashes come from that one descriptor.
        FileDescriptor source(
            ::openat(item.folderFd, item.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (source.get() < 0) {
            if (errno == ELOOP || errno == ENXIO || errno == ENOENT)
                sourceChanged();
            throw SystemError(errno);
        }
        struct stat opened
        {};
        if (::fstat(source.get(), &opened) != 0)
            throw SystemError(errno);
        const auto expectedSize = static_cast<std::int64_t>(item.status.size.value_or(0));
        if (!S_ISREG(opened.st_mode) || opened.st_ino != item.status.identity.inode ||
            static_cast<std::uint64_t>(opened.st_dev) != item.status.identity.device ||
            opened.st_size != expectedSize)
            sourceChanged();

        if (m_hook)
            m_hook(ProjectArchiver::Stage::copyingFile, item.relativePath);

        FileDescriptor copy(
            ::openat(current(), item.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (copy.get() < 0) {
            if (errno == EEXIST)
                sourceChanged();
            throw SystemError(errno);
        }
        Sha256 sourceDigest;
        std::int64_t copied = 0;
        for (;;) {
            if (m_stop.stop_requested())
                throw CancellationError();
            const ssize_t count = ::read(source.get(), m_buffer.get(), chunkSize);
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                throw SystemError(errno);
            }
            if (count == 0)
                break;
            sourceDigest.update(m_buffer.get(), static_cast<std::size_t>(count));
            if (const int error =
                    writeAll(copy.get(),
                             QByteArray::fromRawData(reinterpret_cast<const char*>(m_buffer.get()), count)))
                throw SystemError(error);
            copied += count;
        }
        if (copied != expectedSize)
            sourceChanged();
        ::fchmod(copy.get(), keptMode(opened.st_mode));
        const struct timespec times[2] = {opened.st_atim, opened.st_mtim};
        ::futimens(copy.get(), times);

        // The copy is read back and hashed on its own, so what lies in the archive is what was hashed.
        if (::lseek(copy.get(), 0, SEEK_SET) != 0)
            throw SystemError(errno);
        const auto sourceHash = sourceDigest.hex();
        if (sha256HexOfDescriptor(copy.get(), m_stop) != sourceHash)
            sourceChanged();
        struct stat written
        {};
        if (::fstat(copy.get(), &written) != 0)
            throw SystemError(errno);
        if (written.st_size != expectedSize)
            sourceChanged();
        entries.push_back(
            {item.relativePath, static_cast<std::int64_t>(written.st_size), sourceHash, std::nullopt});
    }

    void reportCopyProgress()
    {
        const auto number = totals.fileCount;
        if (!m_progress || (number % 50 != 0 && number != m_expected))
            return;
        const double fraction =
            m_expected < 1
                ? 0.95
                : std::min(static_cast<double>(number) / static_cast<double>(m_expected) * 0.95, 0.95);
        const QLocale locale;
        m_progress(QStringLiteral("Copying ") + locale.toString(static_cast<qlonglong>(number)) +
                       QStringLiteral(" of ") + locale.toString(static_cast<qlonglong>(m_expected)) +
                       countNoun(m_expected, QStringLiteral(" file"), QStringLiteral(" files")),
                   fraction);
    }

    const ProjectArchiver::ArchiveProgress& m_progress;
    std::int64_t m_expected;
    const ProjectArchiver::StageHook& m_hook;
    std::stop_token m_stop;
    std::unique_ptr<unsigned char[]> m_buffer;
    StagingBranch m_folders;
};

} // namespace

ProjectArchiveResult ProjectArchiver::archive(const ProjectArchivePlan& plan, const ArchiveProgress& progress,
                                              std::stop_token stop) const
{
    const auto source = standardizedPath(plan.projectURL);
    const auto root = standardizedPath(plan.destinationRoot);
    validateSource(source);
    validateDestination(root, source);
    if (itemExists(plan.destinationURL) || itemExists(plan.stagingURL))
        throw ProjectArchiveError(ProjectArchiveError::Code::destinationAlreadyExists);
    const auto report = [&](const QString& status, double fraction) {
        if (progress)
            progress(status, fraction);
    };
    report(QStringLiteral("Creating verified archive copy"), 0.0);

    // Everything below happens relative to descriptors opened here: the destination folder, the staging
    // folder made in it, and the project folder. Nothing is looked up by path again.
    FileDescriptor destination(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (destination.get() < 0)
        throw SystemError(errno);
    const std::string stagingName = plan.stagingURL.filename().string();
    const std::string finalName = plan.destinationURL.filename().string();
    if (plan.stagingURL.parent_path() != root || plan.destinationURL.parent_path() != root)
        throw ProjectArchiveError(ProjectArchiveError::Code::invalidDestination);
    if (::mkdirat(destination.get(), stagingName.c_str(), 0700) != 0)
        throw SystemError(errno);
    const std::string projectName = plan.projectURL.filename().string();
    // Opened before anything could be left as an incomplete copy: a folder that is not the one made is
    // someone else's, and what has its name is left alone.
    FileDescriptor staging = openMadeFolder(destination.get(), stagingName, [&] {
        if (m_stageHook)
            m_stageHook(Stage::stagingFolderMade, {});
    });
    if (!staging.isOpen()) {
        const int error = errno;
        moveToIncomplete(m_rename, destination.get(), stagingName, projectName, std::nullopt);
        throw SystemError(error);
    }

    std::optional<FileIdentity> stagingIdentity;
    try {
        FileStat stagingStatus;
        if (const auto error = statAt(staging.get(), ".", stagingStatus))
            throw SystemError(error.value());
        stagingIdentity = stagingStatus.identity;
        FileDescriptor project(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (project.get() < 0)
            throw ProjectArchiveError(ProjectArchiveError::Code::invalidSource);
        struct stat projectStatus
        {};
        if (::fstat(project.get(), &projectStatus) != 0)
            throw SystemError(errno);

        Copier copier(staging.get(), progress, plan.fileCount, m_stageHook, stop);
        ArchiveWalk::Visitor visitor;
        visitor.item = [&](const ArchiveWalkItem& item) { copier.item(item); };
        visitor.enterFolder = [&](const ArchiveWalkItem& item) {
            // The copy must never walk into its own staging folder, whatever path led there.
            if (item.status.identity == stagingStatus.identity)
                throw ProjectArchiveError(ProjectArchiveError::Code::destinationInsideSource);
            copier.enterFolder(item);
        };
        visitor.leaveFolder = [&](const ArchiveWalkItem& item) { copier.leaveFolder(item); };
        visitor.excludedFolder = [&](const ArchiveWalkItem& item) { copier.excludedFolder(item); };
        ArchiveWalk::walk(project.get(), visitor, stop);

        if (copier.totals.fileCount != plan.fileCount || copier.totals.bytes != plan.estimatedCopySize)
            throw ProjectArchiveError::verificationFailed(plan.fileCount, copier.totals.fileCount);

        report(QStringLiteral("Writing archive manifest"), 0.96);
        ArchiveManifest manifest;
        manifest.sourcePath = source.string();
        manifest.projectName = plan.projectName.toStdString();
        manifest.createdAt = QDateTime::currentDateTimeUtc();
        manifest.copiedFileCount = plan.fileCount;
        manifest.copiedLogicalBytes = copier.totals.bytes;
        for (const auto& name : plan.excludedFolderNames)
            manifest.excludedFolderNames.push_back(name.toStdString());
        manifest.entries = std::move(copier.entries);
        struct stat existing
        {};
        const std::string manifestName =
            ::fstatat(staging.get(), ArchiveManifest::fileName, &existing, AT_SYMLINK_NOFOLLOW) == 0
                ? ArchiveManifest::numberedFileName()
                : std::string(ArchiveManifest::fileName);
        writeManifest(m_rename, staging.get(), manifestName, manifest.encode());
        if (m_stageHook)
            m_stageHook(Stage::manifestWritten, {});

        if (stop.stop_requested())
            throw CancellationError();
        FileStat stillThere;
        if (statPath(source, stillThere))
            throw ProjectArchiveError(ProjectArchiveError::Code::sourceChangedDuringArchive);
        report(QStringLiteral("Finalizing archive"), 0.99);
        // Never replaces a folder that took the name after the start checks.
        if (const int error = renameWithoutReplacing(m_rename, destination.get(), stagingName, finalName,
                                                     stagingIdentity)) {
            if (error == ESTALE) // something else than the staging folder now has the archive's name
                throw ProjectArchiveError(ProjectArchiveError::Code::destinationAlreadyExists);
            throw SystemError(error);
        }
        // Private while it was filled; now it takes the project folder's own permissions.
        ::fchmod(staging.get(), keptMode(projectStatus.st_mode));
        report(QStringLiteral("Archive complete"), 1.0);
        return {plan.destinationURL, plan.fileCount, copier.totals.bytes, plan.excludedFolderCount};
    } catch (...) {
        moveToIncomplete(m_rename, destination.get(), stagingName, projectName, stagingIdentity);
        throw;
    }
}

} // namespace brimvale
