#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace brimvale {

/// "Mar 4, 2025 3:07 PM": `moment` in local time as the abbreviated date and the short time, in `locale`'s
/// conventions (its order of day, month and year, its separators and month names). Pure; any thread.
QString abbreviatedDateTime(const QDateTime& moment, const QLocale& locale);

} // namespace brimvale
