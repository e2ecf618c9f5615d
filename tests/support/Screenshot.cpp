#include "support/Screenshot.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace brimvale::test {

QString saveScreenshot(QWidget& widget, const QString& name)
{
    QDir().mkpath(QStringLiteral(BRIMVALE_SCREENSHOT_DIR));
    const QString file = QStringLiteral(BRIMVALE_SCREENSHOT_DIR) + QLatin1Char('/') + name;
    if (!widget.isVisible())
        widget.show();
    QApplication::processEvents();
    const QPixmap pixmap = widget.grab();
    EXPECT_TRUE(pixmap.save(file)) << "cannot write " << file.toStdString();
    return file;
}

} // namespace brimvale::test
