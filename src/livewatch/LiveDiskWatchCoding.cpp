#include "livewatch/LiveDiskWatchCoding.h"

#include <QMetaType>
#include <QVariant>
#include <cmath>

namespace brimvale::livewatchcoding {
namespace {

// 2001-01-01 00:00:00 UTC in milliseconds since 1970-01-01: the reference date of the stored times.
constexpr qint64 referenceDateMilliseconds = 978'307'200'000;

} // namespace

QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> uuid(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    // QUuid also reads braced forms; the stored form is the bare 36 characters.
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

double dateNumber(const QDateTime& date)
{
    return static_cast<double>(date.toMSecsSinceEpoch() - referenceDateMilliseconds) / 1000.0;
}

std::optional<QDateTime> date(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double seconds = value.toDouble();
    // QDateTime holds about ±292 million years; anything near that is damage, not a time.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(referenceDateMilliseconds + std::llround(seconds * 1000.0),
                                          Qt::UTC);
}

std::optional<std::int64_t> integer(const QJsonValue& value)
{
    // The parser keeps every integral number that fits in 64 bits as an integer, 12.0 and 1e3 included;
    // anything else (a fraction, a number beyond the range) arrives as a double.
    if (!value.isDouble() || value.toVariant().typeId() != QMetaType::LongLong)
        return std::nullopt;
    return value.toInteger();
}

std::optional<QString> text(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QByteArray> bytes(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    auto decoded =
        QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

} // namespace brimvale::livewatchcoding
