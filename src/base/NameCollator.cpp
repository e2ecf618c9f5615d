/*
 * Builds collators for names shown to the user, replacing the C locale with English (United
 * States) so that ordering ignores case.
 */
#include "base/NameCollator.h"

namespace brimvale {

QLocale collationLocale(const QLocale& locale)
{
    if (locale.language() == QLocale::C)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

QCollator nameCollator(bool numeric, const QLocale& locale)
{
    QCollator collator{collationLocale(locale)};
    collator.setNumericMode(numeric);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

} // namespace brimvale
