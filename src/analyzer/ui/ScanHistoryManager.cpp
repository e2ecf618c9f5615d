#include "analyzer/ui/ScanHistoryManager.h"

#include "base/BrimvaleError.h"
#include "base/CountText.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"
#include "scan/ScanResult.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTextStream>
#include <algorithm>

namespace brimvale {
namespace {

void printLine(const QString& line)
{
    QTextStream(stdout) << line << Qt::endl;
}

QString describe(const std::exception& error)
{
    if (const auto* failure = dynamic_cast<const BrimvaleError*>(&error))
        return failure->message();
    return QString::fromLocal8Bit(error.what());
}

QByteArray encode(const std::vector<ScanHistoryEntry>& history)
{
    QJsonArray array;
    for (const auto& entry : history)
        array.append(entry.toJson());
    QByteArray json = QJsonDocument(array).toJson(QJsonDocument::Compact);
    // The stored form writes every "/" as "\/", as the encoder that first wrote this value did; outside
    // strings JSON has no "/", so the replacement touches string contents only.
    return json.replace('/', QByteArrayLiteral("\\/"));
}

QString damagedValue(const QString& reason)
{
    return QStringLiteral("The data couldn’t be read because it isn’t in the correct format (%1).")
        .arg(reason);
}

/// The stored list read entry by entry: every entry that decodes, in order, and the reason the first one
/// that did not was left out (empty when all decoded).
struct DecodedHistory
{
    std::vector<ScanHistoryEntry> entries;
    QString problem;
    qsizetype leftOut = 0;
};

DecodedHistory decode(const QByteArray& data)
{
    DecodedHistory decoded;
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        decoded.problem = damagedValue(error.errorString());
        return decoded;
    }
    if (!document.isArray()) {
        decoded.problem = damagedValue(QStringLiteral("the value is not a list"));
        return decoded;
    }
    const auto array = document.array();
    decoded.entries.reserve(static_cast<std::size_t>(array.size()));
    for (const auto& value : array) {
        try {
            decoded.entries.push_back(ScanHistoryEntry::fromJson(value));
        } catch (const BrimvaleError& failure) {
            if (decoded.problem.isEmpty())
                decoded.problem = failure.message();
            ++decoded.leftOut;
        }
    }
    if (decoded.leftOut > 0)
        decoded.problem +=
            QStringLiteral(" %1 of %2 left out.")
                .arg(groupedCount(decoded.leftOut),
                     countText(array.size(), QStringLiteral("entry"), QStringLiteral("entries")));
    return decoded;
}

} // namespace

ScanHistoryManager::ScanHistoryManager(UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_defaults(defaults)
{
    loadHistory();
}

ScanHistoryManager::ScanHistoryManager(QObject* parent) : ScanHistoryManager(UserDefaults::standard(), parent)
{}

void ScanHistoryManager::setHistory(std::vector<ScanHistoryEntry> history)
{
    m_history = std::move(history);
    Q_EMIT historyChanged();
}

void ScanHistoryManager::addEntry(const ScanResult& result, std::optional<QByteArray> bookmarkData,
                                  ChangeOrigin origin)
{
    auto entry = ScanHistoryEntry::from(result, std::move(bookmarkData));
    std::erase_if(m_history, [&](const ScanHistoryEntry& old) { return old.rootPath == entry.rootPath; });
    m_history.insert(m_history.begin(), std::move(entry));
    if (m_history.size() > static_cast<std::size_t>(maxHistoryItems))
        m_history.resize(maxHistoryItems);
    Q_EMIT historyChanged();
    // Written back automatically, a list that did not decode whole would lose its dropped entries without
    // anyone asking: it waits for the user's own change.
    if (origin == ChangeOrigin::user || !m_unreadableStoredValue)
        saveHistory();
}

void ScanHistoryManager::updateFigures(const ScanResult& result)
{
    const auto stored = std::find_if(m_history.begin(), m_history.end(),
                                     [&](const ScanHistoryEntry& entry) { return entry.id == result.id; });
    if (stored == m_history.end() ||
        (stored->totalSize == result.totalSize && stored->totalFiles == result.totalFiles &&
         stored->totalDirectories == result.totalDirectories))
        return;
    stored->totalSize = result.totalSize;
    stored->totalFiles = result.totalFiles;
    stored->totalDirectories = result.totalDirectories;
    Q_EMIT historyChanged();
    saveHistory();
}

std::optional<ResolvedScanLocation> ScanHistoryManager::resolveLocation(const ScanHistoryEntry& entry)
{
    if (!entry.bookmarkData)
        return ResolvedScanLocation{entry.rootPath, std::nullopt};
    const auto fail = [&](const std::exception& error) {
        printLine(QStringLiteral("Failed to reopen the recent scan folder %1: %2")
                      .arg(QFile::decodeName(entry.rootPath.native().c_str()), describe(error)));
        return std::nullopt;
    };
    const auto resolved = Bookmark::resolve(*entry.bookmarkData);
    if (!resolved)
        return fail(BrimvaleError(QStringLiteral("The saved folder record isn’t in the correct format.")));
    if (!resolved->isStale)
        return ResolvedScanLocation{resolved->url, entry.bookmarkData};
    // A stale bookmark is renewed from the path; when nothing can be read there any more (the folder was
    // removed or moved away), making the new bookmark fails and says why.
    QByteArray renewed;
    try {
        renewed = Bookmark::create(resolved->url);
    } catch (const std::exception& error) {
        return fail(error);
    }
    updateBookmark(renewed, entry);
    return ResolvedScanLocation{resolved->url, renewed};
}

void ScanHistoryManager::loadHistory()
{
    const auto data = m_defaults.dataValue(historyKey);
    if (!data)
        return;
    auto decoded = decode(*data);
    if (!decoded.problem.isEmpty()) {
        printLine(QStringLiteral("Failed to load scan history: %1").arg(decoded.problem));
        m_unreadableStoredValue = *data;
    }
    // A longer list (written by hand, or by an older version) shows its newest entries only: the sidebar
    // has room for the bounded list, not for every scan ever stored.
    if (decoded.entries.size() > static_cast<std::size_t>(maxHistoryItems))
        decoded.entries.resize(maxHistoryItems);
    if (!decoded.entries.empty())
        setHistory(std::move(decoded.entries));
}

void ScanHistoryManager::saveHistory()
{
    try {
        if (m_unreadableStoredValue) {
            // The value that did not decode whole is kept beside the key, exactly as stored, before the key
            // is replaced: under "ScanHistory.unreadable", or a numbered copy when that holds an earlier one.
            m_defaults.keepValueAside(historyKey);
            m_unreadableStoredValue.reset();
        }
        m_defaults.setData(historyKey, encode(m_history));
    } catch (const std::exception& error) {
        printLine(QStringLiteral("Failed to save scan history: %1").arg(describe(error)));
    }
}

void ScanHistoryManager::updateBookmark(const QByteArray& bookmarkData, const ScanHistoryEntry& entry)
{
    const auto stored =
        std::find_if(m_history.begin(), m_history.end(),
                     [&](const ScanHistoryEntry& candidate) { return candidate.id == entry.id; });
    if (stored == m_history.end())
        return;
    stored->bookmarkData = bookmarkData;
    Q_EMIT historyChanged();
    saveHistory();
}

} // namespace brimvale
