#include "base/RelativeDateFormatter.h"

#include <QLocale>
#include <algorithm>
#include <cstdint>

namespace brimvale {
namespace {

/// Whole calendar months from `from` to `to` (to >= from), in local time.
std::int64_t wholeMonths(const QDateTime& from, const QDateTime& to)
{
    const QDateTime start = from.toLocalTime();
    const QDateTime end = to.toLocalTime();
    std::int64_t months =
        (end.date().year() - start.date().year()) * 12LL + end.date().month() - start.date().month();
    // A month is complete only once the same day and time of the day come round again.
    if (months > 0 && start.addMonths(static_cast<int>(months)) > end)
        --months;
    return months;
}

QString unitText(std::int64_t seconds, std::int64_t months)
{
    const QLocale locale;
    const auto number = [&](std::int64_t value) { return locale.toString(static_cast<qlonglong>(value)); };
    if (seconds < 60)
        return QStringLiteral("%1 sec.").arg(number(seconds));
    if (seconds < 3600)
        return QStringLiteral("%1 min.").arg(number(seconds / 60));
    if (seconds < 86400)
        return QStringLiteral("%1 hr.").arg(number(seconds / 3600));
    if (months >= 12)
        return QStringLiteral("%1 yr.").arg(number(months / 12));
    if (months >= 1)
        return QStringLiteral("%1 mo.").arg(number(months));
    const std::int64_t days = seconds / 86400;
    if (days >= 7)
        return QStringLiteral("%1 wk.").arg(number(days / 7));
    return days == 1 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(number(days));
}

} // namespace

QString relativeDateText(const QDateTime& date, const QDateTime& reference)
{
    const std::int64_t difference = date.msecsTo(reference);
    // A clock a moment ahead of the recorded date still reads as "now" rather than "in 0 sec.".
    if (difference > -1000) {
        const std::int64_t seconds = std::max<std::int64_t>(0, difference / 1000);
        return QStringLiteral("%1 ago").arg(unitText(seconds, wholeMonths(date, reference)));
    }
    return QStringLiteral("in %1").arg(unitText(-difference / 1000, wholeMonths(reference, date)));
}

} // namespace brimvale
