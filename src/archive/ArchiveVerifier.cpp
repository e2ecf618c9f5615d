#include "archive/ArchiveVerifier.h"

#include "archive/ArchiveFileError.h"
#include "base/BrimvaleError.h"
#include "base/FileDescriptor.h"
#include "base/FileHash.h"
#include "base/FileHelpers.h"
#include "platform/FileStat.h"
#include "platform/FileSystemKind.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_set>

namespace brimvale {

namespace {

// The decoder's own failures, worded like any JSON decoder's: the manifest is data from anywhere, so its
// text never becomes part of the message.
[[noreturn]] void wrongFormat()
{
    throw BrimvaleError(QStringLiteral("The data couldn't be read because it isn't in the correct format."));
}

[[noreturn]] void missing()
{
    throw BrimvaleError(QStringLiteral("The data couldn't be read because it is missing."));
}

QJsonValue required(const QJsonObject& object, const char* key)
{
    const auto value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        missing();
    return value;
}

std::int64_t integerOf(const QJsonValue& value)
{
    if (!value.isDouble())
        wrongFormat();
    const QVariant number = value.toVariant();
    if (number.typeId() == QMetaType::LongLong)
        return number.toLongLong();
    // A number written with a fraction or an exponent counts only when it is a whole 64-bit value.
    const double real = value.toDouble();
    if (!std::isfinite(real) || std::trunc(real) != real || real < -9.2233720368547758e18 ||
        real >= 9.2233720368547758e18)
        wrongFormat();
    return static_cast<std::int64_t>(real);
}

std::string textOf(const QJsonValue& value)
{
    if (!value.isString())
        wrongFormat();
    return value.toString().toStdString();
}

std::optional<std::string> optionalTextOf(const QJsonObject& object, const char* key)
{
    const auto value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return textOf(value);
}

QJsonArray arrayOf(const QJsonValue& value)
{
    if (!value.isArray())
        wrongFormat();
    return value.toArray();
}

// Opens the folder `relative` below `root`, never leaving it: a symbolic link may lead elsewhere inside
// the archive, but one that leads out (or an absolute one, or a magic /proc link) fails with EXDEV/ELOOP.
int openFolderBeneath(int root, const std::string& relative)
{
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EINTR)
            return static_cast<int>(fd);
    }
}

QByteArray readManifest(int root, const std::string& name)
{
    // Not blocking and not following a link: a FIFO, a device or a link chosen as the manifest is refused
    // at once instead of hanging the run or leading somewhere else.
    FileDescriptor file(::openat(root, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        throw SystemError(errno);
    struct stat status
    {};
    if (::fstat(file.get(), &status) != 0)
        throw SystemError(errno);
    if (!S_ISREG(status.st_mode) || isOnPseudoFileSystem(file.get()))
        throw ArchiveFileError(ArchiveFileError::Code::fileReadCorruptFile);
    if (status.st_size > ArchiveVerifier::maximumManifestBytes)
        throw ArchiveFileError(ArchiveFileError::Code::fileReadTooLarge);

    // Read at most one byte past the limit, whatever the size said: a file may grow while it is read.
    QByteArray bytes;
    constexpr qsizetype limit = ArchiveVerifier::maximumManifestBytes + 1;
    bytes.resize(std::min<qsizetype>(limit, std::max<qsizetype>(status.st_size + 1, 4096)));
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() == limit)
                break;
            bytes.resize(std::min<qsizetype>(limit, bytes.size() * 2));
        }
        const ssize_t count =
            ::read(file.get(), bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw SystemError(errno);
        }
        if (count == 0)
            break;
        filled += count;
    }
    if (filled > ArchiveVerifier::maximumManifestBytes)
        throw ArchiveFileError(ArchiveFileError::Code::fileReadTooLarge);
    bytes.truncate(filled);
    return bytes;
}

// Checks one entry against the disk; throws what makes it fail.
void checkEntry(int root, const ArchiveVerifier::Manifest::Entry& entry, std::stop_token stop)
{
    const auto slash = entry.path.rfind('/');
    const std::string name = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
    FileDescriptor folder(slash == std::string::npos ? ::fcntl(root, F_DUPFD_CLOEXEC, 0)
                                                     : openFolderBeneath(root, entry.path.substr(0, slash)));
    if (folder.get() < 0) {
        if (errno == EXDEV || errno == ELOOP)
            throw ArchiveFileError(ArchiveFileError::Code::fileReadNoPermission);
        throw SystemError(errno);
    }

    FileStat status;
    if (const auto error = statAt(folder.get(), name.c_str(), status))
        throw SystemError(error.value());

    if (entry.symbolicLinkTarget) {
        if (!status.isSymbolicLink)
            throw ArchiveFileError(ArchiveFileError::Code::fileReadCorruptFile);
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(folder.get(), name.c_str(), target.data(), target.size());
        if (length < 0)
            throw SystemError(errno);
        target.resize(static_cast<std::size_t>(length));
        if (target != *entry.symbolicLinkTarget)
            throw ArchiveFileError(ArchiveFileError::Code::fileReadCorruptFile);
        return;
    }

    const std::int64_t size = status.size ? static_cast<std::int64_t>(*status.size) : -1;
    if (!status.isRegularFile || status.isSymbolicLink || size != entry.bytes || !entry.sha256)
        throw ArchiveFileError(ArchiveFileError::Code::fileReadCorruptFile);
    // Hash the very file that was looked at: opened without following a link or waiting on a FIFO, and
    // checked again to be a regular file of the recorded size.
    FileDescriptor file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        throw SystemError(errno);
    struct stat opened
    {};
    if (::fstat(file.get(), &opened) != 0)
        throw SystemError(errno);
    if (!S_ISREG(opened.st_mode) || opened.st_size != entry.bytes)
        throw ArchiveFileError(ArchiveFileError::Code::fileReadCorruptFile);
    if (sha256HexOfDescriptor(file.get(), stop) != *entry.sha256)
        throw ArchiveFileError(ArchiveFileError::Code::fileReadCorruptFile);
}

} // namespace

ArchiveVerifier::Manifest ArchiveVerifier::decode(const QByteArray& bytes)
{
    QJsonParseError parseError{};
    const auto document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        wrongFormat();
    const auto top = document.object();

    Manifest manifest;
    manifest.formatVersion = integerOf(required(top, "formatVersion"));
    manifest.copiedFileCount = integerOf(required(top, "copiedFileCount"));
    for (const auto& name : arrayOf(required(top, "excludedFolderNames"))) {
        if (!name.isString())
            wrongFormat();
        manifest.excludedFolderNames.push_back(name.toString());
    }
    const auto entries = arrayOf(required(top, "entries"));
    manifest.entries.reserve(static_cast<std::size_t>(entries.size()));
    for (const auto& value : entries) {
        if (!value.isObject())
            wrongFormat();
        const auto object = value.toObject();
        Manifest::Entry entry;
        entry.path = textOf(required(object, "path"));
        entry.bytes = integerOf(required(object, "bytes"));
        entry.sha256 = optionalTextOf(object, "sha256");
        entry.symbolicLinkTarget = optionalTextOf(object, "symbolicLinkTarget");
        manifest.entries.push_back(std::move(entry));
    }
    return manifest;
}

void ArchiveVerifier::checkConsistency(const Manifest& manifest)
{
    if (manifest.formatVersion != acceptedFormatVersion ||
        manifest.copiedFileCount != static_cast<std::int64_t>(manifest.entries.size()) ||
        manifest.copiedFileCount > maximumEntries)
        throw ArchiveFileError(ArchiveFileError::Code::fileReadCorruptFile);
}

bool ArchiveVerifier::hasAllowedShape(const std::string& path)
{
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    for (;;) {
        const auto end = path.find('/', start);
        const auto piece = std::string_view(path).substr(start, end == std::string::npos ? end : end - start);
        if (piece.empty() || piece == "." || piece == "..")
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

ArchiveVerificationReport ArchiveVerifier::verify(const std::filesystem::path& manifestFile,
                                                  const Progress& progress, std::stop_token stop) const
{
    // The archive root is the folder that holds the manifest, opened once; every entry is reached from it.
    const auto rootPath =
        manifestFile.parent_path().empty() ? std::filesystem::path(".") : manifestFile.parent_path();
    FileDescriptor root(::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        throw SystemError(errno);

    const auto manifest = decode(readManifest(root.get(), manifestFile.filename().string()));
    checkConsistency(manifest);

    ArchiveVerificationReport report;
    report.checkedFiles = static_cast<std::int64_t>(manifest.entries.size());
    report.excludedFolders = manifest.excludedFolderNames;
    std::unordered_set<std::string> seen;
    seen.reserve(manifest.entries.size());
    const auto total = static_cast<std::int64_t>(manifest.entries.size());
    for (std::int64_t index = 0; index < total; ++index) {
        if (stop.stop_requested())
            throw CancellationError();
        const auto& entry = manifest.entries[static_cast<std::size_t>(index)];
        if (!hasAllowedShape(entry.path) || !seen.insert(entry.path).second)
            throw ArchiveFileError(ArchiveFileError::Code::fileReadCorruptFile);
        try {
            checkEntry(root.get(), entry, stop);
        } catch (const CancellationError&) {
            throw;
        } catch (const BrimvaleError& failure) {
            report.failures.push_back(QString::fromStdString(entry.path) + QStringLiteral(": ") +
                                      failure.message());
        }
        if (progress && (index % 25 == 0 || index + 1 == total))
            progress(index + 1, total);
    }
    return report;
}

} // namespace brimvale
