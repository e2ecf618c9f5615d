/*
 * Converts ScanHistoryEntry to and from its stored JSON object and builds entries from scan
 * results. Reading goes through small take helpers that check each key's presence and type and
 * throw BrimvaleError naming the key on any mismatch, so fromJson either returns a whole entry or
 * throws. toJson writes exactly the forms those helpers accept, so an entry read back compares
 * equal.
 */
#include "analyzer/ui/ScanHistoryEntry.h"

#include "base/BrimvaleError.h"
#include "scan/ScanResult.h"

#include <cmath>

namespace brimvale {
namespace {

// Stored dates count from the start of 2001 (UTC), the reference date of the stored form.
const QDateTime& referenceDate()
{
    // A function-local static, built once on first use.
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

[[noreturn]] void damaged(const char* what)
{
    throw BrimvaleError(
        QStringLiteral("The data couldn’t be read because it isn’t in the correct format (%1).")
            .arg(QLatin1String(what)));
}

QJsonValue required(const QJsonObject& object, const char* key)
{
    const auto value = object.value(QLatin1String(key));
    // A key holding JSON null is treated the same as a missing key.
    if (value.isUndefined() || value.isNull())
        damaged(key);
    return value;
}

QString takeString(const QJsonObject& object, const char* key)
{
    const auto value = required(object, key);
    if (!value.isString())
        damaged(key);
    return value.toString();
}

double takeNumber(const QJsonObject& object, const char* key)
{
    const auto value = required(object, key);
    if (!value.isDouble())
        damaged(key);
    return value.toDouble();
}

std::int64_t takeInteger(const QJsonObject& object, const char* key)
{
    // Called only for its checks; a missing or non-number value throws before the integer test.
    takeNumber(object, key);
    // QJsonValue keeps integers that fit in 64 bits exactly and answers its default for anything else (a
    // fraction, a number beyond 64 bits): two different defaults tell that apart from a stored count.
    const auto value = object.value(QLatin1String(key));
    // A stored 42 answers 42 to both calls; 1.5 answers 0 and 1 and is rejected; a stored 0
    // answers 0 to both and passes.
    const qint64 count = value.toInteger(0);
    if (count != value.toInteger(1))
        damaged(key);
    return count;
}

QByteArray takeBase64(const QJsonValue& value, const char* key)
{
    if (!value.isString())
        damaged(key);
    auto decoded =
        QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        damaged(key);
    return *decoded;
}

/// `path` without trailing slashes, except for the root itself.
std::filesystem::path withoutTrailingSlash(const std::filesystem::path& path)
{
    std::string text = path.native();
    // Works on the native string, so only '/' counts: "/Users/x//" becomes "/Users/x", while "/"
    // and "//" both end as "/".
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

std::filesystem::path ScanHistoryEntry::rootPathOf(const ScanResult& result)
{
    return withoutTrailingSlash(result.rootPath);
}

ScanHistoryEntry ScanHistoryEntry::from(const ScanResult& result, std::optional<QByteArray> bookmarkData)
{
    ScanHistoryEntry entry;
    entry.id = result.id;
    entry.rootPath = rootPathOf(result);
    // A result without a root node gives an empty name.
    entry.rootName = result.rootNode ? result.rootNode->name() : QString();
    entry.scanDate = result.scanDate;
    entry.totalSize = result.totalSize;
    entry.totalFiles = result.totalFiles;
    entry.totalDirectories = result.totalDirectories;
    entry.scanDuration = result.scanDuration;
    entry.bookmarkData = std::move(bookmarkData);
    return entry;
}

QJsonObject ScanHistoryEntry::toJson() const
{
    QJsonObject object;
    // Written upper-case without braces, the 36-character form fromJson parses.
    object.insert(QLatin1String("id"), id.toString(QUuid::WithoutBraces).toUpper());
    const std::string& bytes = rootPath.native();
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const QString text = QString::fromUtf8(view);
    object.insert(QLatin1String("rootPath"), text);
    // fromUtf8 replaces invalid sequences, so re-encoding differs from the original bytes exactly
    // when the path is not valid UTF-8; only then are the exact bytes stored as well.
    if (text.toUtf8() != view)
        object.insert(QLatin1String("rootPathBytes"), QString::fromLatin1(view.toByteArray().toBase64()));
    object.insert(QLatin1String("rootName"), rootName);
    // msecsTo gives whole milliseconds, written as seconds with a fraction; dates before 2001 come
    // out negative.
    object.insert(QLatin1String("scanDate"), static_cast<double>(referenceDate().msecsTo(scanDate)) / 1000.0);
    object.insert(QLatin1String("totalSize"), static_cast<qint64>(totalSize));
    object.insert(QLatin1String("totalFiles"), static_cast<qint64>(totalFiles));
    object.insert(QLatin1String("totalDirectories"), static_cast<qint64>(totalDirectories));
    object.insert(QLatin1String("scanDuration"), scanDuration);
    if (bookmarkData)
        object.insert(QLatin1String("bookmarkData"), QString::fromLatin1(bookmarkData->toBase64()));
    return object;
}

ScanHistoryEntry ScanHistoryEntry::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        damaged("an entry is not an object");
    const QJsonObject object = value.toObject();
    ScanHistoryEntry entry;
    // Text that does not parse as a UUID yields a null id and is rejected.
    entry.id = QUuid::fromString(takeString(object, "id"));
    if (entry.id.isNull())
        damaged("id");
    const QString path = takeString(object, "rootPath");
    // "rootPath" is still required even when exact bytes exist; a "rootPathBytes" that is not a
    // string is ignored and the text path is used.
    const auto exactBytes = object.value(QLatin1String("rootPathBytes"));
    entry.rootPath =
        exactBytes.isString() ? takeBase64(exactBytes, "rootPathBytes").toStdString() : path.toStdString();
    entry.rootName = takeString(object, "rootName");
    const double scanDate = takeNumber(object, "scanDate");
    // Beyond a million years either way a date is damage, and too large to count in milliseconds.
    if (!(std::abs(scanDate) < 3.2e13))
        damaged("scanDate");
    // Rounded to the nearest millisecond: 1.2345 s gives 1235 ms, since llround rounds halves away
    // from zero.
    entry.scanDate = referenceDate().addMSecs(std::llround(scanDate * 1000.0));
    entry.totalSize = takeInteger(object, "totalSize");
    entry.totalFiles = takeInteger(object, "totalFiles");
    entry.totalDirectories = takeInteger(object, "totalDirectories");
    entry.scanDuration = takeNumber(object, "scanDuration");
    const auto bookmark = object.value(QLatin1String("bookmarkData"));
    // Missing or null leaves bookmarkData empty; any other non-string value is rejected by
    // takeBase64.
    if (!bookmark.isUndefined() && !bookmark.isNull())
        entry.bookmarkData = takeBase64(bookmark, "bookmarkData");
    return entry;
}

} // namespace brimvale
