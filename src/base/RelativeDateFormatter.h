#pragma once

#include <QDateTime>
#include <QString>

namespace brimvale {

/// "5 min. ago", "2 hr. ago", "3 days ago", "in 2 wk.": how long before (or after) `reference` a date lies,
/// in the largest whole unit that fits, in the abbreviated style (sec., min., hr., day/days, wk., mo., yr.).
/// Months and years are counted on the calendar in local time; the smaller units from the elapsed
/// seconds. A date up to a second ahead counts as now ("0 sec. ago"). Numbers follow the user's locale.
/// Pure; any thread.
QString relativeDateText(const QDateTime& date, const QDateTime& reference = QDateTime::currentDateTimeUtc());

} // namespace brimvale
