#include "base/NameCollator.h"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <gtest/gtest.h>

using namespace brimvale;

namespace {

QStringList sorted(QStringList names, bool numeric, const QLocale& locale)
{
    const QCollator collator = nameCollator(numeric, locale);
    std::stable_sort(names.begin(), names.end(),
                     [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return names;
}

} // namespace

TEST(NameCollator, OrdersNamesNaturallyAndCaseFreeInEveryLocaleTheCLocaleIncluded)
{
    const QLocale c = QLocale::c();
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale posix(QStringLiteral("POSIX"));
    struct Case
    {
        QLocale locale;
        bool numeric;
        QStringList names;
        QStringList expected;
    };
    const Case cases[] = {
        // Digits by value, whatever the locale: the C locale's collator would put "10-" before "2-".
        {c, true, {"10-report", "2-report", "1-report"}, {"1-report", "2-report", "10-report"}},
        {posix, true, {"10-report", "2-report"}, {"2-report", "10-report"}},
        {english, true, {"file10.txt", "file9.txt", "File1.txt"}, {"File1.txt", "file9.txt", "file10.txt"}},
        {german, true, {"Bild 12", "bild 3"}, {"bild 3", "Bild 12"}},
        // Case does not sort capitals first: the C locale's code points would put "Invoice" before "alpha".
        {c, true, {"Invoice", "alpha", "Zeta", "beta"}, {"alpha", "beta", "Invoice", "Zeta"}},
        {c, false, {"Invoice", "alpha"}, {"alpha", "Invoice"}},
        // Without numeric order digits compare as characters.
        {c, false, {"2-report", "10-report"}, {"10-report", "2-report"}},
        // Letters with marks stand beside their base letter, not after "z".
        {c, true, {"zebra", "élan", "eagle"}, {"eagle", "élan", "zebra"}},
        {german, true, {"Zug", "Äpfel", "apfel"}, {"apfel", "Äpfel", "Zug"}},
    };
    for (const Case& test : cases)
        EXPECT_EQ(sorted(test.names, test.numeric, test.locale), test.expected)
            << test.locale.name().toStdString() << " numeric " << test.numeric << ": "
            << test.names.join(", ").toStdString();
}

TEST(NameCollator, TheCLocaleCollatesAsEnglishAndOtherLocalesAsThemselves)
{
    EXPECT_EQ(collationLocale(QLocale::c()), QLocale(QLocale::English, QLocale::UnitedStates));
    const QLocale swedish(QLocale::Swedish, QLocale::Sweden);
    EXPECT_EQ(collationLocale(swedish), swedish);
    // Swedish sorts "ö" after "z": its own order stands.
    EXPECT_EQ(sorted({"öl", "zon"}, true, swedish), (QStringList{"zon", "öl"}));
}
