#include "base/CountText.h"

#include <QLocale>

namespace brimvale {

QString groupedCount(std::int64_t count)
{
    // The default locale follows the user's; QLocale groups digits unless the locale opts out.
    return QLocale().toString(static_cast<qlonglong>(count));
}

const QString& countNoun(std::int64_t count, const QString& singular, const QString& plural)
{
    return count == 1 || count == -1 ? singular : plural;
}

QString countText(std::int64_t count, const QString& singular, const QString& plural)
{
    return groupedCount(count) + QLatin1Char(' ') + countNoun(count, singular, plural);
}

} // namespace brimvale
