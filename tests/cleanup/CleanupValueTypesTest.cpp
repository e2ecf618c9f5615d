/*
 * Tests the raw-value mapping of SafetyLevel and the identity and age rules of CleanupItem. Items
 * compare and hash by id alone. daysSince counts elapsed whole days from the modification date,
 * else the access date; a trash date overrides both and is counted in calendar days of the local
 * zone.
 */
#include "CleanupFixture.h"
#include "cleanup/CleanupItem.h"
#include "cleanup/SafetyLevel.h"

#include <ctime>
#include <gtest/gtest.h>

using brimvale::CleanupItem;
using brimvale::SafetyLevel;

TEST(SafetyLevel, RawValuesRoundTripAndNothingElseParses)
{
    // All three levels must round-trip through rawValue and back.
    EXPECT_EQ(brimvale::allSafetyLevels,
              (std::array{SafetyLevel::safe, SafetyLevel::caution, SafetyLevel::risky}));
    for (const auto level : brimvale::allSafetyLevels)
        EXPECT_EQ(brimvale::safetyLevelFromRawValue(brimvale::rawValue(level)), level);
    EXPECT_EQ(brimvale::rawValue(SafetyLevel::caution), QStringLiteral("Caution"));
    // Parsing is exact and case-sensitive: no trimming, no case folding, and an empty string is
    // rejected.
    for (const char* text : {"safe", "SAFE", " Safe", "Safe ", "Risky\n", "", "Cautious"})
        EXPECT_FALSE(brimvale::safetyLevelFromRawValue(QString::fromUtf8(text))) << text;
}

TEST(CleanupItem, EqualityIsTheIdAlone)
{
    CleanupItem a;
    a.id = QUuid::createUuid();
    a.url = "/home/u/.cache/x";
    a.size = 10;
    // The copy keeps the id, so it stays equal despite a different size, and its hash must match
    // for hashed containers to work.
    CleanupItem b = a;
    b.size = 99;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    CleanupItem c = a;
    c.id = QUuid::createUuid();
    EXPECT_NE(a, c) << "same path, different id";
}

TEST(CleanupItem, DaysSinceCountsWholeLocalDays)
{
    const QDateTime now = brimvale::test::fixedNow();
    struct Case
    {
        std::optional<QDateTime> modified;
        std::optional<QDateTime> accessed;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {now.addSecs(-23 * 3600), std::nullopt, 0},
        {now.addDays(-1), std::nullopt, 1},
        {now.addDays(-1).addSecs(1), std::nullopt, 0},
        {now.addDays(-400), now, 400},              // the modification date wins
        {std::nullopt, now.addDays(-3), 3},         // else the access date
        {std::nullopt, std::nullopt, std::nullopt}, // else nothing
        {now.addDays(2), std::nullopt, -2},         // a date in the future
        {now.addDays(2).addSecs(-1), std::nullopt, -1},
        {now.toUTC().addDays(-30), std::nullopt, 30}, // stored in UTC, counted in local days
    };
    for (const auto& c : cases) {
        CleanupItem item;
        item.lastModified = c.modified;
        item.lastAccessed = c.accessed;
        EXPECT_EQ(item.daysSince(now), c.expected)
            << (c.modified ? c.modified->toString(Qt::ISODate).toStdString() : "-");
    }
}

TEST(CleanupItem, ATrashEntryIsAgedInCalendarDaysOfTheLocalTimeZone)
{
    // A fixed zone, whatever the machine's: one hour east of UTC.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "UTC-1");
    ::tzset();
    const QDateTime now(QDate(2026, 12, 15), QTime(8, 30), Qt::LocalTime);
    struct Case
    {
        QDateTime trashed;
        int expected; ///< 1 reads "Trashed yesterday", 0 "Trashed today"
    };
    const Case cases[] = {
        {QDateTime(QDate(2026, 12, 14), QTime(23, 59), Qt::LocalTime), 1},
        {QDateTime(QDate(2026, 12, 14), QTime(20, 1), Qt::LocalTime), 1},
        {QDateTime(QDate(2026, 12, 15), QTime(0, 1), Qt::LocalTime), 0},
        // Stored in UTC: 23:30 UTC on the 14th is 00:30 on the 15th here.
        {QDateTime(QDate(2026, 12, 14), QTime(23, 30), Qt::UTC), 0},
        {QDateTime(QDate(2026, 12, 12), QTime(9, 0), Qt::LocalTime), 3},
    };
    for (const auto& c : cases) {
        CleanupItem item;
        item.trashedAt = c.trashed;
        item.lastModified = now.addDays(-400); // the file's own date plays no part
        EXPECT_EQ(item.daysSince(now), c.expected) << c.trashed.toString(Qt::ISODate).toStdString();
    }
    // A TZ that was unset before is unset again rather than left empty.
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    ::tzset();
}
