/*
 * Checks relativeDateText against a fixed local noon: the distance from now is written in the
 * largest whole unit, rounded down, past dates as "… ago" and later ones as "in …".
 */
#include "base/RelativeDateFormatter.h"

#include <gtest/gtest.h>

using brimvale::relativeDateText;

TEST(RelativeDateFormatter, PicksTheLargestWholeUnit)
{
    // A fixed date keeps month and year lengths the same on every run.
    const QDateTime now(QDate(2024, 6, 15), QTime(12, 0), Qt::LocalTime);
    // Thirteen days give 1 wk. and twenty-nine give 4 wk. because only whole units count; half a
    // second ahead still reads as 0 sec. ago.
    const struct
    {
        QDateTime date;
        const char* text;
    } cases[] = {
        {now, "0 sec. ago"},
        {now.addMSecs(500), "0 sec. ago"},
        {now.addSecs(-59), "59 sec. ago"},
        {now.addSecs(-5 * 60 - 10), "5 min. ago"},
        {now.addSecs(-2 * 3600), "2 hr. ago"},
        {now.addDays(-1), "1 day ago"},
        {now.addDays(-3), "3 days ago"},
        {now.addDays(-13), "1 wk. ago"},
        {now.addDays(-29), "4 wk. ago"},
        {now.addMonths(-1), "1 mo. ago"},
        {now.addMonths(-11).addDays(-20), "11 mo. ago"},
        {now.addYears(-1), "1 yr. ago"},
        {now.addYears(-3).addMonths(-5), "3 yr. ago"},
        {now.addSecs(5 * 60), "in 5 min."},
        {now.addDays(2), "in 2 days"},
    };
    for (const auto& [date, text] : cases)
        EXPECT_EQ(relativeDateText(date, now), QString::fromLatin1(text)) << date.toString().toStdString();
}
