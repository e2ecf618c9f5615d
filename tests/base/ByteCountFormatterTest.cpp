/*
 * Checks formatByteCount's decimal units and adaptive precision. KB has no decimals (1499 gives 1
 * KB, 1500 gives 2 KB), MB has one and GB or TB have two. Rounding can carry into the next unit
 * (999,500 gives 1 MB). PB is the largest unit, so 5e18 reads "5,000 PB". Only ±1 uses the
 * singular "byte".
 */
#include "base/ByteCountFormatter.h"

#include <gtest/gtest.h>

#include <QLocale>

using brimvale::formatByteCount;

TEST(ByteCountFormatter, FileStyleWithAdaptivePrecision)
{
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {12'345, "12 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},
        {1'000'000, "1 MB"},
        {1'200'000, "1.2 MB"},
        {1'250'000, "1.3 MB"},
        {10'000'000, "10 MB"},
        {3'000'000'000, "3 GB"},
        {3'450'000'000, "3.45 GB"},
        {3'456'789'012, "3.46 GB"},
        {1'234'567'890'123, "1.23 TB"},
        {2'000'000'000'000'000, "2 PB"},
        {5'000'000'000'000'000'000, "5,000 PB"},
        {-1, "-1 byte"},
        {-1'500'000, "-1.5 MB"},
        {1'234'000, "1.2 MB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(formatByteCount(bytes).toStdString(), text) << bytes;
}

TEST(ByteCountFormatter, FollowsTheLocaleDecimalMarkAndGrouping)
{
    // setDefault changes the locale for the whole process, so the previous default is restored at
    // the end. EXPECT failures do not return early, so the restore still runs.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(formatByteCount(1'500'000).toStdString(), "1,5 MB");
    EXPECT_EQ(formatByteCount(5'000'000'000'000'000'000).toStdString(), "5.000 PB");
    QLocale::setDefault(saved);
}
