#include "app/BrimvaleApp.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brimvale"));
    QApplication::setApplicationVersion(QStringLiteral(BRIMVALE_VERSION));
    brimvale::BrimvaleApp brimvale;
    brimvale.show();
    return application.exec();
}
