#include "deletion/CleanupHistoryStore.h"

#include "base/BrimvaleError.h"
#include "deletion/CleanupHistoryNotifier.h"
#include "platform/AtomicFile.h"
#include "platform/XdgFolders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cerrno>
#include <sys/stat.h>

namespace brimvale {

CleanupHistoryStore::CleanupHistoryStore(std::optional<std::filesystem::path> file) : m_file(std::move(file))
{}

CleanupHistoryStore& CleanupHistoryStore::shared()
{
    static CleanupHistoryStore store;
    return store;
}

std::filesystem::path CleanupHistoryStore::url() const
{
    if (m_file)
        return *m_file;
    return xdgDataHome() / "Brimvale" / "cleanup-history.json";
}

std::vector<CleanupOperation> CleanupHistoryStore::loadOperations() const
{
    std::lock_guard lock(m_mutex);
    return loadLocked();
}

// The announcement is made after the lock is released: a receiver connected directly runs on this thread
// and may well read the history at once.

void CleanupHistoryStore::appendOperation(const CleanupOperation& operation)
{
    {
        std::lock_guard lock(m_mutex);
        auto operations = loadLocked();
        operations.insert(operations.begin(), operation);
        if (operations.size() > static_cast<std::size_t>(limit))
            operations.resize(limit);
        saveLocked(operations);
    }
    Q_EMIT CleanupHistoryNotifier::instance().cleanupHistoryChanged();
}

void CleanupHistoryStore::clearOperations()
{
    save({});
}

void CleanupHistoryStore::save(const std::vector<CleanupOperation>& operations)
{
    {
        std::lock_guard lock(m_mutex);
        saveLocked(operations);
    }
    Q_EMIT CleanupHistoryNotifier::instance().cleanupHistoryChanged();
}

std::vector<CleanupOperation> CleanupHistoryStore::loadLocked() const
{
    QByteArray contents;
    int errorNumber = 0;
    if (!readWholeFile(url(), contents, &errorNumber)) {
        if (errorNumber == ENOENT)
            return {};
        throw SystemError(errorNumber);
    }
    QJsonParseError parseError{};
    const auto document = QJsonDocument::fromJson(contents, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        throw BrimvaleError(
            QStringLiteral("The cleanup history could not be read because it isn't in the correct format."));
    std::vector<CleanupOperation> operations;
    for (const auto& element : document.array())
        operations.push_back(CleanupOperation::fromJson(element));
    return operations;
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
