#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brimvale"));
    QApplication::setApplicationVersion(QStringLiteral(BRIMVALE_VERSION));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Brimvale"));
    window.setMinimumSize(900, 600);
    window.show();
    return application.exec();
}
