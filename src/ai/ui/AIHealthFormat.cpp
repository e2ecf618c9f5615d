#include "ai/ui/AIHealthFormat.h"

#include "ai/model/PathText.h"
#include "base/ByteCountFormatter.h"

#include <QRegularExpression>
#include <cmath>

namespace brimvale::aihealthformat {

QString tildePath(const std::filesystem::path& path, const std::filesystem::path& home)
{
    const QString text = pathText(path);
    QString homeText = pathText(home);
    while (homeText.size() > 1 && homeText.endsWith(QLatin1Char('/')))
        homeText.chop(1);
    if (homeText.isEmpty() || homeText == QLatin1String("/"))
        return text;
    if (text == homeText)
        return QStringLiteral("~");
    if (text.startsWith(homeText + QLatin1Char('/')))
        return QLatin1Char('~') + text.mid(homeText.size());
    return text;
}

QString percentText(double value)
{
    // asprintf formats as the C locale does: one decimal and a point, whatever the user's locale.
    return QString::asprintf("%.1f%%", value);
}

QString cpuText(double value)
{
    return QString::asprintf("%.1f%% CPU", value);
}

QString wholePercentText(double fraction)
{
    return QString::number(static_cast<std::int64_t>(std::trunc(fraction * 100.0))) + QLatin1Char('%');
}

QString groupedCount(std::int64_t value, const QLocale& locale)
{
    return locale.toString(static_cast<qlonglong>(value));
}

QString abbreviatedDateTime(const QDateTime& moment, const QLocale& locale, QLocale::FormatType timeFormat)
{
    // The locale's long date without its weekday and with the month's short name keeps the locale's order
    // and separators ("Tuesday, March 4, 2025" gives "Mar 4, 2025").
    static const QRegularExpression weekday(QStringLiteral("dddd[,،]?\\s*|\\s*[,،]?\\s*dddd"));
    QString dateFormat = locale.dateFormat(QLocale::LongFormat).remove(weekday);
    dateFormat.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    const QDateTime local = moment.toLocalTime();
    return locale.toString(local.date(), dateFormat.trimmed()) + QLatin1Char(' ') +
           locale.toString(local.time(), timeFormat);
}

std::optional<SizeChange> sizeChangeText(std::int64_t size, std::optional<std::int64_t> previousSize)
{
    if (!previousSize)
        return std::nullopt;
    const std::int64_t difference = size - *previousSize;
    if (difference == 0)
        return std::nullopt;
    const bool grew = difference > 0;
    const QString sign = grew ? QStringLiteral("+") : QStringLiteral("\u2212");
    return SizeChange{
        sign + formatByteCount(grew ? difference : -difference) + QStringLiteral(" since last scan"), grew};
}

} // namespace brimvale::aihealthformat
