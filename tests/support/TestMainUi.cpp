#include "support/TempHome.h"
#include "widgets/FocusRing.h"
#include "widgets/ModalDialogs.h"
#include "widgets/ProminentButton.h"

#include <QApplication>
#include <QLocale>
#include <gtest/gtest.h>

// Screen tests: a QApplication on the offscreen platform and a temporary home for the whole run.
int main(int argc, char* argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    brimvale::test::TempHome processHome;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication application(argc, argv);
    // The screens are seen as the program shows them, focus ring and readable disabled colours included.
    brimvale::installFocusRing(application);
    brimvale::installReadableDisabledColours(application);
    brimvale::installAlertScreenFit(application);
    brimvale::installModalKeyboardKeeper(application);
    return RUN_ALL_TESTS();
}
