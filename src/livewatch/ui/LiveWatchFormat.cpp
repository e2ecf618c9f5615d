#include "livewatch/ui/LiveWatchFormat.h"

#include "base/NormalizedSelection.h"

#include <QFile>
#include <QRegularExpression>

namespace brimvale::livewatchformat {

QString tildeAbbreviated(const QString& path, const std::filesystem::path& home)
{
    const QString homeText = QFile::decodeName(QByteArray::fromStdString(standardizedPath(home).native()));
    if (homeText.isEmpty() || homeText == QLatin1String("/"))
        return path;
    if (path == homeText)
        return QStringLiteral("~");
    if (path.startsWith(homeText + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(homeText.size());
    return path;
}

QString abbreviatedDateTime(const QDateTime& moment, const QLocale& locale)
{
    // Qt has no abbreviated date style; it comes from the long one without the weekday and with the month's
    // short name, so the locale's order and separators stay ("Tuesday, March 4, 2025" → "Mar 4, 2025").
    QString dateFormat = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("dddd[,،]?\\s*|\\s*[,،]?\\s*dddd"));
    dateFormat.remove(weekday);
    dateFormat.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    const QDateTime local = moment.toLocalTime();
    return locale.toString(local.date(), dateFormat.trimmed()) + QLatin1Char(' ') + shortTime(moment, locale);
}

QString shortTime(const QDateTime& moment, const QLocale& locale)
{
    return locale.toString(moment.toLocalTime().time(), QLocale::ShortFormat);
}

QString count(qint64 value, const QLocale& locale)
{
    return locale.toString(value);
}

} // namespace brimvale::livewatchformat
