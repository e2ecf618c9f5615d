#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>

// Engine tests: a QCoreApplication (for queued calls and timers) and a temporary home for the whole run, so
// no test can reach the real home folder, Trash or settings even if it forgets its own fixture.
int main(int argc, char* argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
    brimvale::test::TempHome processHome;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
