/*
 * Converts a cleanup record to and from the JSON object kept in the history file, and computes the
 * record's summary figures from its items and volumes. Writing leaves out empty optional fields
 * and false flags. Reading accepts a missing or null optional key as absent, but any key of the
 * wrong type throws BrimvaleError through `damaged`, ending the read at the first bad field. Dates
 * are stored as seconds from a fixed 2001 UTC reference. Paths are stored as UTF-8 text, plus a
 * base64 copy of their exact bytes whenever the text cannot give those bytes back.
 */
#include "deletion/CleanupOperation.h"

#include "base/BrimvaleError.h"

#include <QJsonArray>
#include <cmath>

namespace brimvale {
namespace {

// Stored dates count from the start of 2001 (UTC), the reference date of the file format.
const QDateTime& referenceDate()
{
    // A function-local static, built once on first use; C++ makes that first initialisation
    // thread-safe.
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

double storedDate(const QDateTime& date)
{
    // Millisecond precision, as seconds with a fraction: 2001-01-01 00:01:30.500 UTC is 90500 ms,
    // stored as 90.5.
    return static_cast<double>(referenceDate().msecsTo(date)) / 1000.0;
}

// Every reading helper reports a malformed field here, so the message says what kind of value was
// wrong.
[[noreturn]] void damaged(const char* what)
{
    throw BrimvaleError(
        QStringLiteral("The cleanup history could not be read because it isn't in the correct format (%1).")
            .arg(QLatin1String(what)));
}

/// True when the string form of `bytes` gives back exactly the same bytes, so a plain string can hold them.
bool survivesAsString(const std::string& bytes)
{
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // A lone 0xFF byte becomes U+FFFD, which encodes back as three other bytes, so the comparison
    // fails and the path needs its byte copy.
    return QString::fromUtf8(view).toUtf8() == view;
}

void putPath(QJsonObject& object, const QString& key, const std::filesystem::path& path)
{
    const auto& bytes = path.native();
    // The readable text is always written, even when it is lossy, so a reader that ignores the
    // byte key still gets a usable path.
    object.insert(key, QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // The "Bytes" key is added only when the text loses information, so a plain UTF-8 path keeps
    // the single-string form.
    if (!survivesAsString(bytes))
        object.insert(
            key + QLatin1String("Bytes"),
            QString::fromLatin1(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64()));
}

std::optional<std::filesystem::path> takePath(const QJsonObject& object, const QString& key, bool required)
{
    const auto text = object.value(key);
    // Absent and null both mean "no path". Only a required path, such as `originalPath` or a
    // volume's `path`, turns that into an error.
    if (text.isUndefined() || text.isNull()) {
        if (required)
            damaged("a path is missing");
        return std::nullopt;
    }
    if (!text.isString())
        damaged("a path is not a string");
    const auto bytes = object.value(key + QLatin1String("Bytes"));
    // The exact bytes win when they decode. Base64 that does not decode is ignored rather than
    // rejected, and the readable text is used instead.
    if (bytes.isString()) {
        const auto decoded = QByteArray::fromBase64Encoding(bytes.toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (decoded)
            return std::filesystem::path(decoded.decoded.toStdString());
    }
    return std::filesystem::path(text.toString().toStdString());
}

std::optional<std::int64_t> takeInteger(const QJsonObject& object, const QString& key)
{
    const auto value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    // A missing or null count is simply absent. A present value of any non-number type is an
    // error.
    if (!value.isDouble())
        damaged("a byte count is not a number");
    // QJsonValue keeps integers that fit in 64 bits exactly; a fraction is not a byte count.
    const double number = value.toDouble();
    // 4096.0 passes this check, while 3.5 truncates to 3, differs, and throws.
    if (std::trunc(number) != number)
        damaged("a byte count is not an integer");
    return value.toInteger();
}

std::optional<QString> takeOptionalString(const QJsonObject& object, const QString& key)
{
    const auto value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        damaged("an error text is not a string");
    return value.toString();
}

QDateTime takeDate(const QJsonObject& object, const QString& key)
{
    const auto value = object.value(key);
    // Both dates are required, so a missing one, or one of any non-number type, throws.
    if (!value.isDouble())
        damaged("a date is missing");
    // Rounding removes the binary error of the fraction: 90.5 × 1000 gives 90500, added as 90500
    // ms to the reference date.
    return referenceDate().addMSecs(static_cast<qint64>(std::llround(value.toDouble() * 1000.0)));
}

} // namespace

int CleanupOperation::succeededCount() const
{
    int count = 0;
    for (const auto& item : items)
        count += item.succeeded() ? 1 : 0;
    return count;
}

int CleanupOperation::partlyDoneCount() const
{
    int count = 0;
    for (const auto& item : items)
        count += item.partlyDone() ? 1 : 0;
    return count;
}

std::int64_t CleanupOperation::processedBytes() const
{
    std::int64_t total = 0;
    for (const auto& item : items) {
        // A succeeded item adds `gainedBytes` and a partly done one adds `removedBytes`. Any other
        // failure adds nothing. A missing figure adds 0, which `hasPartialMeasurement` then
        // reports.
        if (item.succeeded())
            total += item.gainedBytes().value_or(0);
        else if (item.partlyDone())
            total += item.removedBytes.value_or(0);
    }
    return total;
}

bool CleanupOperation::hasPartialMeasurement() const
{
    for (const auto& item : items) {
        if ((item.succeeded() && !item.gainedBytes()) || (item.partlyDone() && !item.removedBytes))
            return true;
    }
    return false;
}

std::optional<std::int64_t> CleanupOperation::freeSpaceChange() const
{
    if (volumes.empty())
        return std::nullopt;
    std::int64_t change = 0;
    for (const auto& volume : volumes) {
        // A single unread value makes the whole sum unknown, not partial. Example: volumes going
        // 100→150 and 200→180 give 50 + (−20) = 30.
        if (!volume.before || !volume.after)
            return std::nullopt;
        change += *volume.after - *volume.before;
    }
    return change;
}

QJsonObject CleanupOperation::Item::toJson() const
{
    QJsonObject object;
    putPath(object, QStringLiteral("originalPath"), originalPath);
    if (trashPath)
        putPath(object, QStringLiteral("trashPath"), *trashPath);
    if (logicalBytes)
        object.insert(QStringLiteral("logicalBytes"), static_cast<qint64>(*logicalBytes));
    if (freedBytes)
        object.insert(QStringLiteral("freedBytes"), static_cast<qint64>(*freedBytes));
    if (error)
        object.insert(QStringLiteral("error"), *error);
    if (removedFiles)
        object.insert(QStringLiteral("removedFiles"), static_cast<qint64>(*removedFiles));
    if (removedBytes)
        object.insert(QStringLiteral("removedBytes"), static_cast<qint64>(*removedBytes));
    // Flags are written only when true, so reading an absent key as false restores the same value.
    if (purgedFromTrash)
        object.insert(QStringLiteral("purgedFromTrash"), true);
    if (insideTrashedItem)
        object.insert(QStringLiteral("insideTrashedItem"), true);
    return object;
}

CleanupOperation::Item CleanupOperation::Item::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        damaged("an item is not an object");
    const auto itemObject = value.toObject();
    Item item;
    item.originalPath = *takePath(itemObject, QStringLiteral("originalPath"), true);
    item.trashPath = takePath(itemObject, QStringLiteral("trashPath"), false);
    item.logicalBytes = takeInteger(itemObject, QStringLiteral("logicalBytes"));
    item.freedBytes = takeInteger(itemObject, QStringLiteral("freedBytes"));
    item.error = takeOptionalString(itemObject, QStringLiteral("error"));
    item.removedFiles = takeInteger(itemObject, QStringLiteral("removedFiles"));
    item.removedBytes = takeInteger(itemObject, QStringLiteral("removedBytes"));
    // An absent or null flag reads as false. Any non-boolean value throws.
    const auto flag = [&](const QString& key) {
        const auto value = itemObject.value(key);
        if (!value.isUndefined() && !value.isNull() && !value.isBool())
            damaged("a flag is not true or false");
        return value.toBool(false);
    };
    item.purgedFromTrash = flag(QStringLiteral("purgedFromTrash"));
    item.insideTrashedItem = flag(QStringLiteral("insideTrashedItem"));
    return item;
}

QJsonObject CleanupOperation::toJson() const
{
    QJsonArray itemArray;
    for (const auto& item : items)
        itemArray.append(item.toJson());
    QJsonArray volumeArray;
    for (const auto& volume : volumes) {
        QJsonObject object;
        putPath(object, QStringLiteral("path"), volume.path);
        if (volume.before)
            object.insert(QStringLiteral("before"), static_cast<qint64>(*volume.before));
        if (volume.after)
            object.insert(QStringLiteral("after"), static_cast<qint64>(*volume.after));
        volumeArray.append(object);
    }
    // The id is written as 36 upper-case characters without braces, as the stored format requires.
    QJsonObject object{
        {QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("startedAt"), storedDate(startedAt)},
        {QStringLiteral("finishedAt"), storedDate(finishedAt)},
        {QStringLiteral("source"), source},
        {QStringLiteral("permanent"), permanent},
        {QStringLiteral("items"), itemArray},
        {QStringLiteral("volumes"), volumeArray},
    };
    if (unprotected)
        object.insert(QStringLiteral("unprotected"), *unprotected);
    return object;
}

CleanupOperation CleanupOperation::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        damaged("an operation is not an object");
    const auto object = value.toObject();
    CleanupOperation operation;

    const auto id = object.value(QStringLiteral("id"));
    // A non-string id reads as empty text and parses to a null UUID, so the test below catches
    // both a wrong type and unparsable text.
    operation.id = QUuid::fromString(id.toString());
    if (!id.isString() || operation.id.isNull())
        damaged("an identifier is missing");
    operation.startedAt = takeDate(object, QStringLiteral("startedAt"));
    operation.finishedAt = takeDate(object, QStringLiteral("finishedAt"));
    const auto source = object.value(QStringLiteral("source"));
    const auto permanent = object.value(QStringLiteral("permanent"));
    const auto items = object.value(QStringLiteral("items"));
    const auto volumes = object.value(QStringLiteral("volumes"));
    if (!source.isString() || !permanent.isBool() || !items.isArray() || !volumes.isArray())
        damaged("an operation lacks a required field");
    operation.source = source.toString();
    operation.permanent = permanent.toBool();

    for (const auto& entry : items.toArray())
        operation.items.push_back(Item::fromJson(entry));
    for (const auto& entry : volumes.toArray()) {
        if (!entry.isObject())
            damaged("a volume is not an object");
        const auto volumeObject = entry.toObject();
        VolumeChange volume;
        volume.path = *takePath(volumeObject, QStringLiteral("path"), true);
        volume.before = takeInteger(volumeObject, QStringLiteral("before"));
        volume.after = takeInteger(volumeObject, QStringLiteral("after"));
        operation.volumes.push_back(std::move(volume));
    }
    // Read last and optional. A wrong type still throws, after everything else has been read.
    operation.unprotected = takeOptionalString(object, QStringLiteral("unprotected"));
    return operation;
}

} // namespace brimvale
