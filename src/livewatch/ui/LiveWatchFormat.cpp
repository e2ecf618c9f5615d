/*
 * Turns values into the Live Disk Watch texts: home-relative paths, local short times and grouped
 * counts, from the arguments and the given locale alone.
 */
#include "livewatch/ui/LiveWatchFormat.h"

#include "base/NormalizedSelection.h"

#include <QFile>

namespace brimvale::livewatchformat {

QString tildeAbbreviated(const QString& path, const std::filesystem::path& home)
{
    const QString homeText = QFile::decodeName(QByteArray::fromStdString(standardizedPath(home).native()));
    // An empty or "/" home is left unused, since every absolute path would begin with it; the
    // trailing "/" test keeps "/home/ab" from matching home "/home/a".
    if (homeText.isEmpty() || homeText == QLatin1String("/"))
        return path;
    if (path == homeText)
        return QStringLiteral("~");
    if (path.startsWith(homeText + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(homeText.size());
    return path;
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
