#include "deletion/CleanupHistoryStore.h"

#include "base/BrimvaleError.h"
#include "deletion/CleanupHistoryNotifier.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/XdgFolders.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace brimvale {

CleanupHistoryStore::CleanupHistoryStore(std::optional<std::filesystem::path> file)
    : m_file("cleanup-history.json", std::move(file))
{}

CleanupHistoryStore& CleanupHistoryStore::shared()
{
    return sharedStore<CleanupHistoryStore>();
}

std::filesystem::path CleanupHistoryStore::url() const
{
    return m_file.url();
}

std::filesystem::path CleanupHistoryStore::lockFile() const
{
    return m_file.lockFile();
}

namespace {

/// The lock of a read: none where the history's folder does not exist, as then there is nothing to read
/// (and a read creates no folder).
std::optional<FileLock> lockForReading(const std::filesystem::path& lockFile)
{
    std::error_code error;
    if (!std::filesystem::is_directory(lockFile.parent_path(), error))
        return std::nullopt;
    return std::optional<FileLock>(std::in_place, lockFile);
}

} // namespace

std::vector<CleanupOperation> CleanupHistoryStore::loadOperations()
{
    std::lock_guard lock(m_mutex);
    // A load may set a damaged file aside, which is a write.
    const auto fileLock = lockForReading(lockFile());
    return loadLocked();
}

std::optional<QString> CleanupHistoryStore::setAsideNotice() const
{
    std::lock_guard lock(m_mutex);
    return m_setAsideNotice;
}

std::map<QUuid, std::filesystem::path> CleanupHistoryStore::setAsideByOperation() const
{
    std::lock_guard lock(m_mutex);
    return m_setAsideByOperation;
}

std::filesystem::path CleanupHistoryStore::unreadableCopyFile(int number) const
{
    return m_file.unreadableCopyFile(number);
}

void CleanupHistoryStore::removeInterruptedWrites()
{
    std::lock_guard lock(m_mutex);
    const auto fileLock = lockForReading(lockFile());
    if (fileLock)
        m_file.removeInterruptedWrites();
}

// The announcement is made after the lock is released: a receiver connected directly runs on this thread
// and may well read the history at once.

bool CleanupHistoryStore::appendOperation(const CleanupOperation& operation, bool once)
{
    {
        std::lock_guard lock(m_mutex);
        createFolders(url().parent_path(), 0700);
        const FileLock fileLock(lockFile());
        std::optional<std::filesystem::path> keptAs;
        auto operations = loadLocked(&keptAs);
        if (once && std::any_of(operations.begin(), operations.end(),
                                [&](const CleanupOperation& kept) { return kept.id == operation.id; }))
            return false;
        operations.insert(operations.begin(), operation);
        if (operations.size() > static_cast<std::size_t>(limit))
            operations.resize(limit);
        saveLocked(operations);
        if (keptAs)
            m_setAsideByOperation[operation.id] = *keptAs;
    }
    Q_EMIT CleanupHistoryNotifier::instance().cleanupHistoryChanged();
    return true;
}

void CleanupHistoryStore::clearOperations()
{
    save({});
}

void CleanupHistoryStore::save(const std::vector<CleanupOperation>& operations)
{
    {
        std::lock_guard lock(m_mutex);
        createFolders(url().parent_path(), 0700);
        const FileLock fileLock(lockFile());
        saveLocked(operations);
    }
    Q_EMIT CleanupHistoryNotifier::instance().cleanupHistoryChanged();
}

std::vector<CleanupOperation> CleanupHistoryStore::loadLocked(std::optional<std::filesystem::path>* keptAs)
{
    QByteArray contents;
    int errorNumber = 0;
    if (!readStoreFile(url(), contents, &errorNumber)) {
        // Whatever cannot be read may be every record the user has: it is left exactly as it is. Only what
        // is no history of ours at all (a link, a FIFO, a device, a file far too large) is set aside below.
        if (errorNumber == ENOENT)
            return {};
        if (errorNumber != ELOOP && errorNumber != notAPlainFile && errorNumber != EFBIG)
            throw SystemError(errorNumber);
    }
    try {
        if (errorNumber != 0)
            throw BrimvaleError(
                QStringLiteral("The cleanup history could not be read because it is %1.")
                    .arg(storeReadProblem(errorNumber == ELOOP ? notAPlainFile : errorNumber)));
        QJsonParseError parseError{};
        const auto document = QJsonDocument::fromJson(contents, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isArray())
            throw BrimvaleError(QStringLiteral(
                "The cleanup history could not be read because it isn't in the correct format."));
        std::vector<CleanupOperation> operations;
        for (const auto& element : document.array())
            operations.push_back(CleanupOperation::fromJson(element));
        return operations;
    } catch (const BrimvaleError& damage) {
        // A damaged history would otherwise stop every later record: it is kept whole beside the file,
        // and a new one starts in its place.
        const auto kept = m_file.setAside();
        if (!kept)
            throw;
        m_setAsideNotice = QStringLiteral("%1 A new history was started; the old file is kept as %2.")
                               .arg(damage.message(), QFile::decodeName(kept->c_str()));
        if (keptAs)
            *keptAs = *kept;
        return {};
    }
}

void CleanupHistoryStore::saveLocked(const std::vector<CleanupOperation>& operations)
{
    const auto file = url();
    createFolders(file.parent_path(), 0700);
    QJsonArray array;
    for (const auto& operation : operations)
        array.append(operation.toJson());
    writeFileAtomically(file, QJsonDocument(array).toJson(QJsonDocument::Compact), 0600);
    // The temporary file was created 0600, but a umask may have taken bits away; state the mode exactly.
    if (::chmod(file.c_str(), 0600) != 0)
        throw SystemError(errno);
}

} // namespace brimvale
