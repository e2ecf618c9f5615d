#include "base/AbbreviatedDateTime.h"

#include <QRegularExpression>

namespace brimvale {

QString abbreviatedDateTime(const QDateTime& moment, const QLocale& locale)
{
    // Qt has no abbreviated date style; it is derived from the long one: the weekday goes and the month's
    // name is shortened, while the locale's order and separators stay ("Tuesday, March 4, 2025" becomes
    // "Mar 4, 2025", "Dienstag, 4. März 2025" becomes "4. März 2025" with the short month).
    QString dateFormat = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("dddd[,،]?\\s*|\\s*[,،]?\\s*dddd"));
    dateFormat.remove(weekday);
    dateFormat.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    const QDateTime local = moment.toLocalTime();
    return locale.toString(local.date(), dateFormat.trimmed()) + QLatin1Char(' ') +
           locale.toString(local.time(), QLocale::ShortFormat);
}

} // namespace brimvale
