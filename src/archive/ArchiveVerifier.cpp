#include "archive/ArchiveVerifier.h"

#include "archive/ArchiveFileError.h"
#include "archive/ArchivePathText.h"
#include "base/BrimvaleError.h"
#include "base/CountText.h"
#include "base/FileDescriptor.h"
#include "base/FileHash.h"
#include "base/FileHelpers.h"
#include "platform/FileStat.h"
#include "platform/FileSystemKind.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

namespace brimvale {

namespace {

const QString notAManifest = QStringLiteral("This file is not a Brimvale archive manifest.");

// The decoder's failures all say the same: the manifest is data from anywhere, so none of its text becomes
// part of the message, and whatever is wrong with it, it is not a manifest this system wrote.
[[noreturn]] void notManifest()
{
    throw BrimvaleError(notAManifest);
}

QJsonValue required(const QJsonObject& object, const char* key)
{
    const auto value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        notManifest();
    return value;
}

std::int64_t integerOf(const QJsonValue& value)
{
    if (!value.isDouble())
        notManifest();
    const QVariant number = value.toVariant();
    if (number.typeId() == QMetaType::LongLong)
        return number.toLongLong();
    // A number written with a fraction or an exponent counts only when it is a whole 64-bit value.
    const double real = value.toDouble();
    if (!std::isfinite(real) || std::trunc(real) != real || real < -9.2233720368547758e18 ||
        real >= 9.2233720368547758e18)
        notManifest();
    return static_cast<std::int64_t>(real);
}

QString textOf(const QJsonValue& value)
{
    if (!value.isString())
        notManifest();
    return value.toString();
}

std::optional<QString> optionalTextOf(const QJsonObject& object, const char* key)
{
    const auto value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return textOf(value);
}

QJsonArray arrayOf(const QJsonValue& value)
{
    if (!value.isArray())
        notManifest();
    return value.toArray();
}

// The bytes a stored path or link target stands for.
std::string bytesOf(const QString& stored, bool percentEncoded)
{
    const std::string text = stored.toStdString();
    if (!percentEncoded)
        return text;
    auto bytes = archivepathtext::percentDecoded(text);
    if (!bytes)
        notManifest();
    return std::move(*bytes);
}

// How a text from the disk or the manifest appears in a failure line: as the manifest would write it.
QString shown(const std::string& bytes)
{
    return QString::fromStdString(
        archivepathtext::isValidUtf8(bytes) ? bytes : archivepathtext::percentEncoded(bytes));
}

QString inQuotes(const std::string& bytes)
{
    return QStringLiteral("“") + shown(bytes) + QStringLiteral("”");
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

// `openFolderBeneath` for a folder path of any length. The kernel takes at most PATH_MAX bytes in one
// call, and the archiver writes deeper projects through folder descriptors, so a longer path is opened in
// parts, each below the folder the part before opened: still never leaving the archive, since no part may
// leave the folder it starts from.
int openFolderBeneathInParts(int root, const std::string& relative)
{
    constexpr std::size_t partLimit = PATH_MAX - 1;
    if (relative.size() <= partLimit)
        return openFolderBeneath(root, relative);
    FileDescriptor folder;
    std::size_t start = 0;
    while (start < relative.size()) {
        std::size_t end = relative.size();
        if (end - start > partLimit) {
            end = relative.rfind('/', start + partLimit);
            // A single name never exceeds NAME_MAX, so a part always holds at least one whole name.
            if (end == std::string::npos || end <= start) {
                errno = ENAMETOOLONG;
                return -1;
            }
        }
        const int next =
            openFolderBeneath(folder.isOpen() ? folder.get() : root, relative.substr(start, end - start));
        if (next < 0)
            return -1;
        folder = FileDescriptor(next);
        start = end + 1;
    }
    return ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
}

QByteArray readManifest(int root, const std::string& name)
{
    // Not blocking and not following a link: a FIFO, a device or a link put in the place of the manifest
    // after it was chosen is refused at once instead of hanging the run or leading somewhere else.
    FileDescriptor file(::openat(root, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        throw SystemError(errno);
    struct stat status
    {};
    if (::fstat(file.get(), &status) != 0)
        throw SystemError(errno);
    if (!S_ISREG(status.st_mode) || isOnPseudoFileSystem(file.get()))
        throw ArchiveFileError(ArchiveFileError::Code::fileReadCorruptFile, notAManifest);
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

QString unreadable(int error)
{
    return QStringLiteral("could not be read: ") + SystemError::describe(error);
}

// What a failed look at the disk means for the entry: a name that is not there, or not a folder on the way
// to it, is simply missing.
QString lookFailed(int error)
{
    return error == ENOENT || error == ENOTDIR ? QStringLiteral("missing") : unreadable(error);
}

QString kindOf(const FileStat& status)
{
    if (status.isSymbolicLink)
        return QStringLiteral("a link");
    if (status.isDirectory)
        return QStringLiteral("a folder");
    if (status.isRegularFile)
        return QStringLiteral("a file");
    return QStringLiteral("a special file");
}

QString sizeDiffers(std::int64_t recorded, std::int64_t found)
{
    return QStringLiteral("size differs: recorded %1, found %2")
        .arg(countText(recorded, QStringLiteral("byte"), QStringLiteral("bytes")),
             countText(found, QStringLiteral("byte"), QStringLiteral("bytes")));
}

// Checks one entry against the disk: what differs, or nothing when it matches. Throws only
// CancellationError.
std::optional<QString> checkEntry(int root, const ArchiveVerifier::Manifest::Entry& entry,
                                  std::stop_token stop)
{
    const auto slash = entry.path.rfind('/');
    const std::string name = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
    FileDescriptor folder(slash == std::string::npos
                              ? ::fcntl(root, F_DUPFD_CLOEXEC, 0)
                              : openFolderBeneathInParts(root, entry.path.substr(0, slash)));
    if (folder.get() < 0) {
        if (errno == EXDEV || errno == ELOOP)
            return QStringLiteral("lies outside the archive folder");
        return lookFailed(errno);
    }

    FileStat status;
    if (const auto error = statAt(folder.get(), name.c_str(), status))
        return lookFailed(error.value());

    if (entry.symbolicLinkTarget) {
        if (!status.isSymbolicLink)
            return QStringLiteral("is %1 where a link was recorded").arg(kindOf(status));
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(folder.get(), name.c_str(), target.data(), target.size());
        if (length < 0)
            return unreadable(errno);
        target.resize(static_cast<std::size_t>(length));
        if (target != *entry.symbolicLinkTarget)
            return QStringLiteral("link target differs: recorded %1, found %2")
                .arg(inQuotes(*entry.symbolicLinkTarget), inQuotes(target));
        return std::nullopt;
    }

    if (!status.isRegularFile || status.isSymbolicLink)
        return QStringLiteral("is %1 where a file was recorded").arg(kindOf(status));
    const std::int64_t size = status.size ? static_cast<std::int64_t>(*status.size) : -1;
    if (size != entry.bytes)
        return sizeDiffers(entry.bytes, size);
    if (!entry.sha256)
        return QStringLiteral("has no recorded checksum");
    // Hash the very file that was looked at: opened without following a link or waiting on a FIFO, and
    // checked again to be a regular file of the recorded size.
    FileDescriptor file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        return lookFailed(errno);
    struct stat opened
    {};
    if (::fstat(file.get(), &opened) != 0)
        return unreadable(errno);
    if (!S_ISREG(opened.st_mode))
        return QStringLiteral("is no longer a file");
    if (opened.st_size != entry.bytes)
        return sizeDiffers(entry.bytes, opened.st_size);
    try {
        if (sha256HexOfDescriptor(file.get(), stop) != *entry.sha256)
            return QStringLiteral("content differs from the recorded checksum");
    } catch (const SystemError& failure) {
        return unreadable(failure.errorNumber());
    }
    return std::nullopt;
}

// The entries [0, count) checked side by side by a few readers, handed back in manifest order. Readers take
// the next unclaimed entry, so a large file holds up one reader only; the caller waits for each entry in
// turn, so what it reports (failures, progress) keeps the manifest's order whoever finished first.
class EntryPool
{
public:
    EntryPool(int root, const std::vector<ArchiveVerifier::Manifest::Entry>& entries, std::size_t count,
              std::stop_token stop)
        : m_root(root), m_entries(entries), m_count(count), m_outcomes(count), m_onStop(stop, [this] {
              m_halt.request_stop();
              const std::lock_guard lock(m_mutex);
              m_changed.notify_all();
          })
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const auto readers =
            std::min<std::size_t>({cores, ArchiveVerifier::maximumReaders, std::max<std::size_t>(count, 1)});
        m_readers.reserve(readers);
        try {
            for (std::size_t i = 0; i < readers && count > 0; ++i)
                m_readers.emplace_back([this] { read(); });
        } catch (...) {
            stopReaders(); // a thread the system would not start: the run ends, the started ones joined
            throw;
        }
    }

    ~EntryPool() { stopReaders(); }

    EntryPool(const EntryPool&) = delete;
    EntryPool& operator=(const EntryPool&) = delete;

    /// Waits for entry `index` (taken in order by one caller) and gives its failure, if any. Throws
    /// CancellationError once the run is stopped, and what the entry's check threw.
    std::optional<QString> take(std::size_t index)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_outcomes[index].done || m_halt.stop_requested(); });
        if (!m_outcomes[index].done)
            throw CancellationError();
        if (m_outcomes[index].error)
            std::rethrow_exception(m_outcomes[index].error);
        return std::move(m_outcomes[index].failure);
    }

private:
    void stopReaders()
    {
        m_halt.request_stop();
        for (auto& reader : m_readers)
            reader.join();
    }

    struct Outcome
    {
        bool done = false;
        std::optional<QString> failure;
        std::exception_ptr error;
    };

    void read()
    {
        const auto halt = m_halt.get_token();
        for (;;) {
            const auto index = m_next.fetch_add(1, std::memory_order_relaxed);
            if (index >= m_count || halt.stop_requested())
                return;
            Outcome outcome;
            try {
                outcome.failure = checkEntry(m_root, m_entries[index], halt);
            } catch (...) {
                outcome.error = std::current_exception();
            }
            outcome.done = true;
            const std::lock_guard lock(m_mutex);
            m_outcomes[index] = std::move(outcome);
            m_changed.notify_all();
        }
    }

    int m_root;
    const std::vector<ArchiveVerifier::Manifest::Entry>& m_entries;
    std::size_t m_count;
    std::vector<Outcome> m_outcomes; ///< guarded by m_mutex
    std::atomic<std::size_t> m_next = 0;
    std::stop_source m_halt;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::stop_callback<std::function<void()>> m_onStop;
    std::vector<std::thread> m_readers; ///< last: started once everything they use exists
};

} // namespace

ArchiveVerifier::Manifest ArchiveVerifier::decode(const QByteArray& bytes)
{
    QJsonParseError parseError{};
    const auto document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        notManifest();
    const auto top = document.object();

    Manifest manifest;
    manifest.formatVersion = integerOf(required(top, "formatVersion"));
    manifest.copiedFileCount = integerOf(required(top, "copiedFileCount"));
    for (const auto& name : arrayOf(required(top, "excludedFolderNames"))) {
        if (!name.isString())
            notManifest();
        manifest.excludedFolderNames.push_back(name.toString());
    }
    const auto entries = arrayOf(required(top, "entries"));
    manifest.entries.reserve(static_cast<std::size_t>(entries.size()));
    for (const auto& value : entries) {
        if (!value.isObject())
            notManifest();
        const auto object = value.toObject();
        const auto encoding = optionalTextOf(object, "pathEncoding");
        if (encoding && *encoding != QLatin1String(archivepathtext::percentEncoding))
            notManifest();
        Manifest::Entry entry;
        entry.shownPath = textOf(required(object, "path"));
        entry.path = bytesOf(entry.shownPath, encoding.has_value());
        entry.bytes = integerOf(required(object, "bytes"));
        if (const auto hash = optionalTextOf(object, "sha256"))
            entry.sha256 = hash->toStdString();
        if (const auto target = optionalTextOf(object, "symbolicLinkTarget"))
            entry.symbolicLinkTarget = bytesOf(*target, encoding.has_value());
        manifest.entries.push_back(std::move(entry));
    }
    return manifest;
}

void ArchiveVerifier::checkConsistency(const Manifest& manifest)
{
    const auto damaged = [](const QString& why) {
        throw ArchiveFileError(ArchiveFileError::Code::fileReadCorruptFile,
                               QStringLiteral("This archive manifest is damaged: ") + why);
    };
    if (manifest.formatVersion != acceptedFormatVersion)
        throw ArchiveFileError(
            ArchiveFileError::Code::fileReadCorruptFile,
            QStringLiteral("This archive manifest has format version %1; this version of Brimvale reads "
                           "format version %2.")
                .arg(manifest.formatVersion)
                .arg(acceptedFormatVersion));
    const auto listed = static_cast<std::int64_t>(manifest.entries.size());
    if (manifest.copiedFileCount != listed)
        damaged(QStringLiteral("it records %1 but lists %2.")
                    .arg(countText(manifest.copiedFileCount, QStringLiteral("file"), QStringLiteral("files")),
                         groupedCount(listed)));
    if (manifest.copiedFileCount > maximumEntries)
        damaged(QStringLiteral("it lists more than %1 files.").arg(groupedCount(maximumEntries)));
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
    // Links on the way to the manifest, the file itself included, are resolved once, here: the archive is
    // the real folder that holds the real file, opened once; every entry is reached from that descriptor.
    std::error_code resolveError;
    const auto manifestReal = std::filesystem::canonical(manifestFile, resolveError);
    if (resolveError)
        throw SystemError(resolveError.value());
    FileDescriptor root(::open(manifestReal.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        throw SystemError(errno);

    const auto manifest = decode(readManifest(root.get(), manifestReal.filename().string()));
    checkConsistency(manifest);

    // Paths are checked in manifest order before anything is read; the first forbidden or repeated one ends
    // the run once the entries before it are checked, as if they had been checked one after another.
    const auto total = manifest.entries.size();
    std::size_t firstRefused = total;
    {
        std::unordered_set<std::string_view> seen;
        seen.reserve(total);
        for (std::size_t index = 0; index < total; ++index) {
            const auto& path = manifest.entries[index].path;
            if (!hasAllowedShape(path) || !seen.insert(path).second) {
                firstRefused = index;
                break;
            }
        }
    }

    ArchiveVerificationReport report;
    report.checkedFiles = static_cast<std::int64_t>(total);
    report.excludedFolders = manifest.excludedFolderNames;
    {
        EntryPool pool(root.get(), manifest.entries, firstRefused, stop);
        for (std::size_t index = 0; index < firstRefused; ++index) {
            if (stop.stop_requested())
                throw CancellationError();
            if (auto failure = pool.take(index))
                report.failures.push_back(manifest.entries[index].shownPath + QStringLiteral(": ") +
                                          *failure);
            if (progress && (index % 25 == 0 || index + 1 == total))
                progress(static_cast<std::int64_t>(index + 1), static_cast<std::int64_t>(total));
        }
    }
    if (stop.stop_requested())
        throw CancellationError();
    if (firstRefused < total)
        throw ArchiveFileError(
            ArchiveFileError::Code::fileReadCorruptFile,
            QStringLiteral("This archive manifest is damaged: the path %1 %2.")
                .arg(QStringLiteral("“") + manifest.entries[firstRefused].shownPath + QStringLiteral("”"),
                     hasAllowedShape(manifest.entries[firstRefused].path)
                         ? QStringLiteral("is listed twice")
                         : QStringLiteral("is not allowed")));
    return report;
}

} // namespace brimvale
