/*
 * Checks that the preference accessors fall back to their defaults for missing, wrongly typed or
 * unoffered stored values, and that writes land in the defaults file under the expected keys and
 * kinds.
 */
#include "settings/Preferences.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace test = brimvale::test;
namespace preferences = brimvale::preferences;

// Each test runs in a temporary home, whose config directory holds the defaults file that the
// write test reads back.
class Preferences : public test::TempHomeTest
{};

TEST_F(Preferences, MissingValuesAndValuesOfAnotherKindReadAsTheDefaults)
{
    EXPECT_FALSE(preferences::hasCompletedOnboarding());
    EXPECT_TRUE(preferences::skipHiddenFiles());
    // The default minimum is 10,000 bytes, the decimal 10 KB.
    EXPECT_EQ(preferences::minimumDuplicateSize(), 10'000) << "10 KB";

    auto& defaults = brimvale::UserDefaults::standard();
    // Each key is stored with the wrong kind: a string for a bool, an integer for a bool, and a
    // bool for the size. All three must read as their defaults.
    defaults.setString(QStringLiteral("hasCompletedOnboarding"), QStringLiteral("true"));
    defaults.setInteger(QStringLiteral("skipHiddenFiles"), 0);
    defaults.setBool(QStringLiteral("minimumDuplicateSize"), true);
    EXPECT_FALSE(preferences::hasCompletedOnboarding());
    EXPECT_TRUE(preferences::skipHiddenFiles());
    EXPECT_EQ(preferences::minimumDuplicateSize(), 10'000);
    // A size Settings does not offer is not used: -1 would admit files of any size.
    for (const qint64 stored : {qint64(-1), qint64(0), qint64(5'000)}) {
        defaults.setInteger(QStringLiteral("minimumDuplicateSize"), stored);
        EXPECT_EQ(preferences::minimumDuplicateSize(), 10'000) << stored;
    }
    // The choices, and the binary ones of earlier versions with their byte counts.
    for (const qint64 stored : {qint64(100'000), qint64(102'400), qint64(10'240), qint64(10'000'000)}) {
        // These values are accepted as stored, so the read returns exactly what was written, e.g.
        // 102,400 rather than a rounded 100,000.
        defaults.setInteger(QStringLiteral("minimumDuplicateSize"), stored);
        EXPECT_EQ(preferences::minimumDuplicateSize(), stored);
    }
}

TEST_F(Preferences, WritesUseTheStoredKeysAndKinds)
{
    preferences::setHasCompletedOnboarding(true);
    preferences::setSkipHiddenFiles(false);
    // 1,048,576 goes through the raw UserDefaults read below, not through minimumDuplicateSize, so
    // no check of the offered choices applies to it.
    preferences::setMinimumDuplicateSize(1'048'576);

    // Opens the file by path as a second instance, so the values must have reached disk and not
    // just the shared standard object.
    brimvale::UserDefaults reread(tempHome.configHome() / "Brimvale" / "defaults.json");
    EXPECT_EQ(reread.boolValue(QStringLiteral("hasCompletedOnboarding")), true);
    EXPECT_EQ(reread.boolValue(QStringLiteral("skipHiddenFiles")), false);
    EXPECT_EQ(reread.integerValue(QStringLiteral("minimumDuplicateSize")), 1'048'576);
}
