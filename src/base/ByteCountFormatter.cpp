/*
 * Formats byte counts for people in decimal units, where 1 KB is 1,000 bytes, using the current
 * locale's digits, sign and decimal point. Counts under 1,000 are shown as whole bytes. Larger
 * counts are scaled by 1,000 through KB to PB, rounded to the unit's number of decimals, and
 * stripped of trailing zeros. formatByteCount uses one shared formatter.
 */
#include "base/ByteCountFormatter.h"

#include <QLocale>

#include <array>
#include <cmath>

namespace brimvale {

QString ByteCountFormatter::string(std::int64_t byteCount) const
{
    const QLocale locale;
    const bool negative = byteCount < 0;
    // Work on the magnitude in floating point: INT64_MIN has no positive counterpart.
    const double magnitude = std::fabs(static_cast<double>(byteCount));
    const QString sign = negative ? locale.negativeSign() : QString();

    if (magnitude < 1000) {
        // Below 1,000 the double still holds the exact integer, so this conversion loses nothing.
        const auto count = static_cast<std::int64_t>(magnitude);
        return sign + locale.toString(static_cast<qlonglong>(count))
               + (count == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    }

    static constexpr std::array<const char*, 5> units{"KB", "MB", "GB", "TB", "PB"};
    static constexpr std::array<int, 5> decimals{0, 1, 2, 2, 2};
    double value = magnitude / 1000.0;
    std::size_t unit = 0;
    // For example, 999,999 bytes is 999.999 KB, which rounds with no decimals to 1,000, so the
    // loop moves to 0.999999 MB. With one decimal that rounds to 1.0, shown as "1 MB". At PB the
    // loop stops even if the rounded value is 1,000 or more.
    for (;;) {
        const double scale = std::pow(10.0, decimals[unit]);
        const double rounded = std::round(value * scale) / scale;
        // A value that rounds up to 1,000 is shown in the next unit ("1 MB", not "1,000 KB").
        if (rounded < 1000.0 || unit + 1 == units.size()) {
            value = rounded;
            break;
        }
        value /= 1000.0;
        ++unit;
    }
    QString number = locale.toString(value, 'f', decimals[unit]);
    // Trimming applies only when there are decimals, because stripping zeros from a whole KB
    // figure such as "10" would leave "1". For example, 2,000,000,000 bytes gives "2.00", then
    // "2.", then "2 GB".
    if (decimals[unit] > 0) {
        const QString point = locale.decimalPoint();
        const QString zero = locale.zeroDigit();
        while (number.endsWith(zero))
            number.chop(zero.size());
        if (number.endsWith(point))
            number.chop(point.size());
    }
    return sign + number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

const ByteCountFormatter& sharedByteCountFormatter()
{
    static const ByteCountFormatter formatter;
    return formatter;
}

QString formatByteCount(std::int64_t byteCount) { return sharedByteCountFormatter().string(byteCount); }

} // namespace brimvale
