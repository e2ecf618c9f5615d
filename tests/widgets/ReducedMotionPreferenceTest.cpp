/*
 * Tests how the reduced-motion preference reads desktop settings and combines them.
 * reducedFromSetting maps a single namespace, key and value to reduce, allow, or nullopt when the
 * setting is not recognised. An instance reports reduced while any reading applied to it says so,
 * and it emits reducedChanged only when that combined answer flips.
 */
#include "widgets/ReducedMotionPreference.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace brimvale;

namespace {

const QString freedesktop = QStringLiteral("org.freedesktop.appearance");
const QString gnome = QStringLiteral("org.gnome.desktop.interface");
const QString kde = QStringLiteral("org.kde.kdeglobals.KDE");

} // namespace

TEST(ReducedMotionPreference, ReadsEachDesktopsSetting)
{
    struct Case
    {
        QString nameSpace;
        QString key;
        QVariant value;
        std::optional<bool> reduced;
    };
    // freedesktop uses an unsigned flag, GNOME an inverted boolean, and KDE a duration factor
    // where 0 means reduce, given as a string or a double. A wrong type, a non-numeric factor, an
    // unknown key or an unknown namespace yields nullopt.
    const Case cases[] = {
        {freedesktop, "reduced-motion", QVariant(1u), true},
        {freedesktop, "reduced-motion", QVariant(0u), false},
        {gnome, "enable-animations", QVariant(false), true},
        {gnome, "enable-animations", QVariant(true), false},
        {gnome, "enable-animations", QVariant(QStringLiteral("false")), std::nullopt}, // not a flag
        {kde, "AnimationDurationFactor", QVariant(QStringLiteral("0")), true},
        {kde, "AnimationDurationFactor", QVariant(QStringLiteral("0.5")), false},
        {kde, "AnimationDurationFactor", QVariant(1.0), false},
        {kde, "AnimationDurationFactor", QVariant(QStringLiteral("fast")), std::nullopt},
        {gnome, "color-scheme", QVariant(QStringLiteral("prefer-dark")), std::nullopt},
        {QStringLiteral("org.example"), "reduced-motion", QVariant(1u), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReducedMotionPreference::reducedFromSetting(c.nameSpace, c.key, c.value), c.reduced)
            << c.nameSpace.toStdString() << " " << c.key.toStdString();
}

TEST(ReducedMotionPreference, ReducedWhileAnyReadingSaysSoAndSignalsOnlyChanges)
{
    ReducedMotionPreference preference;
    QSignalSpy changed(&preference, &ReducedMotionPreference::reducedChanged);
    EXPECT_FALSE(preference.isReduced());

    // An allowing reading while already allowed changes nothing, so no signal is emitted.
    preference.applySetting(gnome, "enable-animations", true);
    EXPECT_FALSE(preference.isReduced());
    EXPECT_EQ(changed.count(), 0);

    // Two reducing readings raise only one signal, since only the first one flips the combined
    // answer.
    preference.applySetting(kde, "AnimationDurationFactor", QStringLiteral("0"));
    preference.applySetting(gnome, "enable-animations", false);
    EXPECT_TRUE(preference.isReduced());
    EXPECT_EQ(changed.count(), 1);

    // Clearing KDE leaves GNOME still reducing, so there is no signal. Clearing GNOME then flips
    // the answer, and the second signal carries false.
    preference.applySetting(kde, "AnimationDurationFactor", QStringLiteral("1"));
    EXPECT_TRUE(preference.isReduced()); // GNOME still says reduce
    preference.applySetting(gnome, "enable-animations", true);
    EXPECT_FALSE(preference.isReduced());
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).toBool(), false);
}
