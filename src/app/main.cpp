#include "app/BrimvaleApp.h"
#include "widgets/FocusRing.h"
#include "widgets/ProminentButton.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brimvale"));
    QApplication::setApplicationVersion(QStringLiteral(BRIMVALE_VERSION));
    brimvale::installFocusRing(application);
    brimvale::installReadableDisabledColours(application);
    brimvale::BrimvaleApp brimvale;
    brimvale.show();
    return application.exec();
}
