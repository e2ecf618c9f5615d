#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <optional>

/// The value forms shared by the live watch's two stored records, read strictly: a value of the wrong type
/// is an error, never a default. Pure; any thread.
namespace brimvale::livewatchcoding {

/// Upper-case, hyphenated, without braces: "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
QString uuidText(const QUuid& id);
/// Exactly that form (either case); nothing for anything else.
std::optional<QUuid> uuid(const QJsonValue& value);

/// Seconds since 2001-01-01 00:00:00 UTC, with a fraction (milliseconds survive a round trip).
double dateNumber(const QDateTime& date);
/// Nothing for a value that is not a finite number.
std::optional<QDateTime> date(const QJsonValue& value);

/// A JSON integer within the signed 64-bit range (1.0 counts, 1.5 does not).
std::optional<std::int64_t> integer(const QJsonValue& value);
std::optional<QString> text(const QJsonValue& value);
/// Standard Base64 with padding; nothing for a value that is not a string or not valid Base64.
std::optional<QByteArray> bytes(const QJsonValue& value);

/// True for a key that is missing or null: an optional field that reads as empty.
inline bool isAbsent(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

} // namespace brimvale::livewatchcoding
