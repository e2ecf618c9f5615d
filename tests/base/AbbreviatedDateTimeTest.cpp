/*
 * Checks that abbreviatedDateTime drops the weekday, uses the short month in each locale's date
 * order, and adds a space and the locale's short time.
 */
#include "base/AbbreviatedDateTime.h"

#include <gtest/gtest.h>

using brimvale::abbreviatedDateTime;

TEST(AbbreviatedDateTime, DropsTheWeekdayAndShortensTheMonthInTheLocalesOrder)
{
    // Given in UTC, shown in local time: the same wall-clock moment whatever the machine's time zone.
    const QDateTime moment = QDateTime(QDate(2025, 3, 4), QTime(15, 7), Qt::LocalTime).toUTC();
    const struct
    {
        QLocale locale;
        const char* date;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Mar 4, 2025"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "4 Mar 2025"},
        {QLocale(QLocale::German, QLocale::Germany), "4. März 2025"},
    };
    for (const auto& [locale, date] : cases) {
        // The time part comes from the locale itself, since short time formats differ between
        // these locales.
        EXPECT_EQ(abbreviatedDateTime(moment, locale),
                  QString::fromUtf8(date) + QLatin1Char(' ') +
                      locale.toString(QTime(15, 7), QLocale::ShortFormat))
            << locale.name().toStdString();
    }
}
