#include "analyzer/ui/ScanHistoryManager.h"

#include "base/BrimvaleError.h"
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

std::vector<ScanHistoryEntry> decode(const QByteArray& data)
{
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        throw BrimvaleError(
            QStringLiteral("The data couldn’t be read because it isn’t in the correct format (%1).")
                .arg(error.errorString()));
    if (!document.isArray())
        throw BrimvaleError(QStringLiteral(
            "The data couldn’t be read because it isn’t in the correct format (the value is not a list)."));
    std::vector<ScanHistoryEntry> history;
    const auto array = document.array();
    history.reserve(static_cast<std::size_t>(array.size()));
    for (const auto& value : array)
        history.push_back(ScanHistoryEntry::fromJson(value));
    return history;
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

void ScanHistoryManager::addEntry(const ScanResult& result, std::optional<QByteArray> bookmarkData)
{
    auto entry = ScanHistoryEntry::from(result, std::move(bookmarkData));
    std::erase_if(m_history, [&](const ScanHistoryEntry& old) { return old.rootPath == entry.rootPath; });
    m_history.insert(m_history.begin(), std::move(entry));
    if (m_history.size() > static_cast<std::size_t>(maxHistoryItems))
        m_history.resize(maxHistoryItems);
    Q_EMIT historyChanged();
    saveHistory();
}

std::optional<ResolvedScanLocation> ScanHistoryManager::resolveLocation(const ScanHistoryEntry& entry)
{
    if (!entry.bookmarkData)
        return ResolvedScanLocation{entry.rootPath, std::nullopt};
    const auto fail = [&](const std::exception& error) {
        printLine(QStringLiteral("Failed to resolve scan history bookmark for %1: %2")
                      .arg(QFile::decodeName(entry.rootPath.native().c_str()), describe(error)));
        return std::nullopt;
    };
    const auto resolved = Bookmark::resolve(*entry.bookmarkData);
    if (!resolved)
        return fail(BrimvaleError(QStringLiteral("The bookmark data isn’t in the correct format.")));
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
    try {
        setHistory(decode(*data));
    } catch (const std::exception& error) {
        printLine(QStringLiteral("Failed to load scan history: %1").arg(describe(error)));
    }
}

void ScanHistoryManager::saveHistory()
{
    try {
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
