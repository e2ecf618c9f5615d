/*
 * Encodes a chosen path as CBOR holding its absolute path and its device and inode numbers, and
 * decodes such data, checking whether the path still names the same item.
 */
#include "platform/Bookmark.h"

#include "base/BrimvaleError.h"
#include "base/NormalizedSelection.h"
#include "platform/FileStat.h"

#include <QCborMap>
#include <QCborValue>

namespace brimvale {

QByteArray Bookmark::create(const std::filesystem::path& path)
{
    const auto absolute = standardizedPath(std::filesystem::absolute(path));
    FileStat info;
    if (const auto error = statPath(absolute, info))
        throw SystemError(error.value());
    QCborMap map;
    // The path is stored as raw bytes, so a file name that is not valid text survives unchanged.
    map.insert(QStringLiteral("path"), QByteArray::fromStdString(absolute.native()));
    // The unsigned numbers are stored as signed 64-bit values, and resolve casts them back, so the
    // bits round-trip.
    map.insert(QStringLiteral("dev"), static_cast<qint64>(info.identity.device));
    map.insert(QStringLiteral("ino"), static_cast<qint64>(info.identity.inode));
    return QCborValue(map).toCbor();
}

std::optional<Bookmark::Resolved> Bookmark::resolve(const QByteArray& data)
{
    const auto value = QCborValue::fromCbor(data);
    if (!value.isMap())
        return std::nullopt;
    const auto map = value.toMap();
    const auto path = map.value(QStringLiteral("path"));
    const auto device = map.value(QStringLiteral("dev"));
    const auto inode = map.value(QStringLiteral("ino"));
    if (!path.isByteArray() || !device.isInteger() || !inode.isInteger())
        return std::nullopt;
    Resolved resolved;
    resolved.url = path.toByteArray().toStdString();
    // A relative path is rejected as not being a bookmark, just like a malformed map.
    if (!resolved.url.is_absolute())
        return std::nullopt;
    FileStat info;
    const FileIdentity expected{static_cast<std::uint64_t>(device.toInteger()),
                                static_cast<std::uint64_t>(inode.toInteger())};
    // A failed stat, such as for a missing item, counts as stale without comparing identities, and
    // a result is still returned.
    resolved.isStale = statPath(resolved.url, info) || info.identity != expected;
    return resolved;
}

} // namespace brimvale
