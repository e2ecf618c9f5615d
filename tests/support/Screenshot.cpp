#include "support/Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <gtest/gtest.h>

namespace brimvale::test {

QString saveScreenshot(QWidget& widget, const QString& name)
{
    QDir().mkpath(QStringLiteral(BRIMVALE_SCREENSHOT_DIR));
    const QString file = QStringLiteral(BRIMVALE_SCREENSHOT_DIR) + QLatin1Char('/') + name;
    if (!widget.isVisible())
        widget.show();
    QApplication::processEvents();
    QPixmap pixmap = widget.grab();
    // An open menu is a window of its own: drawn where it stands over the widget, as the user sees it.
    if (QWidget* popup = QApplication::activePopupWidget(); popup && popup->window() != widget.window()) {
        QPainter painter(&pixmap);
        painter.drawPixmap(widget.mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
    }
    EXPECT_TRUE(pixmap.save(file)) << "cannot write " << file.toStdString();
    return file;
}

} // namespace brimvale::test
