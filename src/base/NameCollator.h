#pragma once

#include <QCollator>
#include <QLocale>

namespace brimvale {

/// The locale whose collation orders texts shown to the user: the user's own, except the C locale (LANG=C,
/// C.UTF-8, POSIX). That one has no collation: Qt's collator there compares code points and ignores case and
/// numeric order ("Invoice" before "alpha", "10-" before "2-"), so English (United States) orders instead.
QLocale collationLocale(const QLocale& locale = QLocale());

/// A collator for names and titles in the order a user reads them: the collation locale, case ignored and,
/// with `numeric`, digits by value ("2" before "10"). A collator is not safe to share between threads.
QCollator nameCollator(bool numeric, const QLocale& locale = QLocale());

} // namespace brimvale
