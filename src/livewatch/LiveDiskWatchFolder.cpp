/*
 * Converts a watched folder to and from its stored JSON object. Paths become text through
 * QFile::decodeName and are turned back through encodeName, so local file-name bytes survive the
 * JSON string. A missing or mistyped required field rejects the folder. Each optional field is
 * left out on writing when empty. On reading, a missing or null optional field stays empty, while
 * any other mistyped value rejects the whole folder.
 */
#include "livewatch/LiveDiskWatchFolder.h"

#include "livewatch/LiveDiskWatchCoding.h"

#include <QFile>

namespace brimvale {

using namespace livewatchcoding;

QJsonObject LiveDiskWatchFolder::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), uuidText(id)},
        {QStringLiteral("path"), QFile::decodeName(QByteArray::fromStdString(path.native()))},
        {QStringLiteral("displayName"), displayName},
        {QStringLiteral("currentSize"), static_cast<qint64>(currentSize)},
    };
    // Stored as Base64 text; bytes() reads it back and rejects invalid Base64.
    if (bookmarkData)
        object.insert(QStringLiteral("bookmarkData"), QString::fromLatin1(bookmarkData->toBase64()));
    if (lastMeasuredAt)
        object.insert(QStringLiteral("lastMeasuredAt"), dateNumber(*lastMeasuredAt));
    if (mountPoint)
        object.insert(QStringLiteral("mountPoint"),
                      QFile::decodeName(QByteArray::fromStdString(mountPoint->native())));
    return object;
}

std::optional<LiveDiskWatchFolder> LiveDiskWatchFolder::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto id = uuid(object.value(QStringLiteral("id")));
    const auto path = text(object.value(QStringLiteral("path")));
    const auto displayName = text(object.value(QStringLiteral("displayName")));
    const auto currentSize = integer(object.value(QStringLiteral("currentSize")));
    if (!id || !path || !displayName || !currentSize)
        return std::nullopt;

    // The optional fields start empty and are set below only when present and valid.
    LiveDiskWatchFolder folder{*id, QFile::encodeName(*path).toStdString(), *displayName, {}, *currentSize,
                               {}};
    const QJsonValue bookmark = object.value(QStringLiteral("bookmarkData"));
    if (!isAbsent(bookmark)) {
        folder.bookmarkData = bytes(bookmark);
        if (!folder.bookmarkData)
            return std::nullopt;
    }
    const QJsonValue measuredAt = object.value(QStringLiteral("lastMeasuredAt"));
    if (!isAbsent(measuredAt)) {
        folder.lastMeasuredAt = date(measuredAt);
        if (!folder.lastMeasuredAt)
            return std::nullopt;
    }
    const QJsonValue mountPoint = object.value(QStringLiteral("mountPoint"));
    // The value is checked as text before it becomes a path again, so a non-string value rejects
    // the folder rather than reading as empty.
    if (!isAbsent(mountPoint)) {
        const auto mountText = text(mountPoint);
        if (!mountText)
            return std::nullopt;
        folder.mountPoint = QFile::encodeName(*mountText).toStdString();
    }
    return folder;
}

} // namespace brimvale
